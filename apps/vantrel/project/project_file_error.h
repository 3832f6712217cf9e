#pragma once

#include "foundation/user_facing_error.h"

namespace vantrel::project {

// A failure about a project file whose text is the final message for the user.
class ProjectFileError : public foundation::UserFacingError
{
public:
    // What the file is to the reader: not read at all (missing, refused, a read that failed: told
    // as it is, nothing is put in its place), a project whose text does not read (its previous
    // version may stand in), the file of some other program or no file at all (a pipe, a device),
    // or a project of a newer program (an older version would lose what the newer one wrote).
    // Only text that was read and does not make a project is damage.
    enum class Kind { unread, damaged, foreign, newer };

    explicit ProjectFileError(const QString& message, Kind kind = Kind::unread)
        : UserFacingError(message), m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace vantrel::project
