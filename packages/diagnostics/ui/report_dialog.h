#pragma once

#include "diagnostics/report_archive.h"

#include <QDialog>
#include <QFuture>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace vantrel::diagnostics::ui {

// "Заполните это поле" for nothing or fewer than 3 characters after trimming.
std::optional<QString> requiredFieldValidator(const std::optional<QString>& text);
// The lines of "Что будет отправлено".
QStringList reportContentsList();
// "shop, 5 марта 14:07" for "2025-03-05T14-07-09-shop-dump.json"; other names as they are.
QString dumpTitle(const QString& fileName);

// The modal "Сообщить о проблеме": a description, the clear-after choice, what the report holds,
// the deferred analyses; "Сохранить отчёт" runs saveReport.
class ReportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReportDialog(QWidget* screen);
    ~ReportDialog() override;

    QString description() const;
    bool saving() const { return m_saving; }
    bool clearAfter() const { return m_clearAfter; }
    const QStringList& deferredDumps() const { return m_deferredDumps; }
    const QSet<QString>& untickedDumps() const { return m_untickedDumps; }
    const std::optional<QString>& savedReport() const { return m_savedReport; }
    QWidget* screen() const { return m_screen; }

    // Validates the description; shows the message in the field when refused.
    bool validateForm();
    void setSaving(bool saving);
    void setSavedReport(const QString& path);
    void setDeferredDumps(const QStringList& names);
    void setDumpTicked(const QString& name, bool ticked);
    void forgetUnticked(const QString& name);
    void redraw();

private:
    void rebuildDumps();
    void paintRing();

    QPointer<QWidget> m_screen;
    bool m_saving = false;
    bool m_clearAfter = false;
    QStringList m_deferredDumps;
    QSet<QString> m_untickedDumps;
    std::optional<QString> m_savedReport;

    QPlainTextEdit* m_description = nullptr;
    QLabel* m_fieldError = nullptr;
    QCheckBox* m_clearBox = nullptr;
    QToolButton* m_contentsToggle = nullptr;
    QWidget* m_contents = nullptr;
    QWidget* m_dumpsCard = nullptr;
    QVBoxLayout* m_dumpRows = nullptr;
    QLabel* m_savedLabel = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QTimer* m_ring = nullptr;
    int m_ringAngle = 0;
};

// Logs "diag.report.open" and shows a fresh dialog over the screen without blocking; finishes
// when the dialog has closed.
QFuture<void> openReportDialog(QWidget* screen);
// The "Сохранить отчёт" button: builds the archive in a worker, clears what went into it when
// asked, closes the dialog and offers the folder; a failure keeps the dialog open.
QFuture<void> saveReport(ReportDialog* dialog);
void refreshDeferredDumps(ReportDialog* dialog);
void deleteDeferredDumpAction(ReportDialog* dialog, const QString& name);

} // namespace vantrel::diagnostics::ui
