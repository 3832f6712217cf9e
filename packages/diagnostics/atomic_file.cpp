#include "diagnostics/atomic_file.h"

#include <system_error>

namespace vantrel::diagnostics {

namespace fs = std::filesystem;

namespace {

fs::path withSuffix(const fs::path& p, const char* suffix)
{
    fs::path out = p;
    out += suffix;
    return out;
}

// The previous version goes to "<name>.bak" through "<name>.bak.tmp", so an existing backup
// is also replaced in one step.
bool keepBackup(const fs::path& target, std::string& error, std::error_code& code)
{
    std::error_code ec;
    if (!fs::exists(target, ec))
        return true;
    const fs::path bak = withSuffix(target, ".bak");
    const fs::path bakTmp = withSuffix(target, ".bak.tmp");
    fs::remove(bakTmp, ec);
    ec.clear();
    fs::create_hard_link(target, bakTmp, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(target, bakTmp, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot copy " + Internal::pathText(target) + " to " + Internal::pathText(bakTmp) + ": " + ec.message();
            code = ec;
            fs::remove(bakTmp, ec);
            return false;
        }
    }
    if (!Internal::replaceFile(bakTmp, bak, error, &code)) {
        fs::remove(bakTmp, ec);
        return false;
    }
    return true;
}

} // namespace

fs::path writtenFileOf(const fs::path& target)
{
    fs::path path = target;
    std::string error;
    std::error_code code;
    return Internal::followLinks(path, error, code) ? path : target;
}

AtomicWriteResult writeFileAtomically(const fs::path& link, std::string_view bytes, const AtomicWriteOptions& options)
{
    AtomicWriteResult result;
    fs::path target = link;
    if (!Internal::followLinks(target, result.error, result.code))
        return result;
    const fs::path tmp = withSuffix(target, ".tmp");
    try {
        if (!Internal::writeAndSync(tmp, bytes, result.error, &result.code)) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return result;
        }
        if (options.keepBackup && !keepBackup(target, result.error, result.code)) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return result;
        }
        if (!Internal::replaceFile(tmp, target, result.error, &result.code)) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return result;
        }
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace vantrel::diagnostics
