/*
 * Builds the modal problem-report window and runs the work behind it: listing and deleting
 * deferred analyses, checking the description, packing the archive. openReportDialog creates the
 * window and fills its dump list through refreshDeferredDumps; the save button leads to
 * saveReport, which packs on a pool thread and returns to the application's thread to touch
 * widgets. Results come in through setSaving, setSavedReport and setDeferredDumps, which store the
 * value and let redraw bring the widgets in line. The dialog can vanish while the archive is being
 * built, so the continuations reach it through a QPointer.
 */
#include "diagnostics/ui/report_dialog.h"

#include "diagnostics/log_writer.h"
#include "diagnostics/report_collectors.h"
#include "diagnostics/report_masking.h"
#include "diagnostics/ui/report_ui_host.h"
#include "ui/dialog_fit.h"
#include "ui/enter_keys.h"
#include "ui/guard.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <memory>

namespace vantrel::diagnostics::ui {

namespace vui = vantrel::ui;

namespace {

// Seconds to whole days, a part of a day cut off: 172800 gives 2 and 100000 gives 1, so the text
// never names more days than the constant covers.
constexpr int kRetentionDays = int(kRetentionSeconds / 86400);

// The returned widget has no parent yet; the layout it is added to takes it over. Stretch 1 gives
// the text the width the icon leaves.
QWidget* row(vui::Icon glyph, const QString& text)
{
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(vui::pixmap(glyph, 18, vui::colors().primary, w->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    layout->addWidget(vui::label(text), 1);
    return w;
}

} // namespace

// No value returned means the text passes. Trimming comes first, so "  ab " counts as 2 and is
// refused, while "abc" passes.
std::optional<QString> requiredFieldValidator(const std::optional<QString>& text)
{
    if (!text || text->trimmed().size() < 3)
        return QStringLiteral("Заполните это поле");
    return std::nullopt;
}

// Reads the state at the moment of the call, as three of the texts depend on it. The dialog calls
// this once, in its constructor, so an open window does not follow later changes.
QStringList reportContentsList()
{
    QStringList lines {QStringLiteral("Ваше описание проблемы"),
                       QStringLiteral("Версия программы и сведения об операционной системе")};
    QString log = QStringLiteral("Журнал работы программы за последние %1 дн.").arg(kRetentionDays);
    if (diagLogState().dropped >= 1)
        log += QStringLiteral(" (неполный: часть записей потеряна)");
    lines << log << QStringLiteral("Сведения о сбоях, если они были");
    if (firebirdLogPath())
        lines << QStringLiteral("Журнал сервера базы данных");
    lines << QStringLiteral("Имя учётной записи и пути к файлам скрыты; имена компьютеров и сетевые адреса оставлены — "
                            "без них журнал сервера не разобрать");
    if (!sensitiveWordProviders().isEmpty())
        lines << QStringLiteral("Перед отправкой журнал сверен с вашей базой: найденные в нём имена, названия и "
                                "контакты скрыты");
    return lines;
}

QString dumpTitle(const QString& fileName)
{
    // Compiled once, on the first call. The greedy sixth group runs up to the final "-dump.json",
    // so a name with hyphens of its own stays whole; the seconds are matched but not captured.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2})-(\\d{2})-\\d{2}-(.*)-dump\\.json$"));
    static const char* const months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                         "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (!m.hasMatch())
        return fileName;
    bool ok = false;
    int month = m.captured(2).toInt(&ok);
    if (!ok)
        month = 1;
    // "03" becomes index 2, "марта". "00" and "13" fit the pattern too and are held to the first
    // and last month instead of reading outside the array.
    month = std::clamp(month - 1, 0, 11);
    int day = m.captured(3).toInt(&ok);
    if (!ok)
        day = 1;
    // The day goes through a number to lose its leading zero, "05" to 5; hours and minutes stay
    // text and keep theirs.
    return m.captured(6) + QStringLiteral(", ") + QString::number(day) + QLatin1Char(' ') + QString::fromUtf8(months[month])
           + QLatin1Char(' ') + m.captured(4) + QLatin1Char(':') + m.captured(5);
}

// The parent is the screen's whole window, while m_screen keeps the screen itself, over which
// saveReport shows its snack bars. No dumps are loaded here; refreshDeferredDumps brings them once
// the dialog exists.
ReportDialog::ReportDialog(QWidget* screen) : QDialog(screen ? screen->window() : nullptr), m_screen(screen)
{
    setObjectName(QStringLiteral("reportDialog"));
    setWindowTitle(QStringLiteral("Сообщить о проблеме"));
    setModal(true);
    vui::fitToScreen(this, QSize(560, 620));
    // Its buttons are no dialog defaults (Enter in a field presses neither), so Enter on a
    // focused one would do nothing by itself.
    vui::pressFocusedOnEnter(this);

    auto* outer = new QVBoxLayout(this);
    // Only the form scrolls: the button row goes into the outer layout, so it stays in view
    // however long the contents or the dump list grow.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(vui::spacing::m);
    // The layout must already be set on the content at this point, or the scroll area may not show
    // it.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    layout->addWidget(vui::label(QStringLiteral("Сообщить о проблеме"), vui::TextRole::Title));

    layout->addWidget(vui::label(QStringLiteral("Опишите проблему, предложение или ситуацию"), vui::TextRole::Small));
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setPlaceholderText(QStringLiteral("Например: сохранял накладную, появилась ошибка"));
    // Tab moves on to the next control instead of typing a tab character into the description.
    m_description->setTabChangesFocus(true);
    m_description->setFixedHeight(96);
    layout->addWidget(m_description);
    m_fieldError = vui::label(QString(), vui::TextRole::Small);
    m_fieldError->setObjectName(QStringLiteral("descriptionError"));
    vui::setTextColor(m_fieldError, vui::colors().error);
    m_fieldError->hide();
    layout->addWidget(m_fieldError);

    m_clearBox = new QCheckBox(QStringLiteral("Очистить журнал после сборки отчёта"));
    m_clearBox->setObjectName(QStringLiteral("clearAfter"));
    connect(m_clearBox, &QCheckBox::toggled, this, [this](bool on) { m_clearAfter = on; });
    layout->addWidget(m_clearBox);
    auto* clearNote = vui::label(QStringLiteral("Записи останутся внутри отчёта, журнал начнётся заново."), vui::TextRole::Small);
    clearNote->setContentsMargins(24, 0, 0, 0);
    layout->addWidget(clearNote);

    m_contentsToggle = new QToolButton;
    m_contentsToggle->setObjectName(QStringLiteral("contentsToggle"));
    m_contentsToggle->setText(QStringLiteral("Что будет отправлено"));
    m_contentsToggle->setCheckable(true);
    m_contentsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_contentsToggle->setAutoRaise(true);
    m_contentsToggle->setIcon(vui::icon(vui::Icon::ChevronDown));
    layout->addWidget(m_contentsToggle);
    m_contents = new QWidget;
    m_contents->setObjectName(QStringLiteral("contents"));
    auto* contentsLayout = new QVBoxLayout(m_contents);
    contentsLayout->setContentsMargins(vui::spacing::l, 0, 0, 0);
    for (const QString& line : reportContentsList())
        contentsLayout->addWidget(row(vui::Icon::Check, line));
    m_contents->hide();
    layout->addWidget(m_contents);
    connect(m_contentsToggle, &QToolButton::toggled, this, [this](bool open) {
        m_contents->setVisible(open);
        m_contentsToggle->setIcon(vui::icon(open ? vui::Icon::ChevronUp : vui::Icon::ChevronDown));
    });

    m_dumpsCard = new QFrame;
    m_dumpsCard->setObjectName(QStringLiteral("dumpsCard"));
    // The member is declared as a plain QWidget, so the frame call needs the cast; it holds
    // because the object was created as a QFrame just above.
    static_cast<QFrame*>(m_dumpsCard)->setFrameShape(QFrame::StyledPanel);
    auto* cardLayout = new QVBoxLayout(m_dumpsCard);
    auto* heading = vui::label(QStringLiteral("Разборы выписок, отложенные вами"), vui::TextRole::Label);
    cardLayout->addWidget(heading);
    m_dumpRows = new QVBoxLayout;
    cardLayout->addLayout(m_dumpRows);
    cardLayout->addWidget(vui::label(QStringLiteral("Имена, номер счёта и названия магазинов в них заменены; даты и "
                                                    "суммы остались — без них не проверить разбор."),
                                     vui::TextRole::Small));
    m_dumpsCard->hide();
    layout->addWidget(m_dumpsCard);

    m_savedLabel = vui::selectableLabel(QString(), vui::TextRole::Small);
    m_savedLabel->setObjectName(QStringLiteral("savedReport"));
    m_savedLabel->hide();
    layout->addWidget(m_savedLabel);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Отмена"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setFlat(true);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_save = new QPushButton(vui::icon(vui::Icon::Save, vui::colors().onPrimary), QStringLiteral("Сохранить отчёт"));
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setAutoDefault(false);
    QPalette filled = m_save->palette();
    filled.setColor(QPalette::Button, vui::colors().primary);
    filled.setColor(QPalette::ButtonText, vui::colors().onPrimary);
    m_save->setPalette(filled);
    connect(m_save, &QPushButton::clicked, this, [this] { saveReport(this); });
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    outer->addLayout(buttons);

    m_ring = new QTimer(this);
    m_ring->setInterval(80);
    connect(m_ring, &QTimer::timeout, this, &ReportDialog::paintRing);
}

ReportDialog::~ReportDialog() = default;

QString ReportDialog::description() const
{
    return m_description->toPlainText();
}

// The first step of saveReport. A description that passes also empties and hides the message left
// by an earlier refusal.
bool ReportDialog::validateForm()
{
    const std::optional<QString> message = requiredFieldValidator(description());
    m_fieldError->setText(message.value_or(QString()));
    m_fieldError->setVisible(bool(message));
    return !message;
}

void ReportDialog::setSaving(bool saving)
{
    m_saving = saving;
    redraw();
}

void ReportDialog::setSavedReport(const QString& path)
{
    m_savedReport = path;
    redraw();
}

void ReportDialog::setDeferredDumps(const QStringList& names)
{
    m_deferredDumps = names;
    // A new list starts with every box ticked. The set must be emptied before rebuildDumps, which
    // reads it for the boxes' state.
    m_untickedDumps.clear();
    rebuildDumps();
    // Comes after the rebuild so that the new rows also get the enabled state that fits m_saving.
    redraw();
}

// The set holds only the exceptions: a name missing from it counts as ticked. setDumpMarked takes
// the opposite sense, so unticking a dump marks it.
void ReportDialog::setDumpTicked(const QString& name, bool ticked)
{
    if (ticked)
        m_untickedDumps.remove(name);
    else
        m_untickedDumps.insert(name);
    setDumpMarked(name, !ticked);
}

void ReportDialog::forgetUnticked(const QString& name)
{
    m_untickedDumps.remove(name);
}

void ReportDialog::rebuildDumps()
{
    while (QLayoutItem* item = m_dumpRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& name : m_deferredDumps) {
        auto* w = new QWidget;
        auto* layout = new QHBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* box = new QCheckBox(dumpTitle(name));
        box->setObjectName(QStringLiteral("dump:") + name);
        // Set before the signal is connected, so building a row does not run setDumpTicked and
        // touch the marks.
        box->setChecked(!m_untickedDumps.contains(name));
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) { setDumpTicked(name, on); });
        auto* remove = vui::iconButton(vui::Icon::Close, QStringLiteral("Удалить разбор"), QStringLiteral("deleteDump:") + name);
        connect(remove, &QToolButton::clicked, this, [this, name] { deleteDeferredDumpAction(this, name); });
        layout->addWidget(box, 1);
        layout->addWidget(remove);
        m_dumpRows->addWidget(w);
    }
}

// Derives the widgets' state from the members alone, so it can be called after any change and
// repeated without effect. The description stays editable during a save because saveReport has
// already copied its text.
void ReportDialog::redraw()
{
    m_dumpsCard->setVisible(!m_deferredDumps.isEmpty());
    // The search goes down through the rows. Only boxes and delete buttons are switched, which
    // keeps the card's heading and note from greying out.
    for (QWidget* w : m_dumpsCard->findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QToolButton*>(w))
            w->setEnabled(!m_saving);
    }
    m_clearBox->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
    m_save->setEnabled(!m_saving);
    // With a report already on disk there is nothing left to cancel. This shows when a step after
    // the archive fails and the dialog stays open.
    m_cancel->setText(m_savedReport ? QStringLiteral("Закрыть") : QStringLiteral("Отмена"));
    m_savedLabel->setVisible(bool(m_savedReport));
    if (m_savedReport)
        m_savedLabel->setText(QStringLiteral("Файл отчёта: ") + *m_savedReport);
    // The isActive checks let redraw run repeatedly during a save without restarting the timer.
    // The first frame is painted at once rather than 80 ms later.
    if (m_saving && !m_ring->isActive()) {
        m_ring->start();
        paintRing();
    } else if (!m_saving && m_ring->isActive()) {
        m_ring->stop();
        m_save->setIcon(vui::icon(vui::Icon::Save, vui::colors().onPrimary));
    }
}

void ReportDialog::paintRing()
{
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels but drawn in logical ones: at a ratio of 1.5 the pixmap is 27 pixels
    // wide and the arc below still works on an 18 by 18 field.
    QPixmap pm(QSize(18, 18) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(vui::colors().onPrimary, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // drawArc counts in sixteenths of a degree and anticlockwise, so the negative start turns the
    // ring clockwise; a span of 270 degrees leaves a quarter open.
    p.drawArc(QRectF(2, 2, 14, 14), -m_ringAngle * 16, 270 * 16);
    p.end();
    // 30 degrees each 80 ms makes 12 frames, or 960 ms, to a turn.
    m_ringAngle = (m_ringAngle + 30) % 360;
    m_save->setIcon(QIcon(pm));
}

QFuture<void> openReportDialog(QWidget* screen)
{
    logUserAction(QStringLiteral("diag.report.open"), LogData {{"incident", nullptr}, {"prefilled", false}});
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* dialog = new ReportDialog(screen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Tied to destruction rather than to accepted or rejected, so the future finishes whichever
    // way the dialog goes. The lambda holds only the promise, since the ReportDialog part is
    // already gone when destroyed is emitted.
    QObject::connect(dialog, &QObject::destroyed, [promise] { promise->finish(); });
    dialog->open();
    refreshDeferredDumps(dialog);
    return promise->future();
}

// The marks are dealt with before the list is read, so the names shown are those present
// afterwards. A null dialog skips only the display.
void refreshDeferredDumps(ReportDialog* dialog)
{
    clearMarkedDumps();
    const QStringList names = listDeferredDumps();
    if (dialog)
        dialog->setDeferredDumps(names);
}

void deleteDeferredDumpAction(ReportDialog* dialog, const QString& name)
{
    deleteDeferredDump(name);
    if (dialog)
        dialog->forgetUnticked(name);
    refreshDeferredDumps(dialog);
}

// Call it on the GUI thread with a live dialog. The worker gets copies of the complaint and folder
// and touches no widget; every path that returns here finishes the promise, a refused description
// included.
QFuture<void> saveReport(ReportDialog* dialog)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (!dialog->validateForm()) {
        promise->finish();
        return promise->future();
    }
    dialog->setSaving(true);
    QPointer<ReportDialog> alive(dialog);
    QPointer<QWidget> screen(dialog->screen());
    // Read now, so the choice still holds if the dialog is gone when the archive is ready.
    const bool clearAfter = dialog->clearAfter();
    const Complaint complaint {dialog->description().trimmed(), QString(), QString()};

    // The id from logError goes into the message, which ties what the user sees to its log record.
    // The promise finishes even when the dialog no longer exists.
    const auto fail = [alive, screen, promise](const ErrorInfo& error) {
        const QString id = logError(QStringLiteral("diag.report.fail"), QStringLiteral("Не удалось собрать отчёт"), error);
        if (alive) {
            if (const auto host = reportUiHost())
                host->showSnack(screen ? screen.data() : alive->parentWidget(),
                                QStringLiteral("Не удалось сформировать отчёт (") + id + QLatin1Char(')'), false);
            alive->setSaving(false);
        }
        promise->finish();
    };

    QString folder;
    // This runs on the calling thread, outside the future chain, so the onFailed handlers below
    // would not see its exception.
    try {
        folder = reportsDir();
    } catch (const std::exception& e) {
        fail(ErrorInfo(e));
        return promise->future();
    }
    QtConcurrent::run([complaint, folder] { return buildReportZip(complaint, folder); })
        .then(QCoreApplication::instance(),
              [alive, screen, clearAfter, promise](const ReportBuild& build) {
                  if (alive)
                      alive->setSavedReport(build.path);
                  // Clearing waits until the archive is built, so a failed build leaves the log
                  // untouched.
                  if (clearAfter)
                      clearLogsAfterReport(build);
                  flushLog();
                  if (alive) {
                      alive->setSaving(false);
                      alive->accept();
                      if (const auto host = reportUiHost()) {
                          const QString path = build.path;
                          host->showPersistentSnack(screen, QStringLiteral("Отчёт сохранён: ") + path,
                                                    QStringLiteral("Открыть папку"), [path] { revealInExplorer(path); });
                      }
                  }
                  promise->finish();
              })
        .onFailed(QCoreApplication::instance(), [fail](const std::exception& e) { fail(ErrorInfo(e)); })
        .onFailed(QCoreApplication::instance(), [fail] { fail(ErrorInfo::of(QStringLiteral("unknown"), QStringLiteral("unknown"))); });
    return promise->future();
}

} // namespace vantrel::diagnostics::ui
