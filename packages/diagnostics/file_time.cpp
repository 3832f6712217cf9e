#include "diagnostics/file_time.h"

#include "diagnostics/atomic_file_qt.h"

#include <chrono>
#include <filesystem>

namespace vantrel::diagnostics {

QDateTime fileModifiedTime(const QString& path)
{
    if (path.isEmpty())
        return {};
    std::error_code error;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(toFsPath(path), error);
    if (error)
        return {};
    using namespace std::chrono;
    // floor, so that a time just before 1970 stays before it.
    const auto ms = floor<milliseconds>(file_clock::to_sys(written)).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(qint64(ms));
}

} // namespace vantrel::diagnostics
