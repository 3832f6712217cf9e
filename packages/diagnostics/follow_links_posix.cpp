#include "diagnostics/atomic_file.h"

#include <system_error>

namespace vantrel::diagnostics::Internal {

namespace fs = std::filesystem;

namespace {

// The folder as the system sees it, every link in it followed; the current folder for none.
bool realFolder(const fs::path& folder, fs::path& real, std::error_code& ec)
{
    real = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
    return !ec;
}

} // namespace

// The file a symbolic link leads to, through every link on the way, so that it is replaced in
// its own folder and the link stays a link. A relative link is taken from the real folder of the
// link: the system follows a linked folder before it takes a ".." after it, so the text alone
// ("dir/..") may lead elsewhere. A path that is no link is itself.
bool followLinks(fs::path& path, std::string& error, std::error_code& code)
{
    constexpr int kMostLinks = 40; // as the system allows when it resolves a path
    bool followed = false;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        std::error_code ec;
        if (fs::symlink_status(path, ec).type() != fs::file_type::symlink) {
            // The target in its real folder, so ".tmp" and ".bak" go where the file is; a folder
            // that is not there is left to the write to fail on.
            fs::path folder;
            if (followed && realFolder(path.parent_path(), folder, ec))
                path = folder / path.filename();
            return true;
        }
        const fs::path next = fs::read_symlink(path, ec);
        fs::path folder;
        if (!ec && !next.is_absolute())
            realFolder(path.parent_path(), folder, ec);
        if (ec) {
            error = "cannot read the link " + pathText(path) + ": " + ec.message();
            code = ec;
            return false;
        }
        path = next.is_absolute() ? next : folder / next;
        followed = true;
    }
    code = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    error = "too many links on the way to " + pathText(path);
    return false;
}

} // namespace vantrel::diagnostics::Internal
