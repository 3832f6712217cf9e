/*
 * Lets the user choose the work folder through a chain of dialogs and delivers the result as a
 * future. chooseWorkRoot() starts a WorkRootChoice, which goes from explain() to pick() to
 * store(); a folder that cannot be stored leads to a message and back to explain(). Nothing
 * blocks: each step ends in a callback that holds a shared pointer to the choice, and those
 * callbacks keep it alive. The dialogs sit behind WorkRootDialogs, with the widget version defined
 * here.
 */
#include "foundation/choose_work_root.h"

#include "foundation/device_prefs.h"
#include "foundation/file_picker.h"
#include "foundation/messages.h"

#include "diagnostics/log.h"
#include "ui/dialog_fit.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel::foundation {

namespace {

// Shown on every run; explain() puts one more sentence before it for the first project.
const QString kCommonText = QStringLiteral(
    "В нём для каждого видео заводится своя папка: проект, а потом расшифровка и нарезанные клипы.\n\n"
    "Клипы занимают место — выберите диск с запасом. Прежние проекты при смене каталога остаются, где были.");

class WidgetDialogs : public WorkRootDialogs
{
public:
    // Returns at once. done gets true for the choose button and false for cancel, Escape or
    // closing the window. If the dialog is destroyed with its parent, finished is not emitted and
    // done is not called.
    void explain(QWidget* screen, const QString& text, std::function<void(bool)> done) override
    {
        auto* dialog = new QDialog(screen ? screen->window() : nullptr);
        dialog->setObjectName(QStringLiteral("vantrelWorkRootDialog"));
        // The dialog frees itself on closing, and the copy of done held by its connection goes
        // with it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setWindowTitle(QStringLiteral("Рабочий каталог"));
        auto* heading = new QLabel(QStringLiteral("Рабочий каталог"), dialog);
        QFont font = heading->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.2);
        heading->setFont(font);
        auto* label = new QLabel(text, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        auto* cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
        cancel->setFlat(true);
        auto* choose = new QPushButton(QStringLiteral("Выбрать папку…"), dialog);
        choose->setDefault(true);
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        QObject::connect(choose, &QPushButton::clicked, dialog, &QDialog::accept);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel);
        buttons->addWidget(choose);
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(heading);
        layout->addWidget(label);
        layout->addLayout(buttons);
        dialog->setMinimumWidth(440);
        ui::fitToScreen(dialog);
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [done](int result) { done(result == QDialog::Accepted); });
        dialog->open();
    }

    void pickFolder(QWidget* screen, const QString& title, std::function<void(std::optional<QString>)> done) override
    {
        pickWorkFolder(screen, title, {}, std::move(done));
    }

    void pickWorkFolder(QWidget* screen, const QString& title, const QString& startFolder,
                        std::function<void(std::optional<QString>)> done) override
    {
        QFileDialog* picker = newFilePicker(screen, title);
        picker->setDirectory(startFolder);
        picker->setFileMode(QFileDialog::Directory);
        picker->setOption(QFileDialog::ShowDirsOnly);
        openFilePicker(picker, std::move(done));
    }

    void showMessage(QWidget* screen, const QString& title, const QString& message, std::function<void()> done) override
    {
        // The continuation needs a living context object. The screen may be null or vanish while
        // the message is open, so a separate object is made and deletes itself afterwards.
        auto* context = new QObject;
        showMessageDialog(screen, title, message).then(context, [context, done] {
            context->deleteLater();
            done();
        });
    }
};

// One run of the choice: explain, pick, try to store, and on failure tell why and start over.
class WorkRootChoice : public std::enable_shared_from_this<WorkRootChoice>
{
public:
    WorkRootChoice(QWidget* screen, bool first, std::shared_ptr<WorkRootDialogs> dialogs)
        : m_screen(screen), m_hadScreen(screen != nullptr), m_first(first), m_dialogs(std::move(dialogs))
    {
        m_promise.start();
    }

    // A dialog that went away without an answer ends the choice with nothing.
    ~WorkRootChoice()
    {
        // Adds the empty result if no path has finished the promise, so whoever waits on the
        // future still gets an answer.
        if (!m_promise.future().isFinished())
            finish(std::nullopt);
    }

    QFuture<std::optional<QString>> future() { return m_promise.future(); }

    void explain()
    {
        const QString text = m_first ? QStringLiteral("Перед первым проектом выберите рабочий каталог. ") + kCommonText
                                     : kCommonText;
        // The captured pointer keeps the choice alive after chooseWorkRoot() has returned.
        // shared_from_this() needs an owner to exist already, so this cannot be called from the
        // constructor.
        m_dialogs->explain(m_screen, text, [self = shared_from_this()](bool chosen) {
            // A screen closed behind the dialog gets no folder picker.
            if (chosen && self->screenShown())
                self->pick();
            else
                self->finish(std::nullopt);
        });
    }

private:
    void pick()
    {
        m_dialogs->pickWorkFolder(m_screen, QStringLiteral("Рабочий каталог Вантрела"), workFolderPickerStart(),
                                  [self = shared_from_this()](std::optional<QString> folder) {
                                      if (folder)
                                          self->store(*folder);
                                      else
                                          self->finish(std::nullopt);
                                  });
    }

    // Three ways out: no problem text means the folder is saved and becomes the result, a text is
    // shown to the user, and an exception goes into the future.
    void store(const QString& folder)
    {
        std::optional<QString> problem;
        try {
            problem = saveWorkRoot(folder);
        } catch (...) {
            // Not a file-system problem: the caller gets the error.
            m_promise.setException(std::current_exception());
            // The promise must be finished here as well; otherwise the destructor would treat the
            // run as unanswered.
            m_promise.finish();
            return;
        }
        if (!problem) {
            diagnostics::logInfo(QStringLiteral("project.create"), QStringLiteral("Рабочий каталог выбран"),
                                 diagnostics::LogData{{"first", m_first}});
            finish(folder);
            return;
        }
        if (!screenShown()) {
            finish(std::nullopt);
            return;
        }
        // Starts over from the explanation, without a limit on attempts; the user ends it by
        // cancelling.
        m_dialogs->showMessage(m_screen, QStringLiteral("Сюда не записать"), *problem, [self = shared_from_this()] {
            if (self->screenShown())
                self->explain();
            else
                self->finish(std::nullopt);
        });
    }

    // True when no screen was given at all, false once a given one has been deleted. A screen that
    // is merely hidden still counts as shown.
    bool screenShown() const { return !m_hadScreen || !m_screen.isNull(); }

    // An empty folder stands for "nothing chosen". Each path through the run calls this at most
    // once, as its last step.
    void finish(std::optional<QString> folder)
    {
        m_promise.addResult(std::move(folder));
        m_promise.finish();
    }

    QPointer<QWidget> m_screen;
    // Kept apart from m_screen, because a null QPointer cannot tell "none given" from "deleted
    // since".
    bool m_hadScreen;
    bool m_first;
    std::shared_ptr<WorkRootDialogs> m_dialogs;
    QPromise<std::optional<QString>> m_promise;
};

} // namespace

std::shared_ptr<WorkRootDialogs> widgetWorkRootDialogs()
{
    return std::make_shared<WidgetDialogs>();
}

QString workFolderPickerStart()
{
    const std::optional<QString> stored = readWorkRoot();
    // The stored folder may be gone, for example on a disk no longer attached; the picker then
    // opens in the home folder.
    return stored && QFileInfo(*stored).isDir() ? *stored : QDir::homePath();
}

// dialogs must not be null. When this returns, its own pointer to the choice is dropped and the
// pending dialog callback is what keeps the run going.
QFuture<std::optional<QString>> chooseWorkRoot(QWidget* screen, bool first, std::shared_ptr<WorkRootDialogs> dialogs)
{
    auto choice = std::make_shared<WorkRootChoice>(screen, first, std::move(dialogs));
    QFuture<std::optional<QString>> future = choice->future();
    choice->explain();
    return future;
}

} // namespace vantrel::foundation
