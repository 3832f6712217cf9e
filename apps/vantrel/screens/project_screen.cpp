/*
 * Builds and runs the page of one opened project. The constructor fills in missing environment
 * entries, initialise creates the controllers and opens the player, buildLayout puts the panels
 * over them, and the first redraw hands the panels their state. Later changes return to redraw,
 * which derives the title, banner, peaks cache and live phrases anew from the document and the
 * runner. The panels hold plain references to the controllers, so controllers are created before
 * them and destroyed after them. Closing the page runs dispose, after which callbacks that arrive
 * late find isShown false and do nothing.
 */
#include "screens/project_screen.h"

#include "screens/clips/clips_panel.h"
#include "screens/phrases/phrase_list_view.h"
#include "screens/phrases/phrase_panel.h"
#include "screens/phrases/session_player.h"
#include "screens/player/player_panel.h"
#include "screens/save_status.h"
#include "screens/slow_read_banner.h"
#include "screens/source/source_panel.h"
#include "screens/split_pane.h"
#include "screens/waveform/waveform_panel.h"

#include "diagnostics/ui/report_dialog.h"
#include "foundation/current_open_project.h"
#include "foundation/device_prefs.h"
#include "foundation/messages.h"
#include "foundation/unsaved_leave.h"
#include "media/peaks/peaks_cache.h"
#include "media/player/player_session.h"
#include "media/tools/tools_notifier.h"
#include "output/cut_args.h"
#include "output/output_controller.h"
#include "project/editor_controller.h"
#include "project/phrases_from_words.h"
#include "sources/transcription_runner.h"
#include "ui/app_bar.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractSpinBox>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vantrel::screens {

namespace {

// The right pane: the player in a box sized from the pane's width, a divider, the source panel.
class RightPane : public QWidget
{
public:
    // There is no layout here: the three widgets become children and resizeEvent places them.
    RightPane(QWidget* player, QWidget* source)
        : m_player(player), m_line(ui::divider(Qt::Horizontal)), m_source(source)
    {
        for (QWidget* w : {m_player, static_cast<QWidget*>(m_line), m_source})
            w->setParent(this);
    }

    // The height is the player's floor of 160, the divider's 1 and the source panel's own minimum.
    // A widget without a layout reports -1 as its hint, so a negative height counts as 0.
    QSize minimumSizeHint() const override
    {
        const QSize player = m_player->minimumSizeHint().expandedTo(m_player->minimumSize());
        const QSize source = m_source->minimumSizeHint().expandedTo(m_source->minimumSize());
        return QSize(std::max(player.width(), source.width()), 160 + 1 + std::max(0, source.height()));
    }

    // A 16:9 picture plus 96 for the controls, at most 60% of the pane and at least 160. A width
    // of 640 wants 456: a height of 900 allows it, a height of 600 cuts it to 360. The inner max
    // keeps the upper bound from falling below 160 in a low pane, which std::clamp does not
    // permit.
    static int playerHeight(int width, int height)
    {
        const double wanted = width * 9.0 / 16.0 + 96.0;
        return int(std::clamp(wanted, 160.0, std::max(160.0, 0.6 * height)));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        const int w = event->size().width();
        const int h = event->size().height();
        const int top = playerHeight(w, h);
        m_player->setGeometry(0, 0, w, top);
        m_line->setGeometry(0, top, w, 1);
        // The source panel takes what is left, and never a negative height.
        m_source->setGeometry(0, top + 1, w, std::max(0, h - top - 1));
    }

private:
    QWidget* m_player;
    QFrame* m_line;
    QWidget* m_source;
};

// A control that takes typed text (a field that is not read-only).
bool typesText(const QWidget* widget)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget))
        return !text->isReadOnly();
    // A spin box is the focus widget itself, not the line edit inside it, so the checks above miss
    // it.
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

} // namespace

// The screen's project as the shutdown sees it.
class ProjectScreen::ScreenProject : public foundation::OpenProject
{
public:
    explicit ScreenProject(std::shared_ptr<project::ProjectDocument> document) : m_document(std::move(document)) {}
    // Called after the project is published; until then stopWorkers finds no runner and returns a
    // finished future.
    void setRunner(sources::TranscriptionRunner* runner) { m_runner = runner; }
    QFuture<void> saveNow() override { return m_document->saveNow(); }
    // The returned future finishes when the worker has ended, not when it was asked to stop. The
    // connection is made before stop(), so an end reported from within that call is not missed. If
    // the runner is destroyed first, the connection releases the promise, whose destructor cancels
    // and finishes the future, so nobody waits forever.
    QFuture<void> stopWorkers() override
    {
        if (!m_runner || !m_runner->workerActive())
            return QtFuture::makeReadyFuture();
        auto ended = std::make_shared<QPromise<void>>();
        ended->start();
        QObject::connect(m_runner, &sources::TranscriptionRunner::workerEnded, m_runner, [ended] { ended->finish(); },
                         Qt::SingleShotConnection);
        // A run already stopping has been told; one that failed stopped its worker itself.
        m_runner->stop();
        return ended->future();
    }

private:
    std::shared_ptr<project::ProjectDocument> m_document;
    QPointer<sources::TranscriptionRunner> m_runner;
};

ProjectScreen::ProjectScreen(project::OpenedProject opened, ProjectScreenEnv env)
    : ui::Page(QString()), m_opened(std::move(opened)), m_env(std::move(env))
{
    setObjectName(QStringLiteral("ProjectScreen"));
    // A caller can pass empty members explicitly, so each is checked here before initialise uses
    // it.
    if (!m_env.scheduler)
        m_env.scheduler = project::Scheduler::system();
    if (!m_env.checkReadSpeed)
        m_env.checkReadSpeed = media::checkVideoReadSpeed;
    if (!m_env.tools)
        m_env.tools = [] { return media::currentMediaTools(); };
    if (!m_env.recognizer)
        m_env.recognizer = sources::speechRecognizerLauncher();
    m_player = m_env.makePlayer ? m_env.makePlayer() : std::make_unique<media::PlayerSession>();
    // The order is fixed: buildLayout dereferences the editor, runner and player made by
    // initialise, and redraw dereferences the panels made by buildLayout.
    initialise();
    buildLayout();
    connect(this, &ui::Page::closed, this, &ProjectScreen::dispose);
    // The back arrow leaves once the project is saved, or once the user agreed to drop what did
    // not save; the page stack closes the page only then.
    disconnect(appBar(), &ui::AppBar::backClicked, this, &ui::Page::backRequested);
    connect(appBar(), &ui::AppBar::backClicked, this, &ProjectScreen::leave);
    redraw();
}

// Child widgets would otherwise be deleted by the QWidget base, after the members of this class
// and so after the controllers the panels refer to. The explicit deletes turn that order round.
ProjectScreen::~ProjectScreen()
{
    // The panels hold the controllers: they go first.
    delete m_split;
    delete m_banner;
    if (m_published)
        foundation::clearCurrentOpenProject(m_published.get());
}

// Measures a throwaway page. An empty widget of the same fixed height stands for the waveform,
// which needs an editor and a player. A change to the left column in buildLayout has to be
// repeated here, or the window's floor no longer fits the real screen.
QSize ProjectScreen::leastSize()
{
    auto* left = new QWidget;
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* waveform = new QWidget;
    waveform->setFixedHeight(WaveformPanel::kHeight);
    column->addWidget(waveform);
    column->addWidget(ui::divider(Qt::Horizontal));
    column->addWidget(new PhrasePanel(PhrasePanelInputs{}), 1);
    SplitPaneParams params;
    params.minFirst = kLeftMin;
    params.minSecond = kRightMin;
    params.dividerWidth = kDividerWidth;
    ui::Page page {QString()};
    page.setBody(new SplitPane(left, new QWidget, params));
    return page.minimumSizeHint();
}

// Each step relies on earlier ones: the output controller is built over the editor, and the
// published project receives the runner once it exists.
void ProjectScreen::initialise()
{
    project::ProjectDocument* doc = m_opened.document.get();
    m_published = std::make_shared<ScreenProject>(m_opened.document);
    foundation::setCurrentOpenProject(m_published);

    // The controllers keep copies of this callback; the guarded pointer turns a call made after
    // the document is gone into nothing.
    const QPointer<project::ProjectDocument> saver(doc);
    auto scheduleSave = [saver] {
        if (saver)
            saver->scheduleSave();
    };
    m_editor = std::make_unique<project::EditorController>(doc->project(), scheduleSave, m_env.scheduler);
    // The cut source is passed as a function, so each call sees the current audio track and not
    // the one at opening.
    m_output = std::make_unique<output::OutputController>(output::OutputEditor::of(*m_editor), scheduleSave,
                                                          [this] { return cutSource(); }, projectFolder(),
                                                          m_env.scheduler);

    m_runner = std::make_unique<sources::TranscriptionRunner>(project::WordsLocation::of(projectFolder(), videoPath()),
                                                              m_opened.probe.duration, m_env.recognizer,
                                                              m_env.scheduler);
    // Finished recognition replaces the phrases through the editor; offerUndo then moves the focus
    // so that Ctrl+Z reaches them.
    m_runner->setOnFinished([this](const project::RecognizedWords& words) {
        project::applyRecognizedWords({*m_editor, document(), *this}, words);
        offerUndo();
    });
    // The connection is kept so that dispose can cut it before it disposes the runner.
    m_runnerListener = connect(m_runner.get(), &sources::TranscriptionRunner::changed, this, [this] { redraw(); });
    m_published->setRunner(m_runner.get());

    connect(m_player.get(), &media::PlayerSession::noAudioDevice, this,
            [this] { showSnack(QStringLiteral("Нет устройства вывода звука — видео идёт без звука.")); });
    const auto& video = m_opened.probe.video;
    // A video ordinal is passed only when above 0: ordinal 2 is passed on, while 0 or no video
    // gives an empty optional.
    m_player->open(videoPath(), audioOrdinal(), video.has_value(),
                   video && video->ordinal > 0 ? std::optional<int>(video->ordinal) : std::nullopt,
                   m_opened.probe.duration, m_opened.probe.startTime);

    // The check waits kReadSpeedDelay, 2 s after the player was told to open the video.
    m_readSpeedTimer = m_env.scheduler->callLater(kReadSpeedDelay, [this] { startReadSpeedCheck(); });
}

void ProjectScreen::startReadSpeedCheck()
{
    m_readSpeedTimer.reset();
    // The result can arrive after the page closed, hence the isShown test. Storing it is enough:
    // redraw creates the banner.
    m_env.checkReadSpeed(this, videoPath(), m_opened.probe.duration, [this](const media::ReadSpeed& speed) {
        if (!isShown())
            return;
        m_slowRead = speed;
        redraw();
    });
}

void ProjectScreen::buildLayout()
{
    auto* status = new SaveStatus(document());
    appBar()->setSubtitleWidget(status);

    const QString folder = projectFolder();
    QToolButton* folderButton = ui::iconButton(ui::Icon::Folder,
        QStringLiteral("Папка проекта: ") + QDir::toNativeSeparators(folder), QStringLiteral("projectFolder"));
    connect(folderButton, &QToolButton::clicked, this, [this, folder] { foundation::openFolderInExplorer(folder, this); });
    appBar()->addAction(folderButton);
    QToolButton* report = ui::iconButton(ui::Icon::Report, QStringLiteral("Отчёт для разработчика"),
                                         QStringLiteral("report"));
    connect(report, &QToolButton::clicked, this, [this] { diagnostics::ui::openReportDialog(this); });
    appBar()->addAction(report);

    auto* body = new QWidget;
    // Kept as a member because redraw inserts the slow-read banner above the split at index 0.
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* left = new QWidget;
    left->setObjectName(QStringLiteral("leftPane"));
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    // The waveform starts without a peaks cache; the first redraw supplies it.
    m_waveform = new WaveformPanel(*m_editor, *m_player, nullptr, m_opened.probe.duration);
    m_waveform->setFixedHeight(WaveformPanel::kHeight);
    leftColumn->addWidget(m_waveform);
    leftColumn->addWidget(ui::divider(Qt::Horizontal));
    // The phrase panel gets a raw pointer to this adapter, so the screen owns it and frees it
    // after the panel.
    m_phrasePlayer = std::make_unique<SessionPlayer>(m_player.get());
    PhrasePanelInputs inputs;
    inputs.editor = m_editor.get();
    inputs.player = m_phrasePlayer.get();
    inputs.output = m_output.get();
    inputs.frameStep = frameStep();
    const QPointer<project::ProjectDocument> saver(m_opened.document.get());
    inputs.scheduleSave = [saver] {
        if (saver)
            saver->scheduleSave();
    };
    m_phrases = new PhrasePanel(inputs);
    leftColumn->addWidget(m_phrases, 1);
    // Focus moves in the live list without a redraw, so the waveform follows this signal directly.
    connect(m_phrases->list(), &PhraseListView::liveFocusChanged, this, &ProjectScreen::showLiveOnWaveform);

    SplitPaneParams params;
    // The preference is a quick local read.
    params.ratio = foundation::readSplitRatio().value_or(foundation::kDefaultSplitRatio);
    params.minFirst = kLeftMin;
    params.minSecond = kRightMin;
    params.dividerWidth = kDividerWidth;
    // The ratio is stored as a device preference, not in the project, so moving the divider
    // schedules no project save.
    params.onRatioChanged = [](double ratio) { foundation::saveSplitRatio(ratio); };
    m_split = new SplitPane(left, buildRightPane(), params);
    m_column->addWidget(m_split, 1);
    setBody(body);
}

// The text panel is nested in the source panel, and RightPane becomes the parent of both halves.
QWidget* ProjectScreen::buildRightPane()
{
    auto* playerBox = new PlayerPanel(*m_player);
    playerBox->setFocusPolicy(Qt::NoFocus);
    // The panel only delivers drafts; replacing the phrases happens here, followed by the same
    // offerUndo as after recognition.
    auto* texts = new TextSourcePanel(
        m_opened, *m_runner, *m_player, *m_editor,
        [this](const project::PhraseDrafts& drafts, const project::TextSource& source) {
            project::replacePhrases({*m_editor, document(), *this}, drafts, source);
            offerUndo();
        },
        [this] { sourceSettingsChanged(); }, m_env.textSource);
    // What the user needs while recognition runs is the live list; Space on "Подробнее" or
    // "Остановить" is not.
    connect(texts, &TextSourcePanel::focusLeft, this, [this] {
        if (isShown())
            m_phrases->focusShownList();
    });
    m_source = new SourcePanel(
        document().project(), m_opened.probe, m_opened.sidecars, [this](int ordinal) { audioTrackChanged(ordinal); },
        [this] { sourceSettingsChanged(); }, texts);
    auto* right = new RightPane(playerBox, m_source);
    right->setObjectName(QStringLiteral("rightPane"));
    return right;
}

// Can be called at any time after the layout exists, and repeated calls settle on the same state.
// After dispose it returns at once, since the controllers are shut by then.
void ProjectScreen::redraw()
{
    if (m_disposed)
        return;
    setWindowTitle(QFileInfo(videoPath()).fileName());
    appBar()->setTitle(QFileInfo(videoPath()).fileName());

    if (m_slowRead && !m_banner) {
        // Dismissing the banner clears m_slowRead and redraws, which leads to the removal branch
        // below.
        m_banner = new SlowReadBanner(*m_slowRead, [this] {
            m_slowRead.reset();
            redraw();
        });
        m_column->insertWidget(0, m_banner);
    } else if (!m_slowRead && m_banner) {
        // Called from the banner's own button: it goes once the click is over.
        m_banner->hide();
        m_banner->deleteLater();
        m_banner = nullptr;
    }

    // Both panels must receive the new pointer within this redraw: choosePeaksCache may have
    // scheduled the previous cache for deletion on the next turn of the event loop.
    m_shownCache = choosePeaksCache();
    m_waveform->setPeaksCache(m_shownCache);
    m_phrases->setPeaks(m_shownCache);

    const project::TextSource& source = document().project().textSource();
    m_phrases->setLivePhrases(project::livePhrasesFromWords(m_runner->phase(), m_runner->words(), source));
    // Reads the live phrases back from the list, so it has to follow setLivePhrases.
    showLiveOnWaveform();
    m_source->refresh();
    // The audio track and the video are inputs of every cut state.
    m_phrases->clipsPanel()->refresh();
}

void ProjectScreen::showLiveOnWaveform()
{
    // The waveform shows what the list shows: while the read-only live list is up, its phrase.
    const PhraseListView* list = m_phrases->list();
    m_waveform->setLive(list->livePhrases(), list->liveFocusedId());
}

// Keeps one cache per audio track. While the ordinal stays 1 each redraw gets the same object; a
// change to 2 retires it and makes a new one. With no tools or no audio track the panels get null,
// though m_cache keeps its object for a later return to that track.
media::PeaksCache* ProjectScreen::choosePeaksCache()
{
    const std::optional<media::MediaTools> tools = m_env.tools();
    const std::optional<int> ordinal = audioOrdinal();
    if (!tools || !ordinal)
        return nullptr; // a cache made earlier stays, unused
    if (m_cache && m_cache->audioOrdinal() == *ordinal)
        return m_cache.get();
    if (m_cache) {
        // No panel of this redraw holds it any more; it is released after the frame.
        media::PeaksCache* old = m_cache.release();
        // The old cache is still held by the panels at this point, so it is disposed of only when
        // control is back in the event loop.
        QTimer::singleShot(0, old, [old] {
            old->dispose();
            old->deleteLater();
        });
    }
    m_cache = std::make_unique<media::PeaksCache>(*ordinal, *tools, videoPath(), projectFolder());
    return m_cache.get();
}

void ProjectScreen::offerUndo()
{
    if (!isShown())
        return;
    // What is being typed into a field stays there; anywhere else (the button that started the
    // action, or wherever Qt moved the focus from it) the next Ctrl+Z goes to the phrases.
    QWidget* focus = window()->focusWidget();
    // The window's focusWidget names the field even while the window is inactive. Fields outside
    // this screen do not count.
    if (focus && isAncestorOf(focus) && typesText(focus))
        return;
    m_phrases->focusShownList();
}

void ProjectScreen::showSnack(const QString& text)
{
    foundation::showSnack(this, text);
}

// Saving is only scheduled, while the redraw is immediate, so the panels do not wait for the
// write.
void ProjectScreen::sourceSettingsChanged()
{
    document().scheduleSave();
    redraw();
}

// Only the player switches here; the peaks cache follows the document's track at the next redraw.
void ProjectScreen::audioTrackChanged(int ordinal)
{
    m_player->setAudioOrdinal(ordinal);
}

// m_leaving stays set while the save runs and while the question is open, so a second click on the
// arrow starts neither again.
void ProjectScreen::leave()
{
    if (m_disposed || m_leaving)
        return;
    m_leaving = true;
    QFuture<void> saving;
    try {
        saving = document().saveNow();
    } catch (...) {
        // A save that throws at once becomes a failed future, so both kinds of failure reach the
        // same question below.
        saving = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    foundation::afterSave(this, saving, foundation::kLeaveSaveLimit, [this](const foundation::SaveOutcome& saved) {
        if (!saved.failure) {
            m_leaving = false;
            // The page may have been closed some other way during the save, in which case it must
            // not ask to go back again.
            if (!m_disposed)
                emit backRequested();
            return;
        }
        foundation::askLeaveUnsaved(window(), *saved.failure, foundation::Leaving::project)
            .then(this, [this](bool close) {
                m_leaving = false;
                // "Вернуться" keeps the screen and its edits, which the next save writes.
                if (close && !m_disposed)
                    emit backRequested();
            });
    });
}

// Shuts the controllers but does not free them, because the panels still refer to them until the
// destructor runs. m_disposed is set first, so whatever the calls below trigger finds redraw and
// offerUndo inactive, and a second call returns at once.
void ProjectScreen::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_readSpeedTimer.reset();
    foundation::clearCurrentOpenProject(m_published.get());
    // Cut before the runner is disposed, so its last changes no longer reach this screen.
    disconnect(m_runnerListener);
    m_runner->dispose();
    m_output->dispose();
    m_editor->dispose();
    if (m_cache)
        m_cache->dispose();
    // The write lands after the screen is gone; the document logs a failure itself.
    document().saveNow();
    m_player->dispose();
}

QString ProjectScreen::projectFolder() const
{
    return document().projectFolder();
}

QString ProjectScreen::videoPath() const
{
    return document().project().video().path;
}

std::optional<int> ProjectScreen::audioOrdinal() const
{
    if (const auto& audio = document().project().audio())
        return audio->ordinal;
    return std::nullopt;
}

// The length of one frame in seconds: 50 fps gives 0.02. Without a video or a positive rate it is
// 0.04, one frame at 25 fps, which also avoids a division by zero.
double ProjectScreen::frameStep() const
{
    if (const auto& video = m_opened.probe.video; video && video->fps && *video->fps > 0)
        return 1.0 / *video->fps;
    return 0.04;
}

output::CutSource ProjectScreen::cutSource() const
{
    // Without an audio track the ordinal passed is 1, so cutSourceOf gets a number either way.
    return output::cutSourceOf(videoPath(), audioOrdinal().value_or(1), m_opened.probe);
}

} // namespace vantrel::screens
