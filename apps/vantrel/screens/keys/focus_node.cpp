#include "screens/keys/focus_node.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace vantrel::screens {

FocusNode::FocusNode(QWidget* widget, const QString& name, Handler handler)
    : QObject(widget), m_widget(widget), m_name(name), m_handler(std::move(handler))
{
    setObjectName(QStringLiteral("focusNode:") + name);
    widget->installEventFilter(this);
}

FocusNode* FocusNode::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        for (QObject* child : w->children())
            if (auto* node = qobject_cast<FocusNode*>(child))
                return node;
    return nullptr;
}

FocusNode* FocusNode::enclosing() const
{
    return m_widget ? of(m_widget->parentWidget()) : nullptr;
}

bool FocusNode::hasFocus() const
{
    const QWidget* focus = QApplication::focusWidget();
    return m_widget && focus && (focus == m_widget || m_widget->isAncestorOf(focus));
}

FocusNode* FocusNode::focused()
{
    return of(QApplication::focusWidget());
}

void FocusNode::requestFocus(Qt::FocusReason reason)
{
    if (m_widget)
        m_widget->setFocus(reason);
}

bool FocusNode::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget || event->type() != QEvent::KeyPress || !m_handler)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!m_handler(key))
        return false;
    key->accept();
    return true;
}

} // namespace vantrel::screens
