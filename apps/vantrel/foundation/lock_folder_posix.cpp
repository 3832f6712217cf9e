#include "foundation/single_instance.h"

#include <QStandardPaths>

namespace vantrel::foundation::Internal {

// The per-user runtime folder (mode 0700): another local user cannot plant or remove locks.
QString lockFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace vantrel::foundation::Internal
