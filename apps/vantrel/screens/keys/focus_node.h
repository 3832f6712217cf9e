#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QKeyEvent;
class QWidget;

namespace vantrel::screens {

// A named focus area over a widget and everything inside it ("phrases",
// "phrase-search", "phrase-edit", "clips"). Its handler gets each key press
// (auto-repeats included) that reaches the area unaccepted: after the widgets
// inside it, before the area widget's own keyPressEvent. A key the handler
// does not handle goes on to the enclosing area.
//
// Keys travel along Qt's parent chain, so every widget between the focus and
// the area must leave unhandled keys ignored; a QAbstractScrollArea in
// between takes the arrows and Page keys unless its keyPressEvent ignores them.
class FocusNode : public QObject
{
    Q_OBJECT

public:
    // Answers true when it handled the key.
    using Handler = std::function<bool(QKeyEvent* event)>;

    // Lives as long as the widget (its child).
    FocusNode(QWidget* widget, const QString& name, Handler handler = {});

    QString name() const { return m_name; }
    QWidget* widget() const { return m_widget; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // The area of the nearest ancestor widget that has one.
    FocusNode* enclosing() const;
    // Whether the focus widget is this area's widget or inside it.
    bool hasFocus() const;
    // Gives the focus to the area's widget (its focus proxy when it has one).
    void requestFocus(Qt::FocusReason reason = Qt::OtherFocusReason);

    // The area of the widget itself or of its nearest ancestor.
    static FocusNode* of(const QWidget* widget);
    // The innermost area that holds the focus, or nullptr.
    static FocusNode* focused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_widget;
    QString m_name;
    Handler m_handler;
};

} // namespace vantrel::screens
