/*
 * Provokes real failures and checks the Russian reason made from each: opens through QFile,
 * program starts through QProcess, and exceptions. The first two tests build their obstacles in a
 * temporary folder, let Qt fail on them, and pass the failed object to the function, which has to
 * work out the cause from it. The exception test needs no files, as its errors are made by hand.
 * On a mismatch the system's own text is printed beside the result.
 */
#include "foundation/file_error_reason_qt.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

namespace vantrel::foundation {
namespace {

// Qt tells only an English text ("Too many levels of symbolic links"); the reason is read from
// the file as it is.
TEST(FileErrorReasonQt, OpenFailuresReadAsTheirRussianReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An empty plain file, later used as if it were a folder: opening a-file/inside fails because
    // its parent is not one.
    QFile blocker(dir.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // A link can be made before its target exists, so loop-a and loop-b can point at each other.
    // Should one of the links fail, both link cases are skipped and the rest still run.
    const bool linked = QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("dangling")))
        && QFile::link(dir.filePath(QStringLiteral("loop-b")), dir.filePath(QStringLiteral("loop-a")))
        && QFile::link(dir.filePath(QStringLiteral("loop-a")), dir.filePath(QStringLiteral("loop-b")));
    const struct {
        const char* name;
        QIODevice::OpenMode mode;
        QString reason;
        // False unless a row says otherwise, so only the two link rows carry it.
        bool needsLinks = false;
    } cases[] = {
        {"missing", QIODevice::ReadOnly, QStringLiteral("нет такой папки или файла")},
        {"folder", QIODevice::ReadOnly, QStringLiteral("на месте файла — папка")},
        {"folder", QIODevice::WriteOnly, QStringLiteral("на месте файла — папка")},
        {"a-file/inside", QIODevice::WriteOnly, QStringLiteral("на месте папки — файл")},
        {"no-folder/inside", QIODevice::WriteOnly, QStringLiteral("нет такой папки или файла")},
        {"dangling", QIODevice::ReadOnly, QStringLiteral("ссылка ведёт на файл, которого нет, или замыкается в круг"), true},
        {"loop-a", QIODevice::WriteOnly, QStringLiteral("ссылка ведёт на файл, которого нет, или замыкается в круг"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.mode == QIODevice::ReadOnly ? " read" : " write"));
        if (c.needsLinks && !linked)
            continue;
        QFile file(dir.filePath(QString::fromLatin1(c.name)));
        ASSERT_FALSE(file.open(c.mode));
        // The flag tells whether the open was for writing. It is asked right after the failed
        // open, while the file object still holds that error.
        EXPECT_EQ(fileErrorReason(file, c.mode != QIODevice::ReadOnly), c.reason) << file.errorString().toStdString();
    }
}

TEST(FileErrorReasonQt, AProgramThatDoesNotStartSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile notRunnable(dir.filePath(QStringLiteral("tool")));
    ASSERT_TRUE(notRunnable.open(QIODevice::WriteOnly));
    notRunnable.close();
    // Readable and writable but with no execute permission, so the file is found and yet cannot be
    // started.
    notRunnable.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Names with a path are reported with that path in the system's separators. The bare name is
    // searched for in the program path, so there is no file to point at and the message quotes the
    // name alone.
    const struct {
        QString program;
        QString reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing")),
         QStringLiteral("файла программы нет (%1)").arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing"))))},
        {dir.path(), QStringLiteral("на месте программы — папка (%1)").arg(QDir::toNativeSeparators(dir.path()))},
        {QStringLiteral("vantrel-no-such-program"), QStringLiteral("программа «vantrel-no-such-program» не найдена")},
#ifndef Q_OS_WIN
        {notRunnable.fileName(),
         QStringLiteral("файл программы нельзя запускать (%1)").arg(QDir::toNativeSeparators(notRunnable.fileName()))},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        // A new process for each case, so no error is carried over from the one before.
        QProcess process;
        process.start(c.program, {});
        ASSERT_FALSE(process.waitForStarted(10000));
        EXPECT_EQ(processStartReason(process), c.reason) << process.errorString().toStdString();
    }
}

// The system's English (std::filesystem's "filesystem error: … Permission denied") never reaches
// a message; the program's own texts pass as they are.
TEST(ExceptionText, SystemErrorsReadAsTheirRussianReason)
{
    // filesystem_error derives from system_error, so this and the next one both carry a code the
    // reason can be read from; bad_alloc has none and has to be known by its type.
    const std::filesystem::filesystem_error noAccess("cannot create directories",
                                                     std::make_error_code(std::errc::permission_denied));
    const std::system_error fullDisk(std::make_error_code(std::errc::no_space_on_device), "write");
    const std::bad_alloc noMemory;
    const std::runtime_error own("Файл отметок не найден");
    // The errors are held as plain std::exception pointers, as a general catch would see them, so
    // the function has to find the real type at run time.
    const struct {
        const std::exception* error;
        QString text;
    } cases[] = {
        {&noAccess, QStringLiteral("нет доступа")},
        {&fullDisk, QStringLiteral("на диске нет места")},
        {&noMemory, QStringLiteral("не хватило памяти")},
        {&own, QStringLiteral("Файл отметок не найден")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exceptionText(*c.error), c.text) << c.error->what();
}

} // namespace
} // namespace vantrel::foundation
