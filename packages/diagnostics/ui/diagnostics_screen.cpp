/*
 * Builds the page where the user switches detailed logging on, sees and clears the log, and
 * reports a problem. The user's choice lives in m_recordAll and m_chosenTags; each change goes
 * through apply(), which passes it to the logger, measures the log and ends in redraw(), the one
 * place that brings the widgets into line with the state. The newest report is looked up on
 * another thread and reaches redraw() later. Questions, notices and opening the page go through
 * reportUiHost(), which may be null, so each use checks it.
 */
#include "diagnostics/ui/diagnostics_screen.h"

#include "diagnostics/file_time.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/report_archive.h"
#include "diagnostics/subsystem_registry.h"
#include "diagnostics/ui/report_dialog.h"
#include "diagnostics/ui/report_ui_host.h"
#include "diagnostics/ui/share_facility.h"
#include "ui/app_bar.h"
#include "ui/guard.h"
#include "ui/icons.h"
#include "ui/page_column.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>
#include <memory>

namespace vantrel::diagnostics::ui {

namespace vui = vantrel::ui;

namespace {

// Whole days for the size line; the division drops any part of a day.
constexpr int kRetentionDays = int(kRetentionSeconds / 86400);

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: %1").arg(vui::colors().outline.name()));
    return line;
}

// Builds a row of icon, title and small second line. The row has no parent until the caller puts
// it into a layout; its parts get the row as parent when their layouts join it. The second line
// starts empty and is handed out through second, so the caller can fill it in.
QWidget* iconRow(vui::Icon glyph, const QColor& color, const QString& title, QLabel** second, QWidget* end = nullptr)
{
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(vui::pixmap(glyph, 24, color, w->devicePixelRatioF()));
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(vui::label(title));
    auto* line = vui::label(QString(), vui::TextRole::Small);
    vui::setTextColor(line, vui::colors().onSurfaceVariant);
    texts->addWidget(line);
    if (second)
        *second = line;
    // The stretch gives the texts all spare width, which keeps the end widget at the right edge.
    layout->addLayout(texts, 1);
    if (end)
        layout->addWidget(end);
    return w;
}

// Adds a checkbox to the layout, with an indented note below it if there is one, and returns only
// the box: the caller connects it and sets its state.
QCheckBox* switchRow(QVBoxLayout* into, const QString& title, const QString& second = {})
{
    auto* box = new QCheckBox(title);
    into->addWidget(box);
    if (!second.isEmpty()) {
        auto* note = vui::label(second, vui::TextRole::Small);
        vui::setTextColor(note, vui::colors().onSurfaceVariant);
        note->setContentsMargins(24, 0, 0, 0);
        into->addWidget(note);
    }
    return box;
}

} // namespace

// Below 1024 the count is shown as it is, below 1 MiB it is rounded to whole units, and above that
// it has one decimal: 1536 gives "2 КБ" and 5242880 gives "5.0 МБ". QString::number ignores the
// locale, so the decimal sign is a point.
QString formatByteSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Б");
    if (bytes < 1048576)
        return QString::number(qint64(std::llround(double(bytes) / 1024.0))) + QStringLiteral(" КБ");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" МБ");
}

// Creates the widgets first and fills them last: redraw() touches nearly every member widget, so
// neither refresh may run before all of them exist. Texts that depend on state are left empty
// here.
DiagnosticsScreen::DiagnosticsScreen(QWidget* parent) : vui::Page(QStringLiteral("Подробная запись работы"), parent)
{
    setObjectName(QStringLiteral("diagnosticsScreen"));
    // The page starts from the logger's present settings, so opening it changes nothing; only a
    // lowest level of trace counts as recording everything.
    const LogSettings stored = currentLogSettings();
    m_chosenTags = stored.verbose;
    m_recordAll = stored.minLevel == LogLevel::trace;

    auto* column = new vui::PageColumn;
    QVBoxLayout* layout = column->layout();
    layout->setSpacing(vui::spacing::m);
    layout->addWidget(vui::label(QStringLiteral(
        "Обычно программа записывает только основные события. Если какая-то проблема повторяется, включите подробную "
        "запись нужного раздела, повторите те же действия и отправьте отчёт — в нём будет гораздо больше подробностей.")));

    m_all = switchRow(layout, QStringLiteral("Записывать всё подряд"),
                      QStringLiteral("Только по просьбе разработчика: журнал растёт очень быстро"));
    m_all->setObjectName(QStringLiteral("recordAll"));
    // Connected to clicked, not toggled: setChecked() in redraw() does not emit clicked, so a
    // redraw cannot come back here and start apply() again.
    connect(m_all, &QCheckBox::clicked, this, [this](bool on) { setRecordAll(on); });
    layout->addWidget(divider());

    auto* refresh = vui::iconButton(vui::Icon::Refresh, QStringLiteral("Обновить"), QStringLiteral("refreshLogSize"));
    connect(refresh, &QToolButton::clicked, this, [this] { refreshLogSize(); });
    layout->addWidget(iconRow(vui::Icon::Folder, vui::colors().onSurfaceVariant, QStringLiteral("Размер журнала"), &m_sizeLine, refresh));
    m_sizeLine->setObjectName(QStringLiteral("logSize"));

    // Needed only to set the fixed text; redraw() shows or hides the row as a whole.
    QLabel* degradedLine = nullptr;
    m_degradedRow = iconRow(vui::Icon::Warning, vui::colors().error, QStringLiteral("Журнал ведётся с перебоями"), &degradedLine);
    degradedLine->setText(QStringLiteral("Не удаётся записать файл: возможно, на диске нет места или нет доступа к папке"));
    m_degradedRow->setObjectName(QStringLiteral("degradedRow"));
    layout->addWidget(m_degradedRow);

    auto* report = new QPushButton(vui::icon(vui::Icon::Send, vui::colors().onPrimary), QStringLiteral("Сообщить о проблеме"));
    report->setObjectName(QStringLiteral("reportProblem"));
    QPalette filled = report->palette();
    filled.setColor(QPalette::Button, vui::colors().primary);
    filled.setColor(QPalette::ButtonText, vui::colors().onPrimary);
    report->setPalette(filled);
    connect(report, &QPushButton::clicked, this, [this] { reportAndRefresh(); });
    layout->addWidget(report);

    // One container for both buttons, so redraw() can hide them together while no report is known.
    m_reportButtons = new QWidget;
    auto* reportLayout = new QVBoxLayout(m_reportButtons);
    reportLayout->setContentsMargins(0, 0, 0, 0);
    m_share = new QPushButton(vui::icon(vui::Icon::Send), QString());
    m_share->setObjectName(QStringLiteral("shareLastReport"));
    connect(m_share, &QPushButton::clicked, this, [this] { shareLastReport(); });
    auto* show = new QPushButton(vui::icon(vui::Icon::FolderOpen), QStringLiteral("Показать файл отчёта"));
    show->setObjectName(QStringLiteral("showLastReport"));
    connect(show, &QPushButton::clicked, this, [this] {
        // Checked at the time of the click, since a lookup that finished in between may have
        // emptied it.
        if (m_lastReport)
            revealInExplorer(*m_lastReport);
    });
    reportLayout->addWidget(m_share);
    reportLayout->addWidget(show);
    layout->addWidget(m_reportButtons);

    m_clear = new QPushButton(vui::icon(vui::Icon::Sweep), QString());
    m_clear->setObjectName(QStringLiteral("clearLog"));
    connect(m_clear, &QPushButton::clicked, this, [this] { clearFlow(); });
    layout->addWidget(m_clear);
    m_off = new QPushButton(QStringLiteral("Выключить всё"));
    m_off->setObjectName(QStringLiteral("turnAllOff"));
    connect(m_off, &QPushButton::clicked, this, [this] { turnAllOff(); });
    layout->addWidget(m_off);

    // Read once, so the label keeps showing the folder that was in use when the page was built. An
    // empty path means the writer has no folder.
    const QString logsDir = diagLogState().logsDir;
    auto* where = vui::selectableLabel(logsDir.isEmpty() ? QStringLiteral("Журнал: недоступен") : QStringLiteral("Журнал: ") + logsDir,
                                       vui::TextRole::Small);
    where->setObjectName(QStringLiteral("logsFolder"));
    layout->addWidget(where);
    layout->addWidget(divider());
    layout->addWidget(vui::label(QStringLiteral("Разделы программы"), vui::TextRole::Label));

    const QList<SubsystemTitle> titles = subsystemTitles();
    for (const QString& tag : declaredSubsystemNames()) {
        // These three get no switch on the page.
        if (tag == QLatin1String("diag") || tag == QLatin1String("app") || tag == QLatin1String("ui"))
            continue;
        // The tag itself serves as the label when the subsystem has no title or an empty one.
        QString title = tag;
        for (const SubsystemTitle& t : titles)
            if (t.tag == tag && !t.title.isEmpty())
                title = t.title;
        QCheckBox* box = switchRow(layout, title);
        box->setObjectName(QStringLiteral("tag:") + tag);
        // The tag is captured by copy, as the loop's reference is gone by the time of a click.
        connect(box, &QCheckBox::clicked, this, [this, tag](bool on) { setTagChosen(tag, on); });
        m_tagSwitches.append({tag, box});
    }

    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    // The stretch gives the column all spare height and leaves the bar at the bottom edge.
    bodyLayout->addWidget(column, 1);
    m_bottomBar = new QFrame;
    m_bottomBar->setObjectName(QStringLiteral("detailedBar"));
    // Without this the widget does not paint the Window colour set in the palette below.
    m_bottomBar->setAutoFillBackground(true);
    QPalette barPalette = m_bottomBar->palette();
    barPalette.setColor(QPalette::Window, vui::colors().secondaryContainer);
    m_bottomBar->setPalette(barPalette);
    auto* barLayout = new QHBoxLayout(m_bottomBar);
    auto* info = new QLabel;
    info->setPixmap(vui::pixmap(vui::Icon::Info, 20, vui::colors().onSurfaceVariant, devicePixelRatioF()));
    barLayout->addWidget(info);
    barLayout->addWidget(vui::label(QStringLiteral("Подробная запись включена. Когда проблема будет найдена, выключите её — "
                                                   "иначе журнал быстро разрастётся, а программа станет чуть медленнее.")),
                         1);
    bodyLayout->addWidget(m_bottomBar);
    setBody(body);

    // The first redraw comes from here, with no report known yet, so the report buttons stay
    // hidden until refreshLastReport() finishes.
    refreshLogSize();
    refreshLastReport();
}

// The chosen tags are left alone, so switching this off again brings back the earlier choice.
void DiagnosticsScreen::setRecordAll(bool on)
{
    m_recordAll = on;
    apply();
}

void DiagnosticsScreen::setTagChosen(const QString& tag, bool on)
{
    // A tag is added only if it is not there yet, so the list holds it once; switching off removes
    // every copy.
    if (on && !m_chosenTags.contains(tag))
        m_chosenTags.append(tag);
    else if (!on)
        m_chosenTags.removeAll(tag);
    apply();
}

// Unlike setRecordAll(false), this forgets the chosen tags too, so nothing comes back afterwards.
void DiagnosticsScreen::turnAllOff()
{
    m_chosenTags.clear();
    m_recordAll = false;
    apply();
    if (const auto host = reportUiHost())
        host->showSnack(this, QStringLiteral("Подробная запись выключена"), false);
}

// The lowest level and the tags are passed together, and the tags go along even when everything is
// recorded. Without the record-all switch the level is info, and the chosen tags ask for more on
// top.
void DiagnosticsScreen::apply()
{
    setVerbosity(m_recordAll ? LogLevel::trace : LogLevel::info, m_chosenTags);
    refreshLogSize();
}

// Measures the log files anew. One that vanishes between listing and measuring adds nothing, and
// an exception ends the count early but still leads to a redraw with the sum so far.
void DiagnosticsScreen::refreshLogSize()
{
    qint64 sum = 0;
    try {
        for (const QString& path : listLogFiles()) {
            const QFileInfo info(path);
            if (info.exists())
                sum += info.size();
        }
    } catch (...) {
        // The sum so far.
    }
    m_logBytes = sum;
    redraw();
}

// The search runs on a pool thread so the page does not wait for the disk. With the page as
// context the result is handled on the page's thread, and dropped if the page is destroyed first,
// so m_lastReport is touched by that thread alone.
QFuture<void> DiagnosticsScreen::refreshLastReport()
{
    return QtConcurrent::run([] { return latestReportFile(); })
        .then(this, [this](const std::optional<QString>& file) {
            m_lastReport = file;
            redraw();
        });
}

// Sends the newest report by mail. If none is known, or the file has been deleted since the
// lookup, it only looks again, which updates or hides the buttons.
QFuture<void> DiagnosticsScreen::shareLastReport()
{
    if (!m_lastReport || !QFileInfo::exists(*m_lastReport))
        return refreshLastReport();
    // A copy, because a refresh may replace m_lastReport, or the page may close, while the mail
    // program is being asked.
    const QString path = *m_lastReport;
    const MailDraft draft {"Отчёт о проблеме", "Отчёт сформирован автоматически.",
                           QDir::toNativeSeparators(path).toStdString()};
    // The continuation below runs in the application's context and can outlive the page, so it
    // captures no bare this; alive gives null once the page is gone.
    QPointer<DiagnosticsScreen> alive(this);
    // The outcome counts after the page has gone too: the user asked for the report to go out.
    return handOverByMail(draft).then(QCoreApplication::instance(), [alive, path](const MailHandover& done) {
        if (done.result == MailHandoverResult::handedOver) {
            // A handler that is a browser or webmail drops the attachment and still reports
            // success, so the path is at hand whatever the mail holds.
            QApplication::clipboard()->setText(QDir::toNativeSeparators(path));
            if (const auto host = reportUiHost())
                host->showSnack(alive.data(),
                                QStringLiteral("Письмо передано почтовой программе: путь к файлу отчёта скопирован — "
                                               "если отчёта нет во вложении, приложите файл к письму сами"),
                                true);
        } else if (done.result == MailHandoverResult::noMailProgram || done.result == MailHandoverResult::refused) {
            logWarn(QStringLiteral("diag.report"), QStringLiteral("Почтовая программа не приняла отчёт"),
                    LogData {{"path", path}, {"error", done.detail}});
            // As it was before mail: the file in the file manager and its path on the clipboard,
            // to be attached wherever the user sends it.
            revealInExplorer(path);
            QApplication::clipboard()->setText(QDir::toNativeSeparators(path));
            if (const auto host = reportUiHost())
                host->showSnack(alive.data(),
                                (done.result == MailHandoverResult::noMailProgram
                                     ? QStringLiteral("Почтовой программы не нашлось")
                                     : QStringLiteral("Почтовая программа не приняла отчёт"))
                                    + QStringLiteral(": путь к файлу отчёта скопирован — приложите файл к письму сами"),
                                true);
        }
        // Logged whatever the result was, so a refused mail leaves both the warning above and this
        // line. Other results show no notice.
        logInfo(QStringLiteral("diag.report.share"), QStringLiteral("Повторная отправка собранного отчёта"),
                LogData {{"path", path}});
    });
}

QFuture<void> DiagnosticsScreen::reportAndRefresh()
{
    // A saved report is the newest one, and may have cleared the log.
    return openReportDialog(this).then(this, [this] {
        // The size is measured at once, but the future of the report lookup is not waited for: the
        // one returned to the caller can finish before the buttons show the new report.
        refreshLogSize();
        refreshLastReport();
    });
}

// Clears the log only after the user confirms. With no host to ask through, nothing is deleted and
// a finished future comes back; if the page is destroyed while the question is open, the answer is
// dropped.
QFuture<void> DiagnosticsScreen::clearFlow()
{
    const auto host = reportUiHost();
    if (!host)
        return QtFuture::makeReadyFuture();
    return host
        ->askQuestion(this, QStringLiteral("Очистить журнал?"),
                      QStringLiteral("Записи о работе программы будут удалены безвозвратно. Если проблема ещё не разобрана, "
                                     "сначала отправьте отчёт — после очистки в нём не останется ничего, кроме будущих записей."),
                      QStringLiteral("Очистить"))
        .then(this, [this](bool confirmed) {
            if (!confirmed)
                return;
            const qint64 freed = clearLogs();
            // Measured again instead of set to zero, since new records may already be on disk.
            refreshLogSize();
            // Asked for again, because time has passed since the question was put.
            if (const auto h = reportUiHost())
                h->showSnack(this,
                             freed > 0 ? QStringLiteral("Журнал очищен, освобождено ") + formatByteSize(freed)
                                       : QStringLiteral("Очищать было нечего"),
                             true);
        });
}

// Only copies state into widgets and starts no change of settings, so it can be called after any
// refresh. The size and the report come from members set earlier, while the degraded flag is read
// afresh each time.
void DiagnosticsScreen::redraw()
{
    const bool degraded = diagLogState().degraded;
    m_all->setChecked(m_recordAll);
    m_sizeLine->setText(formatByteSize(m_logBytes) + QStringLiteral(" · хранится ") + QString::number(kRetentionDays)
                        + QStringLiteral(" дн."));
    m_degradedRow->setVisible(degraded);
    m_reportButtons->setVisible(bool(m_lastReport));
    if (m_lastReport)
        m_share->setText(QStringLiteral("Отправить последний отчёт от ")
                         + diagnostics::fileModifiedTime(*m_lastReport).toString(QStringLiteral("dd.MM HH:mm")));
    m_clear->setText(QStringLiteral("Очистить журнал (") + formatByteSize(m_logBytes) + QLatin1Char(')'));
    // With zero bytes measured there is nothing to clear, so the question is not offered.
    m_clear->setEnabled(m_logBytes != 0);
    m_off->setEnabled(detailedOn());
    for (const auto& [tag, box] : m_tagSwitches) {
        // While everything is recorded each tag appears ticked and locked, but m_chosenTags stays
        // as it was: with one tag chosen, switching record-all off leaves just that one ticked and
        // all of them usable again.
        box->setChecked(m_recordAll || m_chosenTags.contains(tag));
        box->setEnabled(!m_recordAll);
    }
    m_bottomBar->setVisible(detailedOn());
}

// Logs the user's action even when the page cannot be shown. The page is made without a parent:
// the host receives it through pushPage(), and with no host nobody would own it, so it is deleted
// here and a finished future is returned.
QFuture<void> openDiagnosticsScreen(QWidget* screen)
{
    logUserAction(QStringLiteral("diag.settings.open"));
    auto* page = new DiagnosticsScreen;
    if (const auto host = reportUiHost())
        return host->pushPage(screen, page);
    delete page;
    return QtFuture::makeReadyFuture();
}

} // namespace vantrel::diagnostics::ui
