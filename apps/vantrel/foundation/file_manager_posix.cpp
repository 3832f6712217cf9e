#include "foundation/messages.h"

namespace vantrel::foundation::Internal {

QString fileManagerProgram()
{
    return QStringLiteral("xdg-open");
}

} // namespace vantrel::foundation::Internal
