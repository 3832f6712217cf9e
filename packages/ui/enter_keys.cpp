#include "ui/enter_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>

namespace vantrel::ui {

namespace {

bool pressable(const QWidget* control)
{
    return qobject_cast<const QAbstractButton*>(control) || qobject_cast<const QComboBox*>(control);
}

// Sees the key only when every widget from the focused one up to the root has passed it on.
class EnterFilter : public QObject
{
public:
    explicit EnterFilter(QWidget* root) : QObject(root), m_root(root) { root->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_root || event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isEnterKey(key))
            return false;
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !m_root->isAncestorOf(focus) || !focus->isEnabled())
            return false;
        if (key->isAutoRepeat())
            return pressable(focus);
        return pressOnEnter(focus);
    }

private:
    QWidget* m_root;
};

} // namespace

bool isEnterKey(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool pressOnEnter(QWidget* control)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->click();
        return true;
    }
    if (auto* box = qobject_cast<QComboBox*>(control)) {
        box->showPopup();
        return true;
    }
    return false;
}

void pressFocusedOnEnter(QWidget* root)
{
    new EnterFilter(root);
}

} // namespace vantrel::ui
