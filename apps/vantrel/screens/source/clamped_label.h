#pragma once

#include <QWidget>

namespace vantrel::screens {

// Plain text wrapped onto at most a number of lines, the last one cut with an ellipsis.
class ClampedLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ClampedLabel(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lineCount(int width) const;

    int m_maxLines;
    QString m_text;
};

} // namespace vantrel::screens
