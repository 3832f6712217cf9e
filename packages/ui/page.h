#pragma once

#include <QWidget>

class QVBoxLayout;

namespace vantrel::ui {

class AppBar;

// A page of the main shell: the app bar on top and one body widget under it.
// The page stack (foundation/navigator.h) shows the bar's back arrow on every
// page above the first one and closes the page when it is clicked; a page
// never closes itself through the bar.
class Page : public QWidget
{
    Q_OBJECT

public:
    explicit Page(const QString& title, QWidget* parent = nullptr);

    AppBar* appBar() const { return m_appBar; }
    // Replaces the body (the page takes it).
    void setBody(QWidget* body);
    QWidget* body() const { return m_body; }

signals:
    void backRequested();
    // The page stack has closed the page (back arrow or closePage); it is deleted soon after.
    // A page that goes away with its window is not closed.
    void closed();

private:
    AppBar* m_appBar = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

} // namespace vantrel::ui
