#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vantrel::ui {

// The bar along the top of a page: an optional back arrow ("Назад"), a title
// with an optional second line, and icon buttons at the right.
class AppBar : public QWidget
{
    Q_OBJECT

public:
    explicit AppBar(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle); // empty: one line
    // A widget of its own as the second line (the bar takes it), for a line that follows state.
    void setSubtitleWidget(QWidget* widget);
    QString title() const;
    // Takes the widget (usually ui::iconButton) into the row at the right.
    void addAction(QWidget* action);
    void setBackVisible(bool visible);
    bool isBackVisible() const;

signals:
    void backClicked();

private:
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_subtitleWidget = nullptr;
    QVBoxLayout* m_titles = nullptr;
    QHBoxLayout* m_actions = nullptr;
};

} // namespace vantrel::ui
