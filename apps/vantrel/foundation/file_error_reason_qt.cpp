#include "foundation/file_error_reason_qt.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>

#include <new>
#include <system_error>

namespace vantrel::foundation {

namespace {

QString reason(std::errc condition)
{
    return QString::fromStdString(fileErrorReason(std::make_error_code(condition)));
}

// The nearest folder of the path that exists, and whether a file stands where a folder should.
QFileInfo nearestExisting(const QString& path, bool& fileInTheWay)
{
    fileInTheWay = false;
    QFileInfo info(QFileInfo(path).absolutePath());
    while (!info.exists() && !info.isRoot() && info.absoluteFilePath() != info.absolutePath())
        info = QFileInfo(info.absolutePath());
    fileInTheWay = info.exists() && !info.isDir();
    return info;
}

} // namespace

QString fileErrorReasonText(const std::error_code& code)
{
    if (!code)
        return QStringLiteral("непредвиденный сбой");
    return QString::fromStdString(fileErrorReason(code));
}

QString fileErrorReasonAt(const std::error_code& code, const QString& path)
{
    return fileErrorReasonText(code) + QStringLiteral(" (") + QDir::toNativeSeparators(path) + QLatin1Char(')');
}

QString fileErrorReason(const QFileDevice& file, bool writing)
{
    const QString path = file.fileName();
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("ссылка ведёт на файл, которого нет, или замыкается в круг");
    if (!info.exists()) {
        bool fileInTheWay = false;
        const QFileInfo folder = nearestExisting(path, fileInTheWay);
        if (fileInTheWay)
            return reason(std::errc::not_a_directory);
        if (!writing || folder.absoluteFilePath() != info.absolutePath())
            return reason(std::errc::no_such_file_or_directory);
    }
    if (info.isDir())
        return reason(std::errc::is_a_directory);
    if (!writing && info.exists() && !info.isReadable())
        return reason(std::errc::permission_denied);
    if (writing) {
        // Qt tells a full disk by its own word; the disk's free space may be back by now.
        if (file.error() == QFileDevice::ResourceError)
            return reason(std::errc::no_space_on_device);
        const QStorageInfo storage(info.absolutePath());
        if (storage.isValid() && storage.isReadOnly())
            return reason(std::errc::read_only_file_system);
        if (!QFileInfo(info.absolutePath()).isWritable() || (info.exists() && !info.isWritable()))
            return reason(std::errc::permission_denied);
        if (storage.isValid() && storage.bytesAvailable() == 0)
            return reason(std::errc::no_space_on_device);
    }
    return QStringLiteral("ошибка файла с кодом %1").arg(int(file.error()));
}

QString exceptionText(const std::exception& error)
{
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return fileErrorReasonText(system->code());
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("не хватило памяти");
    return QString::fromUtf8(error.what());
}

QString processStartReason(const QProcess& process)
{
    QString program = process.program();
    if (!program.contains(QLatin1Char('/')) && !program.contains(QLatin1Char('\\'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (found.isEmpty())
            return QStringLiteral("программа «%1» не найдена").arg(program);
        program = found;
    }
    const QFileInfo info(program);
    if (!info.exists())
        return QStringLiteral("файла программы нет (%1)").arg(QDir::toNativeSeparators(program));
    if (info.isDir())
        return QStringLiteral("на месте программы — папка (%1)").arg(QDir::toNativeSeparators(program));
    if (!info.isExecutable())
        return QStringLiteral("файл программы нельзя запускать (%1)").arg(QDir::toNativeSeparators(program));
    if (process.error() == QProcess::Timedout)
        return QStringLiteral("программа не ответила вовремя");
    return QStringLiteral("система не запустила программу, ошибка с кодом %1").arg(int(process.error()));
}

} // namespace vantrel::foundation
