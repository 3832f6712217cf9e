#include "media/component_install.h"

#include "media/tool_platform.h"
#include "media/worker_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

namespace vantrel::media {

namespace {

constexpr size_t kBlock = 1 << 20;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

QString archiveText(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("неизвестная ошибка");
}

[[noreturn]] void unreadable(archive* a, const QString& path)
{
    throw SetupError(QStringLiteral("Архив ") + QDir::toNativeSeparators(path) + QStringLiteral(" не читается: ")
                     + archiveText(a));
}

[[noreturn]] void unwritable(const QString& path, const QString& why)
{
    throw SetupError(QStringLiteral("Не записать ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") + why);
}

void mkpathOrThrow(const QString& folder)
{
    if (!QDir().mkpath(folder))
        unwritable(folder, QStringLiteral("папка не создаётся"));
}

ArchiveReader openReader(const QString& path, void (*formats)(archive*))
{
    ArchiveReader reader(archive_read_new());
    formats(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), kBlock) != ARCHIVE_OK)
        unreadable(reader.get(), path);
    return reader;
}

// Copies the current entry's data into a file through QSaveFile, so a reader of the target never
// sees half a program, and an old file stays until the new one is complete.
void writeEntry(archive* a, const QString& archivePath, const QString& target)
{
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        unwritable(target, out.errorString());
    std::vector<char> buffer(kBlock);
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        if (n < 0)
            unreadable(a, archivePath);
        if (n == 0)
            break;
        if (out.write(buffer.data(), n) != n)
            unwritable(target, out.errorString());
    }
    if (!out.commit())
        unwritable(target, out.errorString());
}

QString unpackFfmpegZip(const SetupComponent& component, const QString& archivePath, const QString& userPath)
{
    const QString target = QDir::cleanPath(userPath + QStringLiteral("/tools/") + component.folder);
    mkpathOrThrow(target);
    const QString ffmpeg = QString::fromUtf8(platform::ffmpegProgramName());
    const QString ffprobe = QString::fromUtf8(platform::ffprobeProgramName());
    const QStringList installed{QStringLiteral("ffmpeg.exe"), QStringLiteral("ffprobe.exe"), QStringLiteral("ffmpeg"),
                                QStringLiteral("ffprobe"), QStringLiteral("LICENSE"), QStringLiteral("README.txt")};

    ArchiveReader reader = openReader(archivePath, [](archive* a) { archive_read_support_format_zip_seekable(a); });
    bool hasFfmpeg = false;
    bool hasFfprobe = false;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            unreadable(reader.get(), archivePath);
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const QString entryName = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        const QString name = entryName.mid(entryName.lastIndexOf(QLatin1Char('/')) + 1);
        if (!installed.contains(name))
            continue;
        const QString out = target + QLatin1Char('/') + name;
        writeEntry(reader.get(), archivePath, out);
        if (name == ffmpeg || name == ffprobe) {
            QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
            hasFfmpeg = hasFfmpeg || name == ffmpeg;
            hasFfprobe = hasFfprobe || name == ffprobe;
        }
    }
    if (!hasFfmpeg || !hasFfprobe)
        throw SetupError(QStringLiteral("В архиве нет ffmpeg и ffprobe."));
    return QDir::toNativeSeparators(target);
}

QString unpackModel(const SetupComponent& component, const QString& archivePath, const QString& userPath)
{
    const QString models = QDir::cleanPath(userPath + QStringLiteral("/models"));
    mkpathOrThrow(models);
    unpackTarBz2(archivePath, models);
    const QString folder = models + QLatin1Char('/') + component.folder;
    if (!QFileInfo(folder).isDir())
        throw SetupError(QStringLiteral("В архиве нет папки ") + component.folder + QLatin1Char('.'));
    return QDir::toNativeSeparators(folder);
}

void decompressTo(const QString& archivePath, const QString& tarPath)
{
    ArchiveReader reader = openReader(archivePath, [](archive* a) {
        archive_read_support_filter_bzip2(a);
        archive_read_support_format_raw(a);
    });
    archive_entry* entry = nullptr;
    if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK)
        unreadable(reader.get(), archivePath);
    QFile out(tarPath);
    if (!out.open(QIODevice::WriteOnly))
        unwritable(tarPath, out.errorString());
    std::vector<char> buffer(kBlock);
    for (;;) {
        const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (n < 0)
            unreadable(reader.get(), archivePath);
        if (n == 0)
            break;
        if (out.write(buffer.data(), n) != n)
            unwritable(tarPath, out.errorString());
    }
}

bool isAbsoluteName(const QString& name)
{
    return name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name[1] == QLatin1Char(':'));
}

} // namespace

void unpackTarBz2(const QString& archivePath, const QString& dest)
{
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/vantrel_tarXXXXXX")); // removed on every way out
    if (!temp.isValid())
        unwritable(QDir::tempPath(), temp.errorString());
    const QString tarPath = temp.filePath(QStringLiteral("a.tar"));
    decompressTo(archivePath, tarPath);

    const QString root = QDir::cleanPath(QFileInfo(dest).absoluteFilePath());
    const QString inside = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    ArchiveReader reader = openReader(tarPath, [](archive* a) { archive_read_support_format_tar(a); });
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            unreadable(reader.get(), archivePath);
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            continue;
        if (archive_entry_hardlink(entry) != nullptr)
            continue;
        const char* utf8 = archive_entry_pathname_utf8(entry);
        QString name = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (name.isEmpty() || isAbsoluteName(name))
            continue;
        const QString out = QDir::cleanPath(root + QLatin1Char('/') + name);
        if (!out.startsWith(inside))
            continue;
        if (type == AE_IFDIR) {
            mkpathOrThrow(out);
            continue;
        }
        mkpathOrThrow(QFileInfo(out).path());
        writeEntry(reader.get(), tarPath, out);
    }
}

QString unpackComponent(const SetupComponent& component, const QString& archivePath, const QString& userPath)
{
    switch (component.kind) {
    case FetchKind::ffmpegZip:
        return unpackFfmpegZip(component, archivePath, userPath);
    case FetchKind::modelTarBz2:
        return unpackModel(component, archivePath, userPath);
    }
    throw SetupError(QStringLiteral("Неизвестный вид архива."));
}

QFuture<QString> runUnpackInBackground(const SetupComponent& component, const QString& archivePath,
                                       const QString& userPath)
{
    return Internal::runInWorker([component, archivePath, userPath] {
        return unpackComponent(component, archivePath, userPath);
    });
}

} // namespace vantrel::media
