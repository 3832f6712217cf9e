#include "foundation/file_error_reason.h"

namespace vantrel::foundation::Internal {

std::error_condition fileErrorCondition(const std::error_code& code)
{
    return code.default_error_condition();
}

} // namespace vantrel::foundation::Internal
