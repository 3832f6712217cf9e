#include "foundation/file_error_reason.h"

#include <cerrno>

namespace vantrel::foundation::Internal {

std::error_condition fileErrorCondition(const std::error_code& code)
{
    return code.default_error_condition();
}

const char* platformFileErrorReason(const std::error_code& code)
{
#ifdef EDQUOT
    if (code.default_error_condition() == std::error_condition(EDQUOT, std::generic_category()))
        return "исчерпана ваша квота на диске";
#endif
    (void)code;
    return nullptr;
}

} // namespace vantrel::foundation::Internal
