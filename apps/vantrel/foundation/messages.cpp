#include "foundation/messages.h"

#include "diagnostics/log.h"
#include "foundation/child_processes.h"
#include "foundation/navigator.h"
#include "foundation/user_facing_error.h"
#include "ui/dialog_fit.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <deque>
#include <memory>

namespace vantrel::foundation {

namespace {

int g_testSnackDurationMs = 0; // 0: every snack keeps its own duration

// One per window. Timed snack bars are shown one after another at the bottom; a lasting one
// (durationMs 0) stays there beside them, the timed ones above it, so it never holds them back.
// A newer lasting bar takes the place of the older.
class SnackHost : public QObject
{
public:
    explicit SnackHost(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("vantrelSnackHost"));
        window->installEventFilter(this);
    }

    static SnackHost* of(QWidget* window)
    {
        for (QObject* child : window->children())
            if (auto* host = dynamic_cast<SnackHost*>(child))
                return host;
        return new SnackHost(window);
    }

    void enqueue(Snack snack)
    {
        if (snack.durationMs <= 0) {
            if (m_lasting)
                dismiss(m_lasting);
            m_lasting = makeBar(std::move(snack));
            show(m_lasting);
            return;
        }
        m_queue.push_back(std::move(snack));
        if (!m_timed)
            showNextTimed();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    QFrame* makeBar(const Snack& snack)
    {
        const ui::Colors& colors = ui::colors();
        auto* bar = new QFrame(m_window);
        bar->setObjectName(QStringLiteral("vantrelSnack"));
        bar->setAutoFillBackground(true);
        bar->setStyleSheet(QStringLiteral("QFrame#vantrelSnack { background: %1; border-radius: 4px; }"
                                          " QFrame#vantrelSnack QLabel { color: %2; }")
                               .arg(colors.snackBackground.name(), colors.onSnack.name()));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(ui::spacing::l, ui::spacing::s, ui::spacing::s, ui::spacing::s);
        auto* text = ui::label(snack.text);
        text->setObjectName(QStringLiteral("text"));
        row->addWidget(text, 1);
        if (!snack.actionLabel.isEmpty()) {
            auto* action = new QPushButton(snack.actionLabel);
            action->setObjectName(QStringLiteral("action"));
            action->setFlat(true);
            action->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;")
                                      .arg((ui::isDark() ? colors.primary.darker(160) : colors.primary.lighter(170)).name()));
            QObject::connect(action, &QPushButton::clicked, this, [this, bar, run = snack.action] {
                dismiss(bar);
                if (run)
                    run();
            });
            row->addWidget(action);
        }
        if (snack.closeIcon) {
            auto* close = ui::iconButton(ui::Icon::Close, QStringLiteral("Закрыть"), QStringLiteral("close"), 18);
            close->setIcon(ui::icon(ui::Icon::Close, colors.onSnack));
            QObject::connect(close, &QToolButton::clicked, this, [this, bar] { dismiss(bar); });
            row->addWidget(close);
        }
        return bar;
    }

    void show(QFrame* bar)
    {
        place();
        bar->show();
        bar->raise();
    }

    void showNextTimed()
    {
        if (m_queue.empty())
            return;
        Snack snack = std::move(m_queue.front());
        m_queue.pop_front();
        const int durationMs = snack.durationMs;
        QFrame* bar = makeBar(snack);
        m_timed = bar;
        show(bar);
        QTimer::singleShot(durationMs, bar, [this, bar] { dismiss(bar); });
    }

    void dismiss(QFrame* bar)
    {
        if (bar != m_timed && bar != m_lasting)
            return;
        bar->hide();
        bar->deleteLater();
        if (bar == m_lasting) {
            m_lasting = nullptr;
            place();
            return;
        }
        m_timed = nullptr;
        showNextTimed();
        place();
    }

    void fit(QFrame* bar, int bottom)
    {
        const int margin = 16;
        const int width = std::min(m_window->width() - 2 * margin, 560);
        bar->setFixedWidth(std::max(width, 120));
        const int height = bar->heightForWidth(bar->width());
        bar->setFixedHeight(height > 0 ? height : bar->sizeHint().height());
        bar->move((m_window->width() - bar->width()) / 2, bottom - bar->height());
    }

    void place()
    {
        const int margin = 16;
        int bottom = m_window->height() - margin;
        if (m_lasting) {
            fit(m_lasting, bottom);
            bottom = m_lasting->y() - ui::spacing::s;
        }
        if (m_timed)
            fit(m_timed, bottom);
    }

    QWidget* m_window;
    QPointer<QFrame> m_timed;
    QPointer<QFrame> m_lasting;
    std::deque<Snack> m_queue;
};

QWidget* windowFor(QWidget* screen)
{
    if (screen)
        return screen->window();
    if (QWidget* page = rootNavigatorKey().currentPage())
        return page->window();
    return QApplication::activeWindow();
}

// As tall as its text at the width it gets, as the text alone would be; the dialog's fit to the
// screen can make it lower, and then it scrolls.
class MessageScroll : public QScrollArea
{
public:
    bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return widget() ? widget()->heightForWidth(width) : -1; }
    // The scroll bar's own least height would stretch a one-line message.
    QSize minimumSizeHint() const override
    {
        return QSize(QScrollArea::minimumSizeHint().width(), fontMetrics().lineSpacing());
    }
};

// The frame every message and question dialog shares: bold title, selectable
// message, a row of buttons at the right.
QDialog* makeDialog(QWidget* screen, const QString& objectName, const QString& title, const QString& message,
    QHBoxLayout*& buttons)
{
    auto* dialog = new QDialog(windowFor(screen));
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(title);

    auto* heading = ui::label(title, ui::TextRole::Title);
    heading->setObjectName(QStringLiteral("title"));
    auto* text = ui::selectableLabel(message);
    text->setObjectName(QStringLiteral("message"));
    // A long message scrolls, so that the buttons stay on a small screen.
    auto* scroll = new MessageScroll;
    scroll->setObjectName(QStringLiteral("messageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // the focus starts on the buttons, as without it
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(text);
    scroll->viewport()->setAutoFillBackground(false);

    buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(ui::spacing::m);
    layout->addWidget(heading);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);
    dialog->setMinimumWidth(420);
    ui::fitToScreen(dialog);
    return dialog;
}

QString fileManagerFailure(const QString& name, QProcess::ExitStatus status, int exitCode)
{
    if (status != QProcess::NormalExit)
        return QStringLiteral("Папку не открыть: %1 завершился аварийно.").arg(name);
    // The exit codes of the freedesktop opener.
    switch (exitCode) {
    case 2: return QStringLiteral("Папку не открыть: %1 не находит её на диске.").arg(name);
    case 3: return QStringLiteral("Папку не открыть: %1 не нашёл в системе файлового менеджера.").arg(name);
    default: return QStringLiteral("Папку не открыть: %1 завершился с кодом %2.").arg(name).arg(exitCode);
    }
}

} // namespace

void showSnack(QWidget* screen, const QString& text)
{
    Snack snack;
    snack.text = text;
    showSnack(screen, std::move(snack));
}

void showSnack(QWidget* screen, Snack snack)
{
    QWidget* window = windowFor(screen);
    if (!window)
        return;
    if (snack.durationMs > 0 && g_testSnackDurationMs > 0)
        snack.durationMs = g_testSnackDurationMs;
    SnackHost::of(window)->enqueue(std::move(snack));
}

void showPersistentSnack(QWidget* screen, const QString& text, const QString& actionLabel,
    std::function<void()> action)
{
    showSnack(screen, Snack{text, actionLabel, std::move(action), true, 0});
}

QFuture<void> showMessageDialog(QWidget* screen, const QString& title, const QString& message)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();

    QHBoxLayout* buttons = nullptr;
    QDialog* dialog = makeDialog(screen, QStringLiteral("vantrelMessageDialog"), title, message, buttons);
    auto* ok = new QPushButton(QStringLiteral("Понятно"), dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(ok);

    // A dialog destroyed with its window has closed too.
    const auto finish = [promise] {
        if (!promise->future().isFinished())
            promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, finish);
    QObject::connect(dialog, &QObject::destroyed, finish);
    dialog->open();
    return future;
}

QFuture<bool> askQuestion(QWidget* screen, const QString& title, const QString& message,
    const QString& confirmLabel, const QString& cancelLabel)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();

    QHBoxLayout* buttons = nullptr;
    QDialog* dialog = makeDialog(screen, QStringLiteral("vantrelQuestionDialog"), title, message, buttons);
    auto* cancel = new QPushButton(cancelLabel, dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* confirm = new QPushButton(confirmLabel, dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    // Enter answers the focused button, which starts out as "Отмена"; with the focus on neither
    // (the message), "Отмена" answers it. The confirming one is still drawn as the stronger.
    cancel->setAutoDefault(true);
    confirm->setAutoDefault(true);
    cancel->setDefault(true);
    ui::setPrimaryLook(confirm);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    const auto answer = [promise](bool value) {
        if (promise->future().isFinished())
            return;
        promise->addResult(value);
        promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) { answer(result == QDialog::Accepted); });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer(false); });
    dialog->open();
    cancel->setFocus(Qt::OtherFocusReason);
    return future;
}

QFuture<int> askChoice(QWidget* screen, const QString& title, const QString& message, const QStringList& choices,
    const QString& cancelLabel)
{
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    QFuture<int> future = promise->future();

    QHBoxLayout* buttons = nullptr;
    QDialog* dialog = makeDialog(screen, QStringLiteral("vantrelChoiceDialog"), title, message, buttons);
    const auto answer = [promise](int value) {
        if (promise->future().isFinished())
            return;
        promise->addResult(value);
        promise->finish();
    };
    // Enter answers the focused button, as in askQuestion; the refusal has the focus at first.
    auto* cancel = new QPushButton(cancelLabel, dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    for (qsizetype i = 0; i < choices.size(); ++i) {
        auto* choice = new QPushButton(choices[i], dialog);
        choice->setObjectName(QStringLiteral("choice%1").arg(i));
        choice->setAutoDefault(true);
        if (i == choices.size() - 1)
            ui::setPrimaryLook(choice);
        QObject::connect(choice, &QPushButton::clicked, dialog, [dialog, answer, i] {
            answer(int(i));
            dialog->accept();
        });
        buttons->addWidget(choice);
    }
    QObject::connect(dialog, &QDialog::finished, dialog, [answer] { answer(-1); });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer(-1); });
    dialog->open();
    cancel->setFocus(Qt::OtherFocusReason);
    return future;
}

QFuture<void> showUserFacingError(QWidget* screen, const UserFacingError& error, const QString& dialogTitle)
{
    if (!dialogTitle.isEmpty())
        return showMessageDialog(screen, dialogTitle, error.message());
    showSnack(screen, error.message());
    return QtFuture::makeReadyFuture();
}

void openFolderInExplorer(const QString& path, QWidget* screen)
{
    // explorer reads every "/segment" of a path as a switch of its own.
    Internal::startFileManager(Internal::fileManagerProgram(), {QDir::toNativeSeparators(path)}, screen);
}

void Internal::setSnackDurationMs(int ms)
{
    g_testSnackDurationMs = ms;
}

bool Internal::startDetachedOrWarn(const QString& program, const QStringList& arguments)
{
    QString error;
    if (startDetached(program, arguments, &error))
        return true;
    diagnostics::logWarn(QStringLiteral("tools.run"), QStringLiteral("Папку не открыть"),
                         diagnostics::LogData{{"error", error}});
    return false;
}

void Internal::startFileManager(const QString& program, const QStringList& arguments, QWidget* screen)
{
    const auto cannotStart = [program](QWidget* over) {
        showSnack(over, QStringLiteral("Папку не открыть: %1 не запускается.").arg(program));
    };
    if (!fileManagerTellsFailureByExitCode()) {
        if (!startDetachedOrWarn(program, arguments))
            cannotStart(screen);
        return;
    }
    // Not detached, so that its exit code can be read; it may run as long as the file manager it
    // started in the foreground, and is not ended with the program's own children.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    auto errorText = std::make_shared<QByteArray>();
    const QPointer<QWidget> over(screen);
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, errorText] {
        *errorText += process->readAllStandardError();
        if (errorText->size() > 4096)
            errorText->remove(0, errorText->size() - 4096);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, over, cannotStart](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        diagnostics::logWarn(QStringLiteral("tools.run"), QStringLiteral("Папку не открыть"),
                             diagnostics::LogData{{"error", process->errorString()}});
        cannotStart(over);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, over, errorText](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status == QProcess::NormalExit && exitCode == 0)
            return;
        *errorText += process->readAllStandardError();
        diagnostics::logWarn(QStringLiteral("tools.run"), QStringLiteral("Папку не открыть"),
                             diagnostics::LogData{{"code", exitCode}, {"error", QString::fromLocal8Bit(*errorText).trimmed()}});
        showSnack(over, fileManagerFailure(process->program(), status, exitCode));
    });
    process->start();
}

} // namespace vantrel::foundation
