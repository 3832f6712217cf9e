#include "screens/keys/keep_focus.h"

#include <QPointer>
#include <QWidget>

namespace vantrel::screens {

namespace {

// Kept by a control that handed the focus to its holder: where the focus went then.
class ParkedFocus : public QObject
{
public:
    ParkedFocus(QWidget* control, QWidget* at) : QObject(control), m_at(at) {}
    QWidget* at() const { return m_at; }

    // The control's own, if any. Without a meta-object of its own, findChild's cast would take
    // any child (a drop-down's view or model) for one.
    static ParkedFocus* of(QWidget* control)
    {
        for (QObject* child : control->children())
            if (auto* parked = dynamic_cast<ParkedFocus*>(child))
                return parked;
        return nullptr;
    }

private:
    QPointer<QWidget> m_at;
};

} // namespace

void setEnabledKeepingFocus(QWidget* control, bool enabled, QWidget* holder)
{
    // The window's focus widget, which it keeps while another window (a dialog) is active.
    const auto windowFocus = [control] { return control->window()->focusWidget(); };
    if (!enabled && control->isEnabled() && windowFocus() == control) {
        // Qt would pass the focus on to the next control as this one is disabled. The holder
        // may hand it on to a child of its own.
        holder->setFocus(Qt::OtherFocusReason);
        delete ParkedFocus::of(control);
        new ParkedFocus(control, windowFocus());
    }
    control->setEnabled(enabled);
    if (!enabled)
        return;
    ParkedFocus* parked = ParkedFocus::of(control);
    if (!parked)
        return;
    // Only while the focus stays where it was put: a focus the user moved meanwhile is theirs.
    if (parked->at() && windowFocus() == parked->at())
        control->setFocus(Qt::OtherFocusReason);
    delete parked;
}

} // namespace vantrel::screens
