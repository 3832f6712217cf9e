/*
 * Builds the start screen, from which a video, a saved project, a script import or the tools setup
 * is opened, and shows the work folder, the ffmpeg state and the recent projects. The constructor
 * fills the gaps in its environment, builds the widgets once and then loads the stored data; later
 * changes go through redraw, which applies the fields to the existing widgets. Opening actions run
 * through runHomeAction, which holds the busy state, opens the project page, reports failures and
 * reloads the screen at the end. The ffmpeg lines are a widget of their own that follows the tools
 * notifier without the screen's help.
 */
#include "screens/home_screen.h"

#include "screens/keys/keep_focus.h"

#include "project/async_flow.h"
#include "project/script_import.h"

#include "diagnostics/error_hooks.h"
#include "diagnostics/log.h"
#include "diagnostics/ui/diagnostics_screen.h"
#include "diagnostics/ui/report_dialog.h"
#include "foundation/choose_work_root.h"
#include "foundation/device_prefs.h"
#include "foundation/navigator.h"
#include "foundation/user_facing_error.h"
#include "media/setup/setup_screen.h"
#include "media/tools/tools_notifier.h"
#include "media/tools/tools_search.h"
#include "sources/mkv_cue_subtitles.h"
#include "ui/app_bar.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/page_column.h"
#include "ui/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantrel::screens {

namespace {

using project::Internal::Flow;

// Filled takes the primary look and text is flat with primary-coloured lettering; outlined has no
// branch of its own in actionButton and keeps the style's plain button.
enum class ButtonKind { filled, outlined, text };

QPushButton* actionButton(const QString& text, const QString& name, ButtonKind kind, ui::Icon glyph)
{
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    if (kind == ButtonKind::filled) {
        ui::setPrimaryLook(b);
    } else if (kind == ButtonKind::text) {
        QPalette palette = b->palette();
        // Only the enabled groups: a disabled button keeps the style's faint look.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::ButtonText, ui::colors().primary);
        b->setPalette(palette);
    }
    b->setFlat(kind == ButtonKind::text);
    // The glyph is coloured to match its background: onPrimary on the filled button, primary on
    // the two others.
    b->setIcon(ui::icon(glyph, kind == ButtonKind::filled ? ui::colors().onPrimary : ui::colors().primary));
    b->setMinimumHeight(36);
    return b;
}

// The pixmap is rendered for the label's device pixel ratio, while the fixed size stays in logical
// pixels: at a ratio of 2 a 20 px icon still takes 20 px in the row.
QLabel* iconLabel(ui::Icon glyph, int size = 20)
{
    auto* l = new QLabel;
    l->setPixmap(ui::pixmap(glyph, size, ui::colors().onSurfaceVariant, l->devicePixelRatioF()));
    l->setFixedSize(size, size);
    return l;
}

// One recent project: a history icon, the file name without its extension and the folder under it.
QPushButton* recentEntry(const QString& projectFile)
{
    const QFileInfo info(projectFile);
    auto* entry = new QPushButton;
    entry->setObjectName(QStringLiteral("recent"));
    // The path travels with the button, so that rebuildRecent can tell which project had the focus
    // before the old entries are deleted.
    entry->setProperty("projectFile", projectFile);
    entry->setFlat(true);
    entry->setCursor(Qt::PointingHandCursor);
    entry->setToolTip(QDir::toNativeSeparators(projectFile));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(ui::spacing::s, ui::spacing::xs, ui::spacing::s, ui::spacing::xs);
    row->setSpacing(ui::spacing::m);
    auto* glyph = iconLabel(ui::Icon::History);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    // Only the last suffix is dropped: "talk.v2.json" is shown as "talk.v2".
    auto* title = ui::label(info.completeBaseName(), ui::TextRole::Body);
    title->setObjectName(QStringLiteral("recentTitle"));
    auto* folder = ui::label(QDir::toNativeSeparators(info.absolutePath()), ui::TextRole::Small);
    folder->setObjectName(QStringLiteral("recentFolder"));
    ui::setTextColor(folder, ui::colors().onSurfaceVariant);
    for (QLabel* l : {title, folder}) {
        l->setWordWrap(false);
        // The labels lie on top of the button; letting the mouse through makes hover and clicks on
        // the text reach the button itself.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(l);
    }
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addLayout(texts, 1);
    // A push button takes its size hint from its own text and icon, both empty here, not from a
    // layout put inside it. Without this minimum the two lines of text would be squeezed.
    entry->setMinimumHeight(row->sizeHint().height());
    return entry;
}

} // namespace

// Without a notifier the shared one is used. The redraw at the end shows a value that was there
// before the connection, for which no change signal would come.
FfmpegStatus::FfmpegStatus(media::ToolsNotifier* notifier, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier ? notifier : &media::toolsNotifier())
{
    setObjectName(QStringLiteral("FfmpegStatus"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::xs);
    m_first = ui::selectableLabel({}, ui::TextRole::Body);
    m_second = ui::selectableLabel({}, ui::TextRole::Body);
    column->addWidget(m_first);
    column->addWidget(m_second);
    connect(m_notifier, &media::ToolsNotifier::changed, this, &FfmpegStatus::redraw);
    redraw();
}

QStringList FfmpegStatus::lines() const
{
    QStringList out {m_first->text()};
    // isHidden tells whether the line was hidden on purpose; isVisible would also be false while
    // the screen itself has not been shown yet.
    if (!m_second->isHidden())
        out << m_second->text();
    return out;
}

// Three states: no value yet means the search is still going on, a failed lookup shows its message
// in the error colour, and a found one fills both lines. The colour and the second line's
// visibility are set before the early returns, so nothing is left over from the previous state.
void FfmpegStatus::redraw()
{
    const std::optional<media::ToolsLookup>& value = m_notifier->value();
    m_error = value && !value->isFound();
    ui::setTextColor(m_first, m_error ? ui::colors().error : ui::colors().onSurface);
    m_second->setHidden(!value || !value->isFound());
    if (!value) {
        m_first->setText(QStringLiteral("Ищу ffmpeg…"));
        return;
    }
    if (const media::ToolsNotFound* missing = value->notFound()) {
        m_first->setText(missing->message);
        return;
    }
    const media::MediaTools& tools = *value->found();
    QString version = tools.version;
    const QString prefix = QStringLiteral("ffmpeg version ");
    // The label already says ffmpeg, so the prefix is cut: "ffmpeg version 7.0" becomes "ffmpeg:
    // 7.0". A text without the prefix is shown unchanged.
    if (const qsizetype at = version.indexOf(prefix); at >= 0)
        version.remove(at, prefix.size());
    m_first->setText(QStringLiteral("ffmpeg: ") + version);
    QString encoder = QStringLiteral("нет — только быстрая нарезка по ключевым кадрам");
    if (const std::optional<QString> name = tools.h264Encoder()) {
        encoder = *name;
        // An H.264 encoder was found, but when libx264 is not among the encoders the name gets a
        // note that quality may be lower.
        if (!tools.encoders.contains(QStringLiteral("libx264")))
            encoder += QStringLiteral(" (запасной: качество может быть ниже, лучше полная сборка ffmpeg)");
    }
    m_second->setText(QStringLiteral("Кодировщик H.264: ") + encoder);
}

// The defaults come first because build hands the notifier to the ffmpeg lines. The search for
// tools starts last, and only when the notifier has no value, so opening the screen again does not
// repeat a finished search.
HomeScreen::HomeScreen(HomeEnv env) : ui::Page(QStringLiteral("ВЕСК.Вантрел")), m_env(std::move(env))
{
    setObjectName(QStringLiteral("HomeScreen"));
    if (!m_env.notifier)
        m_env.notifier = &media::toolsNotifier();
    if (!m_env.openSetup)
        m_env.openSetup = [](QWidget* caller) { return media::openSetupScreen(caller); };
    if (!m_env.findTools)
        m_env.findTools = [] { media::findMediaTools(); };
    if (!m_env.recordError)
        m_env.recordError = [] {
            // Reads the exception being handled at this moment, so recordError has to be called
            // from inside a catch block.
            diagnostics::onZoneError(diagnostics::ErrorInfo::fromCurrentException(), diagnostics::currentStackTrace());
        };
    build();
    reloadHome();
    if (!m_env.notifier->value())
        m_env.findTools();
}

void HomeScreen::build()
{
    // Always enabled: a busy screen is when a report is most wanted.
    QToolButton* diagnosticsButton =
        ui::iconButton(ui::Icon::Tune, QStringLiteral("Настройки диагностики"), QStringLiteral("openDiagnostics"));
    connect(diagnosticsButton, &QToolButton::clicked, this, [this] { diagnostics::ui::openDiagnosticsScreen(this); });
    appBar()->addAction(diagnosticsButton);
    QToolButton* reportButton =
        ui::iconButton(ui::Icon::Report, QStringLiteral("Отчёт для разработчика"), QStringLiteral("openReport"));
    connect(reportButton, &QToolButton::clicked, this, [this] { diagnostics::ui::openReportDialog(this); });
    appBar()->addAction(reportButton);

    auto* page = new ui::PageColumn(640);
    QVBoxLayout* column = page->layout();
    column->setSpacing(ui::spacing::l);

    auto* subtitle = ui::label(QStringLiteral("Нарезка видео по фразам для ВЕСК"), ui::TextRole::Headline);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    column->addWidget(subtitle);

    auto* buttons = new QWidget;
    auto* flow = new ui::FlowLayout(buttons, ui::spacing::s, ui::spacing::s);
    flow->setContentsMargins(0, 0, 0, 0);
    struct Row {
        const char* text;
        const char* name;
        ButtonKind kind;
        ui::Icon glyph;
    };
    // The order matters: the connections below pick the buttons by position in m_actions, and
    // showEvent gives the first focus to index 0.
    const Row rows[] = {
        {"Открыть видео…", "openVideo", ButtonKind::filled, ui::Icon::Film},
        {"Открыть проект…", "openProject", ButtonKind::outlined, ui::Icon::FolderOpen},
        {"Перенести проект скрипта…", "importScript", ButtonKind::outlined, ui::Icon::MoveFile},
        {"Подготовка: ffmpeg и модель…", "openSetup", ButtonKind::text, ui::Icon::Tools},
    };
    for (const Row& row : rows) {
        QPushButton* b = actionButton(QString::fromUtf8(row.text), QLatin1String(row.name), row.kind, row.glyph);
        flow->addWidget(b);
        m_actions << b;
    }
    connect(m_actions[0], &QPushButton::clicked, this, [this] { openVideo(); });
    connect(m_actions[1], &QPushButton::clicked, this, [this] { openProjectFile(); });
    connect(m_actions[2], &QPushButton::clicked, this, [this] { importScript(); });
    connect(m_actions[3], &QPushButton::clicked, this, [this] { openSetup(); });
    column->addWidget(buttons);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("busy"));
    // An empty range makes the bar run without a percentage, since the length of an action is not
    // known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_progress->hide();
    column->addWidget(m_progress);

    auto* work = new QWidget;
    auto* workRow = new QHBoxLayout(work);
    workRow->setContentsMargins(0, 0, 0, 0);
    workRow->setSpacing(ui::spacing::s);
    workRow->addWidget(iconLabel(ui::Icon::Folder), 0, Qt::AlignVCenter);
    m_workLine = ui::selectableLabel({}, ui::TextRole::Body);
    m_workLine->setObjectName(QStringLiteral("workRoot"));
    workRow->addWidget(m_workLine, 1);
    m_workButton = actionButton({}, QStringLiteral("chooseWorkRoot"), ButtonKind::text, ui::Icon::Folder);
    // actionButton always sets an icon; it is removed here because the row already begins with a
    // folder. The text is left to redraw, as it depends on whether a folder is chosen.
    m_workButton->setIcon({});
    connect(m_workButton, &QPushButton::clicked, this, [this] { chooseWorkFolder(); });
    workRow->addWidget(m_workButton, 0, Qt::AlignVCenter);
    column->addWidget(work);

    column->addWidget(new FfmpegStatus(m_env.notifier));

    m_recentBox = new QWidget;
    m_recentBox->setObjectName(QStringLiteral("recentProjects"));
    auto* recent = new QVBoxLayout(m_recentBox);
    recent->setContentsMargins(0, ui::spacing::s, 0, 0);
    recent->setSpacing(ui::spacing::xs);
    recent->addWidget(ui::label(QStringLiteral("Недавние проекты"), ui::TextRole::Title));
    m_recentList = new QVBoxLayout;
    m_recentList->setSpacing(0);
    recent->addLayout(m_recentList);
    // Starts hidden because redraw skips rebuildRecent while the list equals the one shown, so an
    // empty list would never get the box hidden there.
    m_recentBox->hide();
    column->addWidget(m_recentBox);

    setBody(page);
}

// Run at the start and again after an action, the setup or a folder choice, as each of them may
// have changed what is stored.
void HomeScreen::reloadHome()
{
    // Both reads are quick local file reads.
    m_recent = foundation::readRecentProjects();
    m_workRoot = foundation::readWorkRoot();
    redraw();
}

void HomeScreen::setBusy(bool busy)
{
    m_busy = busy;
    redraw();
}

void HomeScreen::showEvent(QShowEvent* event)
{
    ui::Page::showEvent(event);
    if (m_shownOnce)
        return;
    // Set even when the screen is busy, so the first focus is not tried again; on later shows the
    // focus stays where the user left it.
    m_shownOnce = true;
    // Before the window is activated, which would give the focus to the first control in the
    // Tab order (the app bar's icon), where Enter opens the diagnostics.
    if (!m_busy)
        m_actions[0]->setFocus(Qt::OtherFocusReason);
}

void HomeScreen::redraw()
{
    // A control disabled while busy leaves the focus with the screen and takes it back after:
    // it never falls onto the app bar's icons, which Enter would work.
    for (QPushButton* b : std::as_const(m_actions))
        setEnabledKeepingFocus(b, !m_busy, this);
    m_progress->setVisible(m_busy);
    m_workLine->setText(m_workRoot ? QStringLiteral("Рабочий каталог: ") + QDir::toNativeSeparators(*m_workRoot)
                                   : QStringLiteral("Рабочий каталог не выбран — спрошу при первом видео"));
    m_workButton->setText(m_workRoot ? QStringLiteral("Изменить…") : QStringLiteral("Выбрать…"));
    setEnabledKeepingFocus(m_workButton, !m_busy, this);
    // Rebuilding only on a difference keeps the entries and their focus through plain busy
    // changes.
    if (m_shownRecent != m_recent)
        rebuildRecent();
    // Comes after the rebuild, so that entries just created also get the current busy state.
    for (QPushButton* entry : m_recentBox->findChildren<QPushButton*>(QStringLiteral("recent")))
        setEnabledKeepingFocus(entry, !m_busy, this);
}

void HomeScreen::rebuildRecent()
{
    // The entry that has the focus hands it to the new entry of the same project.
    std::optional<QString> focused;
    // The window's own focus widget is known even while another window is active. It is read
    // before the loop because deleting the focused entry would move the focus away.
    QWidget* focus = window()->focusWidget();
    while (QLayoutItem* item = m_recentList->takeAt(0)) {
        if (QWidget* entry = item->widget(); entry && entry == focus)
            focused = entry->property("projectFile").toString();
        // A layout item does not own its widget, so both are deleted.
        delete item->widget();
        delete item;
    }
    for (const QString& file : std::as_const(m_recent)) {
        QPushButton* entry = recentEntry(file);
        connect(entry, &QPushButton::clicked, this, [this, file] { openRecent(file); });
        m_recentList->addWidget(entry);
        if (focused == file)
            entry->setFocus(Qt::OtherFocusReason);
    }
    m_recentBox->setVisible(!m_recent.isEmpty());
    // Remembers what the entries now stand for; redraw compares against it.
    m_shownRecent = m_recent;
}

// Runs the action and opens its project. The future gives false only after an error; a cancelled
// action or one without a project counts as true.
QFuture<bool> HomeScreen::runHomeAction(Action action, const QString& failureTitle)
{
    // One action at a time: a call made while another runs does not start its action and gets a
    // future already finished with true.
    if (m_busy) {
        QPromise<bool> done;
        done.start();
        done.addResult(true);
        done.finish();
        return done.future();
    }
    setBusy(true);
    // The coroutine keeps its own copies: the screen may go away while it waits.
    return [](QPointer<HomeScreen> self, Action action, HomeEnv env, QString title) -> Flow<bool> {
        bool clean = true;
        QString failure; // told once the handler has left: no co_await inside a catch
        // The inner try absorbs a cancellation, so clean stays true and no message is shown; real
        // errors pass to the outer handlers. Either way control reaches the end, where the busy
        // state is lifted.
        try {
            try {
                std::optional<project::OpenedProject> opened = co_await action();
                // self is tested again after each wait, because the screen may have been destroyed
                // meanwhile. Without a project or a page factory both steps are skipped.
                if (opened && self && env.projectPage) {
                    const QFuture<media::MediaProbe> naming =
                        sources::nameMatroskaTextTracks(opened->document->project().video().path, opened->probe);
                    // The probe is replaced before the project is moved into the page, so the page
                    // receives the result of the naming step.
                    opened->probe = co_await naming;
                }
                if (opened && self && env.projectPage) {
                    // The factory may return null, and then nothing is pushed. Otherwise the
                    // screen stays busy until the future of pushPage finishes.
                    if (QWidget* page = env.projectPage(std::move(*opened)))
                        co_await foundation::pushPage(self, page);
                }
            } catch (const project::Internal::FutureCancelled&) {
                // Ended without a result: as if nothing was opened.
            }
        } catch (const foundation::UserFacingError& e) {
            clean = false;
            failure = e.message();
            diagnostics::logWarn(QStringLiteral("ui.home"), QStringLiteral("Действие не удалось"), {{"error", failure}});
        } catch (...) {
            clean = false;
            // Called here and not after the handlers: the default recordError needs the exception
            // still in flight.
            env.recordError();
            // The exception's own text may be English or mean nothing to the user: it is in the log.
            failure = QStringLiteral("Случилась непредвиденная ошибка, подробности записаны в журнал. Попробуйте ещё "
                                     "раз; если не выйдет, отправьте отчёт для разработчика (кнопка вверху справа).");
        }
        // The screen is still busy while the message is up, so no second action can start behind
        // it.
        if (self && !failure.isEmpty() && env.open.prompts) {
            const QFuture<void> told = project::Internal::showMessage(*env.open.prompts, self, title, failure);
            co_await told;
        }
        if (self) {
            self->setBusy(false);
            self->reloadHome();
        }
        co_return clean;
    }(QPointer<HomeScreen>(this), std::move(action), m_env, failureTitle);
}

QFuture<bool> HomeScreen::openVideo()
{
    return runHomeAction([this, env = m_env.open] { return project::pickVideoAndOpen(this, env); },
                         QStringLiteral("Видео не открылось"));
}

QFuture<bool> HomeScreen::openProjectFile()
{
    return runHomeAction([this, env = m_env.open] { return project::pickAndOpenProject(this, env); },
                         QStringLiteral("Проект не открылся"));
}

QFuture<bool> HomeScreen::importScript()
{
    return runHomeAction([this, env = m_env.open] { return project::importScriptProject(this, env); },
                         QStringLiteral("Проект скрипта не перенесён"));
}

// The action takes its own copy of the path: the reference may lead into the click handler of an
// entry that a rebuild deletes.
QFuture<bool> HomeScreen::openRecent(const QString& projectFile)
{
    return runHomeAction([this, env = m_env.open, projectFile] { return project::openProject(this, projectFile, env); },
                         QStringLiteral("Проект не открылся"));
}

// Does not go through runHomeAction, so the buttons stay enabled. With the screen as context, the
// continuation runs in its thread and is dropped if the screen is destroyed first.
QFuture<void> HomeScreen::openSetup()
{
    return m_env.openSetup(this).then(this, [this] { reloadHome(); });
}

// The returned folder is ignored: reloadHome reads the stored one again, which also covers a
// dialog closed without a choice.
QFuture<void> HomeScreen::chooseWorkFolder()
{
    return foundation::chooseWorkRoot(this, false, m_env.open.prompts->workRootDialogs())
        .then(this, [this](const std::optional<QString>&) { reloadHome(); });
}

} // namespace vantrel::screens
