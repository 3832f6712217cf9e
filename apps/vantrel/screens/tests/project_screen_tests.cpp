#include "screens/project_screen.h"

#include "fake_scheduler.h"

#include "screens/clips/clips_panel.h"
#include "screens/keys/key_position.h"
#include "screens/source/source_panel.h"
#include "screens/player/player_panel.h"
#include "screens/slow_read_banner.h"
#include "screens/split_pane.h"
#include "screens/testing/key_events.h"
#include "screens/testing/layout_faults.h"
#include "screens/testing/open_question.h"
#include "screens/testing/tab_stops.h"
#include "screens/waveform/wave_window.h"
#include "screens/waveform/waveform_panel.h"

#include "foundation/current_open_project.h"
#include "foundation/device_prefs.h"
#include "foundation/device_prefs_store.h"
#include "foundation/messages.h"
#include "foundation/navigator.h"
#include "foundation/preferences.h"
#include "media/peaks/peaks_cache.h"
#include "media/player/player_session.h"
#include "media/testing/fake_player.h"
#include "media/testing/manual_player_clock.h"
#include "media/tools/tools_notifier.h"
#include "output/output_controller.h"
#include "project/clip.h"
#include "project/project_document.h"
#include "screens/phrases/phrase_list_view.h"
#include "screens/phrases/phrase_panel.h"
#include "sources/testing/fake_recognizer_launcher.h"
#include "sources/transcription_runner.h"
#include "ui/app_bar.h"
#include "ui/focus_ring.h"

#include "test_event_loop.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace vantrel::screens {
namespace {

using media::testing::FakePlayer;
using testing::focusName;
using testing::openQuestion;
using vantrel::testing::waitUntil;
using namespace std::chrono_literals;

template <typename T>
bool deleted(const QPointer<T>& object)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return object.isNull();
}

class ProjectScreenTest : public ::testing::Test
{
protected:
    ProjectScreenTest()
    {
        foundation::Preferences::installStore(
            std::make_shared<foundation::DevicePrefsStore>(m_temp.filePath(QStringLiteral("device-prefs.json"))));
        probe.duration = 600;
        probe.video = media::VideoStreamInfo {QStringLiteral("h264"), 1280, 720, 25.0};
        for (int ordinal : {1, 2})
            probe.audio.push_back(media::AudioStreamInfo {ordinal, ordinal, QStringLiteral("aac"), 2, {}, {}, ordinal == 1});
        tools.ffmpeg = QStringLiteral("/нет/ffmpeg");
        tools.ffprobe = QStringLiteral("/нет/ffprobe");
    }
    ~ProjectScreenTest() override
    {
        stack.reset();
        foundation::Preferences::installStore(nullptr);
    }

    // The screen pushed over a home page, with a document in the test's folder.
    ProjectScreen* open(std::optional<project::AudioRef> audio = project::AudioRef {1, 1})
    {
        const QString folder = m_temp.filePath(QStringLiteral("film"));
        QDir().mkpath(folder); // the words files go there
        project::VideoRef video {videoPath, 1000, {}, QStringLiteral("0123456789abcdef")};
        document = std::make_shared<project::ProjectDocument>(
            std::make_unique<project::Project>(video, audio, fields), folder + QStringLiteral("/film.vantrel"),
            clock, [this](QObject*, const QString&, std::string, std::function<void(QString)> done) {
                ++writes;
                done(writeFailure);
            });
        ProjectScreenEnv env;
        env.scheduler = clock;
        env.makePlayer = [this] {
            auto fake = std::make_unique<FakePlayer>();
            player = fake.get();
            return std::make_unique<media::PlayerSession>(std::move(fake), playerClock);
        };
        env.checkReadSpeed = [this](QObject*, const QString& path, std::optional<double> duration,
                                    std::function<void(const media::ReadSpeed&)> setSlowRead) {
            speedChecks.push_back({path, duration});
            slowRead = std::move(setSlowRead);
            return QtFuture::makeReadyFuture();
        };
        env.tools = [this] { return toolsFound ? std::optional(tools) : std::nullopt; };
        env.recognizer = recognizer;
        env.textSource = textSourceEnv;
        auto* screen = new ProjectScreen(project::OpenedProject {document, probe, sidecars}, env);
        if (!stack)
            stack = std::make_unique<foundation::PageStack>(new QWidget);
        foundation::pushPage(stack->currentPage(), screen);
        stack->resize(1280, 720);
        stack->show();
        return screen;
    }
    static void back(ProjectScreen* screen)
    {
        screen->appBar()->findChild<QToolButton*>(QStringLiteral("back"))->click();
    }

    QTemporaryDir m_temp;
    QString videoPath = QStringLiteral("/v/film.mp4"); // of the project that open() makes
    std::shared_ptr<project::testing::FakeScheduler> clock = std::make_shared<project::testing::FakeScheduler>();
    std::shared_ptr<media::testing::ManualPlayerClock> playerClock = std::make_shared<media::testing::ManualPlayerClock>();
    media::MediaProbe probe;
    std::vector<media::SidecarSubtitle> sidecars;
    project::ProjectFields fields; // of the project that open() makes
    media::MediaTools tools;
    bool toolsFound = true;
    int writes = 0; // before the document, which may write as it goes
    QString writeFailure; // what every write fails with; none: they succeed
    std::shared_ptr<project::ProjectDocument> document;
    FakePlayer* player = nullptr;
    std::vector<std::pair<QString, std::optional<double>>> speedChecks;
    std::function<void(const media::ReadSpeed&)> slowRead;
    std::shared_ptr<sources::testing::FakeRecognizerLauncher> recognizer =
        std::make_shared<sources::testing::FakeRecognizerLauncher>();
    TextSourcePanelEnv textSourceEnv; // empty members: the machine's own
    std::unique_ptr<foundation::PageStack> stack;
};

// A run of the fake worker, started as the text source panel starts one.
sources::testing::FakeRecognizerRun& startRecognition(ProjectScreen* screen,
                                                      sources::testing::FakeRecognizerLauncher& launcher)
{
    const QFuture<void> started = screen->runner().start(
        1, sources::FfmpegAudioInput {QStringLiteral("/нет/ffmpeg"), screen->videoPath(), 1},
        media::SpeechModelPaths {QStringLiteral("/m"), QStringLiteral("/m/e"), QStringLiteral("/m/d"), QStringLiteral("/m/j"),
                                 QStringLiteral("/m/t")});
    EXPECT_TRUE(waitUntil([&] { return started.isFinished(); }));
    EXPECT_EQ(launcher.runs().size(), 1u);
    return launcher.lastRun();
}

TEST_F(ProjectScreenTest, PublishesTheProjectWhileOpenAndClosingReleasesItsControllersAndSaves)
{
    ProjectScreen* screen = open();
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("film.mp4"));
    EXPECT_EQ(screen->appBar()->findChild<QToolButton*>(QStringLiteral("projectFolder"))->toolTip(),
              QStringLiteral("Папка проекта: ") + QDir::toNativeSeparators(screen->projectFolder()));
    EXPECT_EQ(screen->appBar()->findChild<QToolButton*>(QStringLiteral("report"))->toolTip(),
              QStringLiteral("Отчёт для разработчика"));
    ASSERT_TRUE(waitUntil([&] { return player->calls.contains(QStringLiteral("open /v/film.mp4")); }));

    // The shutdown saves through the published project.
    const std::shared_ptr<foundation::OpenProject> published = foundation::currentOpenProject();
    ASSERT_NE(published, nullptr);
    document->scheduleSave();
    published->saveNow();
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(document->dirty());

    QPointer<media::PeaksCache> cache = screen->shownPeaksCache();
    ASSERT_TRUE(cache);
    output::OutputController& output = screen->output();
    document->scheduleSave();
    QPointer<QObject> page = screen;
    back(screen);

    EXPECT_EQ(foundation::currentOpenProject(), nullptr);
    EXPECT_TRUE(output.isDisposed());
    EXPECT_TRUE(cache->isDisposed());
    EXPECT_TRUE(screen->player().isDisposed());
    EXPECT_EQ(writes, 2) << "the change is written at once";
    EXPECT_EQ(clock->pending(), 0) << "neither the save timer nor the read-speed timer is left";
    clock->advance(ProjectScreen::kReadSpeedDelay);
    EXPECT_TRUE(speedChecks.empty()) << "a test not yet started never runs";

    ASSERT_TRUE(waitUntil([&] { return deleted(page); }));
    EXPECT_EQ(writes, 2) << "disposed once";
}

TEST_F(ProjectScreenTest, TabGoesRoundInReadingOrderAndNeverOntoThePlayer)
{
    ProjectScreen* screen = open();
    stack->activateWindow();
    PhrasePanel* phrases = screen->findChild<PhrasePanel*>();
    ASSERT_TRUE(phrases);
    ASSERT_TRUE(waitUntil([&] { return stack->isActiveWindow() && phrases->list()->hasFocus(); }));

    // The screen's parts in the order they read: app bar, phrase panel, source panel (the
    // waveform shows no tools without a phrase).
    const std::vector<const QWidget*> parts{screen->appBar(), phrases,
                                            screen->findChild<QWidget*>(QStringLiteral("SourcePanel"))};
    const auto partOf = [&](const QWidget* w) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (parts[i] && (parts[i] == w || parts[i]->isAncestorOf(w)))
                return int(i);
        return -1;
    };
    const PlayerPanel* playerPanel = screen->findChild<PlayerPanel*>();
    ASSERT_TRUE(playerPanel);
    std::vector<int> order;
    QStringList names;
    for (QWidget* start = QApplication::focusWidget(); names.size() < 80;) {
        testing::sendKey(Qt::Key_Tab, Qt::NoModifier, 0);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now);
        if (now == start)
            break;
        EXPECT_FALSE(playerPanel->isAncestorOf(now)) << now->objectName().toStdString();
        names << now->objectName();
        order.push_back(partOf(now));
    }
    EXPECT_TRUE(names.contains(QStringLiteral("tabClips")));
    // From the phrase list the focus goes on through the source panel, round to the app bar,
    // then down the left pane: the parts follow one another, each once.
    const auto first = std::find(order.begin(), order.end(), 0);
    ASSERT_NE(first, order.end());
    std::rotate(order.begin(), first, order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2})) << names.join(' ').toStdString();
}

TEST_F(ProjectScreenTest, AnotherProjectPublishedMeanwhileIsLeftAlone)
{
    ProjectScreen* screen = open();
    struct Other : foundation::OpenProject {
        QFuture<void> saveNow() override { return QtFuture::makeReadyFuture(); }
    };
    auto other = std::make_shared<Other>();
    foundation::setCurrentOpenProject(other);
    back(screen);
    EXPECT_EQ(foundation::currentOpenProject(), other);
    foundation::setCurrentOpenProject(nullptr);
}

// The window ends the program with the screen open: the shutdown has saved, the screen only
// frees memory.
TEST_F(ProjectScreenTest, AScreenThatGoesAwayWithItsWindowIsNotDisposed)
{
    open();
    document->scheduleSave();
    stack.reset();
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(document->dirty());
    EXPECT_EQ(foundation::currentOpenProject(), nullptr);
}

TEST_F(ProjectScreenTest, ReadSpeedIsTestedTwoSecondsAfterOpeningAndItsBannerGoesForGood)
{
    ProjectScreen* screen = open();
    clock->advance(ProjectScreen::kReadSpeedDelay - 1ms);
    EXPECT_TRUE(speedChecks.empty());
    clock->advance(1ms);
    ASSERT_EQ(speedChecks.size(), 1u);
    EXPECT_EQ(speedChecks[0].first, QStringLiteral("/v/film.mp4"));
    EXPECT_EQ(speedChecks[0].second, std::optional(600.0));
    EXPECT_EQ(screen->findChild<SlowReadBanner*>(), nullptr);

    slowRead(media::ReadSpeed {2'000'000, 1'500'000, 100'000'000});
    QPointer<SlowReadBanner> banner = screen->findChild<SlowReadBanner*>();
    ASSERT_TRUE(banner);
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible() && screen->splitPane()->geometry().top() > 0; }));
    EXPECT_LT(banner->geometry().bottom(), screen->splitPane()->geometry().top()) << "over the split body";

    banner->findChild<QToolButton*>(QStringLiteral("slowReadClose"))->click();
    EXPECT_FALSE(screen->slowRead());
    ASSERT_TRUE(waitUntil([&] { return deleted(banner); }));
    clock->advance(10s);
    EXPECT_EQ(speedChecks.size(), 1u) << "one test per opening";

    // An answer that arrives after the screen has closed changes nothing.
    back(screen);
    slowRead(media::ReadSpeed {2'000'000, 1'500'000, 100'000'000});
    EXPECT_FALSE(screen->slowRead());
    EXPECT_EQ(screen->findChild<SlowReadBanner*>(), nullptr);
}

TEST_F(ProjectScreenTest, OnePeaksCachePerAudioTrackReplacedAfterTheFrameOnATrackChange)
{
    ProjectScreen* screen = open();
    media::PeaksCache* first = screen->shownPeaksCache();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->audioOrdinal(), 1);
    EXPECT_EQ(first->waveFolder(), QDir(screen->projectFolder()).filePath(QStringLiteral("wave-a1")));
    screen->redraw();
    EXPECT_EQ(screen->shownPeaksCache(), first) << "kept across redraws";

    // The source panel stores the track, then calls both of its callbacks.
    QPointer<media::PeaksCache> old = first;
    document->project().setAudio(project::AudioRef {2, 2});
    player->reportAudioTracks(2, QStringLiteral("1"));
    screen->audioTrackChanged(2);
    screen->sourceSettingsChanged();
    EXPECT_TRUE(waitUntil([&] { return player->calls.contains(QStringLiteral("aid 2")); }));
    EXPECT_TRUE(document->dirty());
    media::PeaksCache* second = screen->shownPeaksCache();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->audioOrdinal(), 2);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->isDisposed()) << "panels of the frame being drawn may still hold it";
    ASSERT_TRUE(waitUntil([&] { return deleted(old); }));

    // Without ffmpeg the panels get none; the cache made earlier stays for later.
    toolsFound = false;
    screen->redraw();
    EXPECT_EQ(screen->shownPeaksCache(), nullptr);
    toolsFound = true;
    screen->redraw();
    EXPECT_EQ(screen->shownPeaksCache(), second);
}

TEST_F(ProjectScreenTest, TheClipsTabShowsATrackSwitchInItsRowsAndCountAtOnce)
{
    media::MediaTools found = tools;
    found.encoders = {QStringLiteral("libx264")};
    media::toolsNotifier().store(media::toolsNotifier().beginSearch(), found);
    project::PhraseList phrases {project::makePhrase({1, 2, 4, QStringLiteral("первый")}),
                                 project::makePhrase({2, 10, 12, QStringLiteral("второй")})};
    project::ClipRecordList records {project::makeClipRecord({project::newClipKey(), {1}}),
                                     project::makeClipRecord({project::newClipKey(), {2}})};
    fields.phrases = phrases;
    fields.clips = records;
    ProjectScreen* screen = open();
    // Both clips cut from track 1, as a cut run leaves them.
    output::OutputController& output = screen->output();
    QDir().mkpath(output.clipsFolder());
    for (const project::Clip& clip : project::deriveClips(document->project())) {
        const output::PlannedCut plan = output.planCut(clip);
        QFile file(QDir(output.clipsFolder()).filePath(plan.fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("clip");
        file.close();
        document->project().cuts().set(plan.clipKey, output.makeCutRecord(plan, QStringLiteral("libx264"), 4));
    }
    screen->phrasePanel()->onTabChanged(true);
    ClipsPanel* clips = screen->phrasePanel()->clipsPanel();
    auto* cut = clips->findChild<QPushButton*>(QStringLiteral("cutClips"));
    ASSERT_TRUE(waitUntil([&] { return clips->isVisible(); }));
    EXPECT_EQ(cut->text(), QStringLiteral("Всё нарезано"));
    EXPECT_FALSE(cut->isEnabled());
    EXPECT_EQ(clips->stateAt(0), output::CutState::done);

    // Track 2 in the source panel: every clip is to be cut again, before anything else happens.
    screen->findChild<QRadioButton*>(QStringLiteral("audio:2"))->click();
    EXPECT_EQ(document->project().audio()->ordinal, 2);
    EXPECT_EQ(clips->stateAt(0), output::CutState::changed);
    EXPECT_EQ(clips->stateAt(1), output::CutState::changed);
    EXPECT_EQ(cut->text(), QStringLiteral("Нарезать (2)"));
    EXPECT_TRUE(cut->isEnabled());

    // And back: the records hold track 1.
    screen->findChild<QRadioButton*>(QStringLiteral("audio:1"))->click();
    EXPECT_EQ(clips->stateAt(1), output::CutState::done);
    EXPECT_EQ(cut->text(), QStringLiteral("Всё нарезано"));
}

TEST_F(ProjectScreenTest, WhatTheVideoLacksTheScreenDoesWithout)
{
    const struct Case {
        const char* name;
        std::optional<media::VideoStreamInfo> video;
        std::optional<project::AudioRef> audio;
        double frameStep;
        bool picture;
    } cases[] = {
        {"video at 30 fps", media::VideoStreamInfo {QStringLiteral("h264"), 640, 360, 30.0}, project::AudioRef {1, 1},
         1.0 / 30, true},
        {"unknown rate", media::VideoStreamInfo {QStringLiteral("h264"), 640, 360, std::nullopt}, project::AudioRef {1, 1},
         0.04, true},
        {"rate zero", media::VideoStreamInfo {QStringLiteral("h264"), 640, 360, 0.0}, project::AudioRef {1, 1}, 0.04, true},
        {"no video stream", std::nullopt, project::AudioRef {1, 1}, 0.04, false},
        {"no audio track", media::VideoStreamInfo {QStringLiteral("h264"), 640, 360, 25.0}, std::nullopt, 0.04, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe.video = c.video;
        ProjectScreen* screen = open(c.audio);
        EXPECT_DOUBLE_EQ(screen->frameStep(), c.frameStep);
        const output::CutSource source = screen->cutSource();
        EXPECT_EQ(source.videoPath, QStringLiteral("/v/film.mp4"));
        EXPECT_EQ(source.audioOrdinal, 1);
        EXPECT_EQ(source.width, c.video ? std::optional(c.video->width) : std::nullopt);
        EXPECT_EQ(source.height, c.video ? std::optional(c.video->height) : std::nullopt);
        EXPECT_EQ(source.frameRate, c.video ? c.video->fps : std::nullopt);
        EXPECT_EQ(screen->shownPeaksCache() != nullptr, c.audio.has_value());

        // Without a picture in 5 s a watched player opens the file once more.
        ASSERT_TRUE(waitUntil([&] { return player->calls.contains(QStringLiteral("open /v/film.mp4")); }));
        playerClock->advance(5s);
        EXPECT_TRUE(waitUntil([&] { return player->calls.count(QStringLiteral("open /v/film.mp4")) == (c.picture ? 2 : 1); }));
        player->reportAudioTracks(2, QStringLiteral("2"));
        if (c.audio) {
            EXPECT_TRUE(waitUntil([&] { return player->calls.contains(QStringLiteral("aid 1")); }));
        } else {
            QCoreApplication::processEvents();
            EXPECT_FALSE(player->calls.contains(QStringLiteral("aid 1"))) << "the file's own track plays";
        }
        back(screen);
    }
}

TEST_F(ProjectScreenTest, APlayerWithoutAnAudioDeviceIsToldInTheMessageBar)
{
    foundation::Internal::setSnackDurationMs(100000);
    ProjectScreen* screen = open();
    const auto shown = [&] {
        QStringList texts;
        for (QWidget* bar : screen->window()->findChildren<QWidget*>(QStringLiteral("vantrelSnack")))
            if (bar->isVisible())
                texts << bar->findChild<QLabel*>(QStringLiteral("text"))->text();
        return texts;
    };
    EXPECT_TRUE(shown().isEmpty());
    player->reportNoAudioDevice();
    EXPECT_TRUE(waitUntil([&] {
        return shown() == QStringList {QStringLiteral("Нет устройства вывода звука — видео идёт без звука.")};
    })) << shown().join(QLatin1Char('|')).toStdString();
    back(screen);
    foundation::Internal::setSnackDurationMs(0);
}

TEST_F(ProjectScreenTest, TheSplitPaneTakesTheStoredRatioAndStoresTheNewOne)
{
    ProjectScreen* screen = open();
    EXPECT_DOUBLE_EQ(screen->splitPane()->ratio(), foundation::kDefaultSplitRatio);
    back(screen);

    ASSERT_TRUE(foundation::saveSplitRatio(0.55));
    screen = open();
    EXPECT_DOUBLE_EQ(screen->splitPane()->ratio(), 0.55);
    // The player box takes its height from the right pane's width.
    auto* right = screen->findChild<QWidget*>(QStringLiteral("rightPane"));
    ASSERT_TRUE(waitUntil([&] { return right->width() > 0; }));
    auto* playerPanel = right->findChild<PlayerPanel*>();
    ASSERT_NE(playerPanel, nullptr);
    const double wanted = right->width() * 9.0 / 16 + 96;
    EXPECT_EQ(playerPanel->height(), int(std::clamp(wanted, 160.0, std::max(160.0, 0.6 * right->height()))));
}

TEST_F(ProjectScreenTest, FromTheLeastSizeOfItsLayoutsUpNothingOverlapsAndTheTextsKeepTheirWidth)
{
    // With ffmpeg found the clips tab shows the whole cut panel.
    media::toolsNotifier().store(media::toolsNotifier().beginSearch(), tools);
    const auto forget = qScopeGuard([] { media::toolsNotifier().store(media::toolsNotifier().beginSearch(), media::ToolsNotFound{}); });
    ProjectScreen* screen = open();
    const QSize least = stack->minimumSizeHint();
    const QSize floor = ProjectScreen::leastSize();
    EXPECT_GE(floor.width(), least.width()) << "the window's floor holds the screen";
    EXPECT_GE(floor.height(), least.height());
    EXPECT_LE(floor.width(), 800) << "an 800x600 window holds the screen";
    EXPECT_LE(floor.height(), 600);
    PhrasePanel* phrases = screen->phrasePanel();
    for (const QSize size : {least, floor, QSize(800, 600), QSize(1400, 900)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        stack->resize(size);
        for (const bool clipsTab : {false, true}) {
            phrases->onTabChanged(clipsTab);
            QCoreApplication::processEvents();
            EXPECT_EQ(stack->size(), size);
            EXPECT_EQ(testing::layoutFaults(stack.get()).join(u'\n').toStdString(), "") << "clips tab: " << clipsTab;
        }
        EXPECT_GE(phrases->list()->heights().textWidth(), rows::kMinText);
        EXPECT_LE(phrases->clipsPanel()->list()->minimumWidth(), phrases->clipsPanel()->list()->viewport()->width());
    }
}

// A video named at length asks no more of the window than a short name does: the title line
// gives way in its middle.
TEST_F(ProjectScreenTest, ALongVideoNameDoesNotWidenTheWindow)
{
    const QString name = QString(246, QChar(0x0444)) + QStringLiteral(".mp4");
    ASSERT_EQ(name.size(), 250);
    videoPath = QStringLiteral("/v/") + name;
    ProjectScreen* screen = open();
    EXPECT_EQ(screen->appBar()->title(), name);
    EXPECT_LE(stack->minimumSizeHint().width(), ProjectScreen::leastSize().width());
    auto* title = screen->appBar()->findChild<QLabel*>(QStringLiteral("appBarTitle"));
    ASSERT_TRUE(title);
    for (const int width : {800, 1280}) {
        SCOPED_TRACE(width);
        stack->resize(width, 600);
        QCoreApplication::processEvents();
        EXPECT_EQ(stack->width(), width);
        EXPECT_LE(title->geometry().right(), screen->appBar()->width());
        EXPECT_LT(title->width(), title->fontMetrics().horizontalAdvance(name));
        EXPECT_EQ(testing::layoutFaults(stack.get()).join(u'\n').toStdString(), "");
    }
}

} // namespace
} // namespace vantrel::screens

namespace vantrel::screens {
namespace {

TEST_F(ProjectScreenTest, WhileRecognitionRunsThePhraseListFollowsItsWordsAndTheShutdownWaitsForTheWorker)
{
    ProjectScreen* screen = open();
    sources::testing::FakeRecognizerRun& run = startRecognition(screen, *recognizer);
    run.ready();
    run.window(0, 20, {{1.0, 1.4, QStringLiteral(" добрый")}, {1.5, 2.0, QStringLiteral(" день.")},
                       {3.0, 3.5, QStringLiteral(" начнём")}});
    PhraseListView* list = screen->phrasePanel()->list();
    ASSERT_TRUE(waitUntil([&] { return list->isLive() && list->visiblePhrases().size() == 2; }));
    EXPECT_EQ(list->visiblePhrases()[0]->text, QStringLiteral("Добрый день."));

    // The window closes: the shutdown asks the worker to stop and waits until it has ended.
    const QFuture<void> stopped = foundation::currentOpenProject()->stopWorkers();
    EXPECT_EQ(run.stopRequests(), 1);
    EXPECT_FALSE(stopped.isFinished());
    run.stopped();
    ASSERT_TRUE(waitUntil([&] { return stopped.isFinished(); }));
    EXPECT_FALSE(list->isLive());
    EXPECT_TRUE(foundation::currentOpenProject()->stopWorkers().isFinished()) << "nothing left to stop";
}

// A left-button drag over the waveform between two times of its window.
void dragOnWaveform(WaveformPanel* wave, double fromTime, double toTime)
{
    const WaveWindow w = wave->viewWindow().value();
    const auto at = [&](double t) { return QPointF((t - w.from) / w.length() * wave->width(), 80); };
    const auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local, wave->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(wave, &event);
    };
    send(QEvent::MouseButtonPress, at(fromTime), Qt::LeftButton);
    send(QEvent::MouseMove, (at(fromTime) + at(toTime)) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, at(toTime), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at(toTime), Qt::NoButton);
}

TEST_F(ProjectScreenTest, WhileTheLiveListIsShownTheWaveformShowsItsPhraseAndEditsNothing)
{
    fields.phrases = {project::makePhrase({1, 1.0, 3.0, QStringLiteral("один"), std::nullopt}),
                      project::makePhrase({2, 4.52, 6.0, QStringLiteral("два"), std::nullopt}),
                      project::makePhrase({3, 7.0, 9.0, QStringLiteral("три"), std::nullopt})};
    ProjectScreen* screen = open();
    WaveformPanel* wave = screen->waveformPanel();
    const auto shows = [&](project::PhraseId id, double start) {
        return wave->shownPhrases().size() == 1 && wave->shownPhrases()[0]->id == id
            && wave->shownPhrases()[0]->start == start;
    };
    screen->editor().selectOnly(2);
    ASSERT_TRUE(waitUntil([&] { return shows(2, 4.52); }));

    sources::testing::FakeRecognizerRun& run = startRecognition(screen, *recognizer);
    run.ready();
    run.window(0, 20, {{10.0, 10.4, QStringLiteral(" добрый")}, {10.5, 11.0, QStringLiteral(" день.")},
                       {12.0, 12.5, QStringLiteral(" начнём")}});
    PhraseListView* list = screen->phrasePanel()->list();
    ASSERT_TRUE(waitUntil([&] { return list->isLive() && list->visiblePhrases().size() == 2; }));
    // No live phrase is focused yet: the project's phrase 2 is not what the waveform shows.
    ASSERT_TRUE(waitUntil([&] { return wave->isLive() && wave->shownPhrases().empty(); }));

    list->selectAndSeek(list->visiblePhrases()[1]);
    ASSERT_TRUE(waitUntil([&] { return shows(2, 12.0); })) << "the live list's phrase 2, not the project's";
    EXPECT_EQ(screen->phrasePanel()->stripSummary().left(9), QStringLiteral("Фраза 2: "));

    // Drags from the live phrase's start and from where the project phrase starts move nothing.
    dragOnWaveform(wave, 12.0, 13.5);
    dragOnWaveform(wave, 4.52, 5.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->visiblePhrases()[1]->start, 12.0);
    EXPECT_FALSE(screen->editor().canUndo());

    screen->runner().stop();
    run.stopped();
    ASSERT_TRUE(waitUntil([&] { return !wave->isLive() && shows(2, 4.52); }));
    EXPECT_FALSE(screen->editor().canUndo()) << "no hidden edit survives the stop";
    ASSERT_EQ(document->project().phrases().size(), 3u);
    EXPECT_EQ(document->project().phrases()[1]->start, 4.52);
}

// After a failed save the back arrow asks as the window's close does: "Вернуться" keeps the
// screen and the edits that live only in memory; "Закрыть без сохранения" leaves; once a save
// succeeds it leaves without a word.
TEST_F(ProjectScreenTest, TheBackArrowAfterAFailedSaveAsksAndGoingBackKeepsTheEdits)
{
    enum class Answer { goBack, close, saved };
    for (const Answer answer : {Answer::goBack, Answer::close, Answer::saved}) {
        SCOPED_TRACE(int(answer));
        ProjectScreen* screen = open();
        QPointer<QObject> page = screen;
        writeFailure = QStringLiteral("на диске нет места");
        document->project().setPhrases({project::makePhrase({1, 1, 2, QStringLiteral("правка"), std::nullopt})});
        document->scheduleSave();
        back(screen);
        QDialog* question = testing::openQuestion();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->windowTitle(), QStringLiteral("Проект не сохранён"));
        EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("message"))->text(),
                  QStringLiteral("Файл проекта не записан: на диске нет места.\n\n"
                                 "Если закрыть проект сейчас, изменения, которые не записались, пропадут."));
        EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("confirm"))->text(),
                  QStringLiteral("Закрыть без сохранения"));
        EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("cancel"))->text(), QStringLiteral("Вернуться"));
        EXPECT_EQ(stack->currentPage(), screen) << "nothing closes while the question is open";

        question->findChild<QPushButton*>(answer == Answer::close ? QStringLiteral("confirm") : QStringLiteral("cancel"))->click();
        if (answer == Answer::close) {
            ASSERT_TRUE(waitUntil([&] { return deleted(page); }));
            EXPECT_EQ(foundation::currentOpenProject(), nullptr);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return !testing::openQuestion(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(stack->currentPage(), screen);
        EXPECT_NE(foundation::currentOpenProject(), nullptr);
        EXPECT_FALSE(screen->output().isDisposed());
        EXPECT_TRUE(document->dirty());
        ASSERT_EQ(document->project().phrases().size(), 1u);
        EXPECT_EQ(document->project().phrases()[0]->text, QStringLiteral("правка"));
        if (answer == Answer::goBack) {
            // Going back once more asks once more.
            back(screen);
            ASSERT_TRUE(waitUntil([&] { return testing::openQuestion() != nullptr; }));
            testing::openQuestion()->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
            ASSERT_TRUE(waitUntil([&] { return !testing::openQuestion(); }));
        }
        writeFailure.clear();
        const int before = writes;
        back(screen);
        EXPECT_EQ(testing::openQuestion(), nullptr);
        EXPECT_EQ(writes, before + 1);
        EXPECT_FALSE(document->dirty());
        ASSERT_TRUE(waitUntil([&] { return deleted(page); }));
        EXPECT_EQ(foundation::currentOpenProject(), nullptr);
    }
}

TEST_F(ProjectScreenTest, ClosingTheScreenDuringRecognitionStopsTheWorker)
{
    ProjectScreen* screen = open();
    sources::testing::FakeRecognizerRun& run = startRecognition(screen, *recognizer);
    run.ready();
    back(screen);
    EXPECT_TRUE(screen->runner().isDisposed());
    EXPECT_TRUE(waitUntil([&] { return run.stopRequests() == 1; }));
    run.window(0, 20, {{1.0, 1.4, QStringLiteral("поздно")}});
    run.stopped();
    QCoreApplication::processEvents();
    EXPECT_TRUE(document->project().phrases().empty()) << "nothing reaches the closed project";
}

TEST_F(ProjectScreenTest, TheFolderButtonSaysSoWhenTheFileManagerCannotStart)
{
    ProjectScreen* screen = open();
    const QByteArray oldPath = qgetenv("PATH");
    // An empty folder only: a machine's own file manager must not be found.
    QTemporaryDir emptyBin;
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    screen->appBar()->findChild<QToolButton*>(QStringLiteral("projectFolder"))->click();
    qputenv("PATH", oldPath);
    const auto snackTexts = [&] {
        QStringList texts;
        for (QWidget* bar : stack->findChildren<QWidget*>(QStringLiteral("vantrelSnack")))
            if (bar->isVisible())
                texts.append(bar->findChild<QLabel*>(QStringLiteral("text"))->text());
        return texts;
    };
    ASSERT_TRUE(waitUntil([&] { return !snackTexts().isEmpty(); }));
    EXPECT_EQ(snackTexts(), QStringList {QStringLiteral("Папку не открыть: %1 не запускается.")
                                             .arg(foundation::Internal::fileManagerProgram())});
}

} // namespace
} // namespace vantrel::screens

namespace vantrel::screens {
namespace {

QStringList phraseTexts(const project::Project& project)
{
    QStringList out;
    for (const project::PhrasePtr& p : project.phrases())
        out << p->text;
    return out;
}

std::string joined(const QStringList& texts)
{
    return texts.join(QStringLiteral(" | ")).toStdString();
}

// Presses the button from the keyboard, as a user who tabbed to it: Space on the focused button.
void pressBySpace(QPushButton* button)
{
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return button->hasFocus(); })) << button->objectName().toStdString();
    testing::sendKeyAt(KeyPosition::Space, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
}

class ProjectScreenKeys : public ProjectScreenTest
{
protected:
    ProjectScreenKeys()
    {
        foundation::Internal::setSnackDurationMs(100000);
        fields.phrases = {project::makePhrase({1, 1.0, 2.0, QStringLiteral("старая один")}),
                          project::makePhrase({2, 5.0, 6.0, QStringLiteral("старая два")})};
        subtitles = m_temp.filePath(QStringLiteral("film.srt"));
        QFile file(subtitles);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:01,000 --> 00:00:02,000\nпервая\n\n2\n00:00:03,000 --> 00:00:04,000\nвторая\n\n"
                   "3\n00:00:05,000 --> 00:00:06,000\nтретья\n");
    }
    ~ProjectScreenKeys() override { foundation::Internal::setSnackDurationMs(0); }

    // The screen in an active window, the phrase list holding the focus as after opening.
    ProjectScreen* openActive()
    {
        ProjectScreen* screen = open();
        stack->activateWindow();
        EXPECT_TRUE(waitUntil([&] { return stack->isActiveWindow() && screen->phrasePanel()->list()->hasFocus(); }));
        return screen;
    }
    QPushButton* button(ProjectScreen* screen, const char* name)
    {
        auto* found = screen->findChild<QPushButton*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Ctrl+Z where the focus is now, as the message tells the user to press next.
    static void pressUndo()
    {
        testing::sendKeyAt(KeyPosition::KeyZ, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    }

    // A speech project whose model and ffmpeg the text source panel finds at once; what is
    // returned forgets the tools again.
    auto useSpeech()
    {
        fields.textSource = project::TextSource {.kind = project::TextSourceKind::speech};
        media::toolsNotifier().store(media::toolsNotifier().beginSearch(), tools);
        const media::SpeechModelPaths model {QStringLiteral("/m"), QStringLiteral("/m/e"), QStringLiteral("/m/d"),
                                             QStringLiteral("/m/j"), QStringLiteral("/m/t")};
        textSourceEnv.findModel = [model] { return model; };
        textSourceEnv.tools = [this] { return std::optional(tools); };
        textSourceEnv.readResumePoint = [](const sources::WordsHeader&) {
            return QtFuture::makeReadyFuture(std::optional<double>());
        };
        return qScopeGuard([] { media::toolsNotifier().store(media::toolsNotifier().beginSearch(), media::ToolsNotFound {}); });
    }

    QString subtitles;
    const QStringList oldTexts {QStringLiteral("старая один"), QStringLiteral("старая два")};
    const QStringList newTexts {QStringLiteral("первая"), QStringLiteral("вторая"), QStringLiteral("третья")};
};

TEST_F(ProjectScreenKeys, CtrlZRightAfterTakingSubtitlesUndoesTheTake)
{
    fields.textSource = project::TextSource {.kind = project::TextSourceKind::subtitleFile, .path = subtitles};
    ProjectScreen* screen = openActive();
    TextSourcePanel* texts = screen->sourcePanel()->textSourcePanel();

    // The first take, then "Взять фразы заново": each says "Отменить — Ctrl+Z." and is undone by it.
    for (const char* round : {"Взять фразы из субтитров", "Взять фразы заново"}) {
        SCOPED_TRACE(round);
        QPushButton* take = button(screen, "take");
        EXPECT_EQ(take->text(), QString::fromUtf8(round));
        const QStringList before = phraseTexts(document->project());
        pressBySpace(take);
        ASSERT_TRUE(waitUntil([&] { return phraseTexts(document->project()) == newTexts && !texts->subtitleBusy(); }));
        pressUndo();
        EXPECT_EQ(joined(phraseTexts(document->project())), joined(before)) << "the focus is on " << focusName().toStdString();
        // What the user needs next is the list whose change the message names.
        EXPECT_TRUE(screen->phrasePanel()->list()->hasFocus()) << focusName().toStdString();
        screen->editor().redo();
    }

    // A take that ends while the user types into a field leaves the keys there.
    auto* title = screen->findChild<QLineEdit*>(QStringLiteral("factTitle"));
    title->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return title->hasFocus(); }));
    EXPECT_TRUE(vantrel::testing::awaitResult(texts->takeSubtitles()));
    EXPECT_EQ(screen->editor().undoDepth(), 3);
    EXPECT_TRUE(title->hasFocus()) << focusName().toStdString();
}

// Every place Tab stops at is a control with the ring around it, never a panel that holds
// controls of its own (the source panel's scrolling column).
TEST_F(ProjectScreenKeys, TabStopsOnlyAtControlsThatShowTheFocusRing)
{
    fields.textSource = project::TextSource {.kind = project::TextSourceKind::subtitleFile, .path = subtitles};
    sidecars = {media::SidecarSubtitle {subtitles, {}}};
    ui::FocusRing ring;
    openActive();
    const QList<QWidget*> stops = testing::tabStops();
    ASSERT_GT(stops.size(), 10);
    const QStringList faults = testing::tabStopFaults(ring, stops);
    EXPECT_EQ(faults.join(u'\n').toStdString(), "");
}

// "Остановить" pressed from the keyboard is disabled while the run stops: the focus goes to the
// list, not on to the next button.
TEST_F(ProjectScreenKeys, StoppingRecognitionByKeyboardLeavesTheFocusOnTheList)
{
    const auto forget = useSpeech();
    ProjectScreen* screen = openActive();
    QPushButton* recognize = button(screen, "recognize");
    ASSERT_TRUE(waitUntil([&] { return recognize->isVisible(); }));
    pressBySpace(recognize);
    ASSERT_TRUE(waitUntil([&] { return recognizer->runs().size() == 1; }));
    sources::testing::FakeRecognizerRun& run = recognizer->lastRun();
    run.ready();
    ASSERT_TRUE(waitUntil([&] { return screen->runner().phase() == project::TranscriptionPhase::running; }));
    pressBySpace(button(screen, "stop"));
    ASSERT_TRUE(waitUntil([&] { return screen->runner().phase() == project::TranscriptionPhase::stopping; }));
    EXPECT_TRUE(screen->phrasePanel()->list()->hasFocus()) << focusName().toStdString();
    run.stopped();
    ASSERT_TRUE(waitUntil([&] { return screen->runner().phase() != project::TranscriptionPhase::stopping; }));
    EXPECT_TRUE(screen->phrasePanel()->list()->hasFocus()) << focusName().toStdString();
}

// A script project whose phrases were replaced by subtitles lists its row again on undo, and
// loses it again on redo, at once.
TEST_F(ProjectScreenKeys, TheScriptRowFollowsUndoAndRedoOfTheReplacement)
{
    const project::TextSource script {.kind = project::TextSourceKind::script,
                                      .path = m_temp.filePath(QStringLiteral("script/marks.json"))};
    fields.textSource = script;
    fields.phrasesFrom = script;
    sidecars = {media::SidecarSubtitle {subtitles, {}}};
    ProjectScreen* screen = openActive();
    SourcePanel* source = screen->sourcePanel();
    const auto scriptListed = [&] {
        return source->findChild<QRadioButton*>(QStringLiteral("source:script"))->isVisibleTo(source);
    };
    EXPECT_TRUE(scriptListed());

    source->findChild<QRadioButton*>(QStringLiteral("source:file:") + subtitles)->click();
    EXPECT_TRUE(scriptListed()) << "the phrases still come from the script";
    pressBySpace(button(screen, "take"));
    ASSERT_TRUE(waitUntil([&] { return phraseTexts(document->project()) == newTexts; }));
    EXPECT_FALSE(scriptListed());

    pressUndo();
    ASSERT_EQ(joined(phraseTexts(document->project())), joined(oldTexts));
    ASSERT_TRUE(document->project().phrasesFrom());
    EXPECT_EQ(*document->project().phrasesFrom(), script);
    EXPECT_TRUE(scriptListed());
    EXPECT_EQ(button(screen, "take")->text(), QStringLiteral("Взять фразы из субтитров"));

    testing::sendKeyAt(KeyPosition::KeyY, Qt::Key_Y, Qt::ControlModifier);
    ASSERT_EQ(joined(phraseTexts(document->project())), joined(newTexts));
    EXPECT_FALSE(scriptListed());
    EXPECT_EQ(button(screen, "take")->text(), QStringLiteral("Взять фразы заново"));
}

TEST_F(ProjectScreenKeys, CtrlZRightAfterARecognitionThatReplacedMarkedPhrasesUndoesIt)
{
    fields.clips = {project::makeClipRecord({project::newClipKey(), {1}})};
    const auto forget = useSpeech();
    ProjectScreen* screen = openActive();
    QPushButton* recognize = button(screen, "recognize");
    ASSERT_TRUE(waitUntil([&] { return recognize->isVisible(); }));

    // "Распознать", then "Заменить" in the question about the marked clip.
    pressBySpace(recognize);
    QDialog* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = openQuestion()) != nullptr; }));
    question->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    stack->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return recognizer->runs().size() == 1; }));
    sources::testing::FakeRecognizerRun& run = recognizer->lastRun();
    run.ready();
    ASSERT_TRUE(waitUntil([&] { return screen->runner().phase() == project::TranscriptionPhase::running; }));
    // "Распознать" is gone: the live list, not "Подробнее" or "Остановить", has the focus.
    ASSERT_TRUE(waitUntil([&] { return stack->isActiveWindow(); }));
    EXPECT_TRUE(screen->phrasePanel()->list()->hasFocus()) << focusName().toStdString();
    run.window(0, 600, {{1.0, 1.4, QStringLiteral(" новая")}, {1.5, 2.0, QStringLiteral(" фраза.")}});
    run.done();
    ASSERT_TRUE(waitUntil([&] {
        return phraseTexts(document->project()) == QStringList {QStringLiteral("Новая фраза.")}
            && screen->runner().phase() == project::TranscriptionPhase::done;
    }));
    ASSERT_TRUE(waitUntil([&] { return stack->isActiveWindow(); }));

    pressUndo();
    EXPECT_EQ(joined(phraseTexts(document->project())), joined(oldTexts)) << "the focus is on " << focusName().toStdString();
    EXPECT_EQ(document->project().clips().size(), 1u);

    // The phrases rebuilt from the saved words, the button gone with them: the same.
    QPushButton* fromSaved = button(screen, "fromSavedWords");
    ASSERT_TRUE(waitUntil([&] { return fromSaved->isVisible(); }));
    pressBySpace(fromSaved);
    ASSERT_TRUE(waitUntil([&] { return (question = openQuestion()) != nullptr; }));
    question->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    stack->activateWindow();
    ASSERT_TRUE(waitUntil([&] {
        return stack->isActiveWindow() && phraseTexts(document->project()) == QStringList {QStringLiteral("Новая фраза.")};
    }));
    pressUndo();
    EXPECT_EQ(joined(phraseTexts(document->project())), joined(oldTexts)) << "the focus is on " << focusName().toStdString();
}

} // namespace
} // namespace vantrel::screens
