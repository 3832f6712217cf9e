#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace vantrel::ui {

// A scroll area as a column of a page: no frame, no horizontal bar, and no Tab stop of its own
// (Tab goes to the controls inside; the column follows them, and the wheel, as it scrolls).
void setUpColumnScroll(QScrollArea* area);

// The body of a page: a vertically scrolling column of limited width,
// centred in the page, its items stacked from the top. Add items through
// layout(); the column keeps the free height below them.
class PageColumn : public QScrollArea
{
    Q_OBJECT

public:
    explicit PageColumn(int maxWidth = 640, QWidget* parent = nullptr);

    QVBoxLayout* layout() const { return m_layout; }
    QWidget* column() const { return m_column; }

private:
    QWidget* m_column = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

} // namespace vantrel::ui
