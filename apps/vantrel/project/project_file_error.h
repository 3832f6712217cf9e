#pragma once

#include "foundation/user_facing_error.h"

namespace vantrel::project {

// A failure about a project file whose text is the final message for the user.
class ProjectFileError : public foundation::UserFacingError
{
public:
    // What the file is to the reader: a project whose text does not read (its previous version may
    // stand in), the file of some other program or no file at all (a pipe, a device), or a project
    // of a newer program (an older version would lose what the newer one wrote).
    enum class Kind { damaged, foreign, newer };

    explicit ProjectFileError(const QString& message, Kind kind = Kind::damaged)
        : UserFacingError(message), m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace vantrel::project
