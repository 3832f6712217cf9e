#pragma once

#include "foundation/user_facing_error.h"

namespace vantrel::project {

// A failure about a project file whose text is the final message for the user.
class ProjectFileError : public foundation::UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

} // namespace vantrel::project
