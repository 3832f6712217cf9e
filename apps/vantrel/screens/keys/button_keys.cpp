#include "screens/keys/button_keys.h"

#include "ui/enter_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>

namespace vantrel::screens {

namespace {

bool plain(const QKeyEvent* key)
{
    return !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

class MapKeysFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return false;
        if (ui::isEnterKey(key)) {
            if (!key->isAutoRepeat())
                ui::pressOnEnter(qobject_cast<QWidget*>(watched));
            return true;
        }
        if (plain(key) && key->key() == Qt::Key_Space) {
            // Space: the control's own press; held down, it repeats nothing.
            return key->isAutoRepeat();
        }
        // Past the control, as if it had ignored the key.
        key->ignore();
        return true;
    }
};

QObject* mapKeysFilter()
{
    static QPointer<QObject> filter;
    if (!filter)
        filter = new MapKeysFilter(qApp);
    return filter;
}

void keep(QWidget* control)
{
    control->setFocusPolicy(Qt::TabFocus);
    control->installEventFilter(mapKeysFilter());
}

} // namespace

void keepMapKeys(QWidget* area)
{
    for (QAbstractButton* button : area->findChildren<QAbstractButton*>())
        if (button->focusPolicy() != Qt::NoFocus)
            keep(button);
    for (QComboBox* box : area->findChildren<QComboBox*>())
        if (box->focusPolicy() != Qt::NoFocus)
            keep(box);
}

} // namespace vantrel::screens
