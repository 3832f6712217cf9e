#include "foundation/messages.h"

namespace vantrel::foundation::Internal {

QString fileManagerProgram()
{
    return QStringLiteral("explorer");
}

} // namespace vantrel::foundation::Internal
