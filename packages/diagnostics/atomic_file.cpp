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
    // A stale one goes first (a link or a pipe itself, never what it leads to); both ways of
    // making it below then fail rather than write through something that stands there.
    fs::remove(bakTmp, ec);
    ec.clear();
    fs::create_hard_link(target, bakTmp, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(target, bakTmp, fs::copy_options::none, ec);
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
        // Left by a write cut short, or put there: the name is made anew below. A folder there
        // is none of ours: the write fails on it.
        std::error_code stale;
        if (fs::symlink_status(tmp, stale).type() != fs::file_type::directory)
            fs::remove(tmp, stale);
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
