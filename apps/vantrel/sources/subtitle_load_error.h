#pragma once

#include "foundation/user_facing_error.h"

#include <QString>

#include <exception>
#include <string>

namespace vantrel::sources {

// A failed subtitle load; the message is final Russian text shown unchanged.
class SubtitleLoadError : public foundation::UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

// A cancelled extraction: nothing is shown for it.
class SubtitleLoadCancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "subtitle load cancelled"; }
};

} // namespace vantrel::sources
