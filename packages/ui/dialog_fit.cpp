#include "ui/dialog_fit.h"

#include <QDialog>
#include <QEvent>
#include <QScreen>

#include <algorithm>

namespace vantrel::ui {

namespace {

// The frame's extra size, from a window that has one already (before the dialog's own first
// showing the system has told nothing about its frame), as QDialog places itself.
QSize frameExtra(const QDialog* dialog)
{
    const QWidget* parentWindow = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    for (const QWidget* w : {static_cast<const QWidget*>(dialog), parentWindow}) {
        if (w && w->isVisible()) {
            const QSize extra = w->frameGeometry().size() - w->geometry().size();
            if (!extra.isEmpty())
                return extra;
        }
    }
    return {};
}

class ScreenFit : public QObject
{
public:
    ScreenFit(QDialog* dialog, QSize wanted) : QObject(dialog), m_dialog(dialog), m_wanted(wanted)
    {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // On the show, before the window reaches the screen.
        if (watched == m_dialog && event->type() == QEvent::Show && !event->spontaneous())
            fit();
        return false;
    }

private:
    void fit()
    {
        const QWidget* anchor = m_dialog->parentWidget() ? m_dialog->parentWidget()->window() : m_dialog;
        const QScreen* screen = anchor->screen();
        if (!screen)
            return;
        const QRect available = screen->availableGeometry();
        const QSize frame = frameExtra(m_dialog);
        const QSize least = m_dialog->minimumSize();
        const QSize wanted = m_wanted.isEmpty() ? m_dialog->size() : m_wanted;
        const QSize size = fittedDialogSize(wanted, least, available.size(), frame);
        const QSize area = fittedDialogSize(available.size(), {}, available.size(), frame);
        // Explicit bounds: the layout leaves an explicit least size alone from now on.
        m_dialog->setMinimumSize(least.boundedTo(area));
        m_dialog->setMaximumSize(area);
        m_dialog->resize(size);
        // Placed here, frame included (QDialog's own placing guesses the frame and can leave its
        // edge off the screen); a dialog that is moved is not placed again by QDialog.
        const QWidget* parentWindow = m_dialog->parentWidget() ? m_dialog->parentWidget()->window() : nullptr;
        const QPoint centre = parentWindow && parentWindow->isVisible() ? parentWindow->frameGeometry().center()
                                                                         : available.center();
        m_dialog->move(fittedFramePosition(size + frame, available, centre));
    }

    QDialog* m_dialog;
    QSize m_wanted;
};

} // namespace

QSize fittedDialogSize(QSize wanted, QSize least, QSize available, QSize frame)
{
    const QSize area = (available - frame).expandedTo(QSize(1, 1));
    return wanted.expandedTo(least).boundedTo(area).expandedTo(QSize(1, 1));
}

QPoint fittedFramePosition(QSize frameSize, QRect available, QPoint centre)
{
    QPoint at = centre - QPoint(frameSize.width() / 2, frameSize.height() / 2);
    at.setX(std::max(available.left(), std::min(at.x(), available.x() + available.width() - frameSize.width())));
    at.setY(std::max(available.top(), std::min(at.y(), available.y() + available.height() - frameSize.height())));
    return at;
}

void fitToScreen(QDialog* dialog, QSize wanted)
{
    new ScreenFit(dialog, wanted);
}

} // namespace vantrel::ui
