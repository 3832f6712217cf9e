#include "foundation/messages.h"

#include "diagnostics/log.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>
#include <memory>

namespace vantrel::foundation {

namespace {

int g_snackDurationMs = 4000;

// One per window: shows its snack bars one after another at the bottom.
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

    void enqueue(const QString& text)
    {
        m_queue.push_back(text);
        if (!m_current)
            showNext();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    void showNext()
    {
        if (m_queue.empty())
            return;
        auto* bar = new QLabel(m_queue.front(), m_window);
        m_queue.pop_front();
        bar->setObjectName(QStringLiteral("vantrelSnack"));
        bar->setWordWrap(true);
        bar->setMargin(12);
        bar->setAutoFillBackground(true);
        bar->setStyleSheet(QStringLiteral("QLabel#vantrelSnack { background: #323232; color: white; border-radius: 4px; }"));
        m_current = bar;
        place();
        bar->show();
        bar->raise();
        QTimer::singleShot(g_snackDurationMs, this, [this, bar] {
            bar->deleteLater();
            m_current = nullptr;
            showNext();
        });
    }

    void place()
    {
        if (!m_current)
            return;
        const int margin = 16;
        const int width = std::min(m_window->width() - 2 * margin, 560);
        m_current->setFixedWidth(std::max(width, 120));
        m_current->adjustSize();
        m_current->move((m_window->width() - m_current->width()) / 2,
                        m_window->height() - m_current->height() - margin);
    }

    QWidget* m_window;
    QPointer<QLabel> m_current;
    std::deque<QString> m_queue;
};

} // namespace

void showSnack(QWidget* screen, const QString& text)
{
    QWidget* window = screen ? screen->window() : QApplication::activeWindow();
    if (!window)
        return;
    SnackHost::of(window)->enqueue(text);
}

QFuture<void> showMessageDialog(QWidget* screen, const QString& title, const QString& message)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();

    auto* dialog = new QDialog(screen ? screen->window() : nullptr);
    dialog->setObjectName(QStringLiteral("vantrelMessageDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(title);

    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("title"));
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    heading->setFont(font);
    heading->setWordWrap(true);

    auto* text = new QLabel(message, dialog);
    text->setObjectName(QStringLiteral("message"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* ok = new QPushButton(QStringLiteral("Понятно"), dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addLayout(buttons);
    dialog->setMinimumWidth(420);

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

void openFolderInExplorer(const QString& path)
{
    Internal::startDetachedOrWarn(Internal::fileManagerProgram(), {path});
}

void Internal::setSnackDurationMs(int ms)
{
    g_snackDurationMs = ms;
}

bool Internal::startDetachedOrWarn(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    diagnostics::logWarn(QStringLiteral("tools.run"), QStringLiteral("Папку не открыть"),
                         diagnostics::LogData{{"error", process.errorString()}});
    return false;
}

} // namespace vantrel::foundation
