/*
 * Lets Qt code read a bounded small file by its QString path, with the bytes as a QByteArray.
 */
#pragma once

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/small_file.h"

#include <QByteArray>
#include <QString>

namespace vantrel::diagnostics {

inline SmallFileRead<QByteArray> readSmallFile(const QString& path, qint64 limit)
{
    return readSmallFile<QByteArray>(toFsPath(path), std::uint64_t(limit));
}

} // namespace vantrel::diagnostics
