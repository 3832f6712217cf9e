#pragma once

#include "diagnostics/atomic_file.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <system_error>

namespace vantrel::diagnostics {

inline std::filesystem::path toFsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// The path as text, or none when a name in it is not in the system's encoding (a file unpacked
// from a Windows archive on Linux), which the conversion refuses with an exception.
inline std::optional<QString> fromFsPath(const std::filesystem::path& path)
{
    try {
        return QString::fromStdU16String(path.u16string());
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

inline AtomicWriteResult writeFileAtomically(const QString& target, const QByteArray& bytes,
                                             const AtomicWriteOptions& options = {})
{
    return writeFileAtomically(toFsPath(target), std::string_view(bytes.constData(), size_t(bytes.size())), options);
}

inline QString writtenFileOf(const QString& target)
{
    return QString::fromStdU16String(writtenFileOf(toFsPath(target)).u16string());
}

} // namespace vantrel::diagnostics
