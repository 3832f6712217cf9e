#pragma once

#include "ui/page.h"

#include <QFuture>
#include <QStringList>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vantrel::diagnostics::ui {

// "1023 Б", "2 КБ", "1.0 МБ".
QString formatByteSize(qint64 bytes);

// "Подробная запись работы": detailed recording as a whole or per tag, the log's size and
// clearing, the report dialog and the newest report.
class DiagnosticsScreen : public vantrel::ui::Page
{
    Q_OBJECT

public:
    explicit DiagnosticsScreen(QWidget* parent = nullptr);

    const QStringList& chosenTags() const { return m_chosenTags; }
    bool recordAll() const { return m_recordAll; }
    qint64 logBytes() const { return m_logBytes; }
    const std::optional<QString>& lastReport() const { return m_lastReport; }
    bool detailedOn() const { return m_recordAll || !m_chosenTags.isEmpty(); }

    void setRecordAll(bool on);
    void setTagChosen(const QString& tag, bool on);
    void turnAllOff();
    void refreshLogSize();
    QFuture<void> refreshLastReport();
    // The newest report to the mail program; where none takes it, shown in the file manager.
    QFuture<void> shareLastReport();
    // "Сообщить о проблеме": the report dialog, then the log's size and the newest report again.
    QFuture<void> reportAndRefresh();
    QFuture<void> clearFlow();

private:
    void apply();
    void redraw();

    QStringList m_chosenTags;
    bool m_recordAll = false;
    qint64 m_logBytes = 0;
    std::optional<QString> m_lastReport;

    QCheckBox* m_all = nullptr;
    QLabel* m_sizeLine = nullptr;
    QWidget* m_degradedRow = nullptr;
    QWidget* m_reportButtons = nullptr;
    QPushButton* m_share = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_off = nullptr;
    QList<std::pair<QString, QCheckBox*>> m_tagSwitches;
    QWidget* m_bottomBar = nullptr;
};

// Logs "diag.settings.open" and pushes the page over the screen's stack; finishes when closed.
QFuture<void> openDiagnosticsScreen(QWidget* screen);

} // namespace vantrel::diagnostics::ui
