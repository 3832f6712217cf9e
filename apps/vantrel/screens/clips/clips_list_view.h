#pragma once

#include "project/clip.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>

#include <optional>

class QTimer;

namespace vantrel::screens {

class ClipsPanel;

// The rows of the clips panel, painted; the panel owns it.
class ClipsListView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ClipsListView(ClipsPanel* panel);

    static constexpr int kRowHeight = 32; // one line; a text on its own line adds one
    static constexpr int kMinText = 100;
    enum class Column { none, number, range, length, text, pads, key, state };

    std::optional<int> rowAt(int y) const;
    QRect rowRect(int index) const; // viewport coordinates
    int rowHeight() const;
    // Too narrow for the text beside the other cells: it goes under them.
    bool textOnOwnLine() const;
    Column columnAt(int index, int x) const; // on the first line
    Column columnAt(int index, const QPoint& pos) const;
    // The narrowest viewport that holds every cell, the text at its least width.
    int minimumWidth() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    QString toolTipAt(const QPoint& pos) const;
    void refresh();
    void scrollToRow(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Geometry {
        QRect number, range, length, text, pads, key, state;
    };
    struct Widths {
        int range = 0, key = 0, pads = 0;
    };
    Widths widths() const;
    Geometry geometry(const QRect& row) const;
    QColor currentBackground(const std::optional<QString>& currentKey, const project::Clip& clip);

    ClipsPanel* m_panel;
    QString m_fadeKey;
    QElapsedTimer m_fadeClock;
    QTimer* m_fadeTimer = nullptr;
};

} // namespace vantrel::screens
