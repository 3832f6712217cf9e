/*
 * Drives a real QFileDialog through choosing a folder, choosing a file and closing without a
 * choice. newFilePicker makes the dialog over the screen's window, the test adjusts it, and
 * openFilePicker shows it and takes the callback. Each case expects one answer and then the
 * deletion of the dialog.
 */
#include "foundation/file_picker.h"
#include "ui/testing/screen_fit_check.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

using namespace vantrel::foundation;
using vantrel::testing::waitUntil;

namespace {

TEST(FilePicker, AnswersTheChoiceOnceOverTheScreensWindowAndGoesAway)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("папка"));
    const QString file = dir.filePath(QStringLiteral("видео.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The temporary QFile closes at the end of the statement and leaves an empty file, which
    // ExistingFile mode needs to accept the choice.
    QFile(file).open(QIODevice::WriteOnly);

    QWidget window;
    auto* screen = new QWidget(&window);
    window.show();

    const struct {
        const char* name;
        QFileDialog::FileMode mode;
        QString select;
        bool accept;
        std::optional<QString> answer;
    } cases[] = {
        {"folder chosen", QFileDialog::Directory, folder, true, QDir::toNativeSeparators(folder)},
        {"file chosen", QFileDialog::ExistingFile, file, true, QDir::toNativeSeparators(file)},
        {"closed without a choice", QFileDialog::ExistingFile, file, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFileDialog* dialog = newFilePicker(screen, QStringLiteral("Заголовок"));
        // Turns null when the dialog is deleted, which the last wait relies on.
        QPointer<QFileDialog> picker(dialog);
        EXPECT_EQ(picker->parentWidget(), &window);
        EXPECT_EQ(picker->windowTitle(), QStringLiteral("Заголовок"));
        picker->setOption(QFileDialog::DontUseNativeDialog);
        picker->setFileMode(c.mode);
        int calls = 0;
        // A starting value that no case expects, so a callback that never ran is not taken for
        // std::nullopt.
        std::optional<QString> answer = QStringLiteral("<none>");
        openFilePicker(picker, [&](std::optional<QString> chosen) {
            ++calls;
            answer = std::move(chosen);
        });
        ASSERT_TRUE(waitUntil([&] { return picker->isVisible(); }));
        vantrel::ui::testing::expectInsideScreen(picker);
        picker->setDirectory(dir.path());
        picker->selectFile(c.select);
        // As the dialog's own buttons do; QFileDialog checks the choice in accept().
        QDialog* asDialog = picker;
        // accept() is protected in QFileDialog but public in QDialog, hence the call through the
        // base pointer.
        if (c.accept)
            asDialog->accept();
        else
            asDialog->reject();
        // Deferred deletions are sent by hand, as processing events outside a running event loop
        // can leave them queued.
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return picker.isNull();
        }));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(answer, c.answer);
    }
}

} // namespace
