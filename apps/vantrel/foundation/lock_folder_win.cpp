#include "foundation/single_instance.h"

#include <QDir>

namespace vantrel::foundation::Internal {

QString lockFolder()
{
    return QDir::tempPath();
}

} // namespace vantrel::foundation::Internal
