#pragma once

#include "diagnostics/atomic_file.h"

#include <QByteArray>
#include <QString>

namespace vantrel::diagnostics {

inline std::filesystem::path toFsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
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
