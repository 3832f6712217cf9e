// The user's whole road through the program, in process: the start-up, the home screen with
// scripted dialogs, the project screen over real ffmpeg and libmpv (without sound), and the
// window closed at the end.
#include "open_fixture.h"

#include "app/app_shutdown.h"
#include "app/app_startup.h"
#include "app/window_manager.h"

#include "foundation/app_root.h"
#include "foundation/current_open_project.h"
#include "foundation/device_prefs_store.h"
#include "foundation/navigator.h"
#include "foundation/preferences.h"
#include "media/player/mpv_player.h"
#include "media/player/player_library.h"
#include "media/player/player_session.h"
#include "media/tools/tools_notifier.h"
#include "output/output_controller.h"
#include "screens/clips/clips_panel.h"
#include "screens/home_screen.h"
#include "screens/phrases/phrase_list_view.h"
#include "screens/phrases/phrase_panel.h"
#include "screens/project_screen.h"
#include "screens/source/source_panel.h"
#include "screens/testing/key_events.h"
#include "sources/testing/fake_recognizer_launcher.h"
#include "sources/transcription_runner.h"

#include "diagnostics/testing/log_capture.h"
#include "test_event_loop.h"
#include "zip_entries.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMainWindow>
#include <QRadioButton>

#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

namespace vantrel::app {
namespace {

using project::testing::FakePrompts;
using vantrel::testing::readZipEntries;
using vantrel::testing::waitUntil;
using vantrel::testing::ZipEntry;

constexpr int kLongWait = 60000; // real ffmpeg and libmpv on a loaded machine

class Road : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        Internal::resetStopped();
        foundation::Preferences::installStore(
            std::make_shared<foundation::DevicePrefsStore>(path(QStringLiteral("config/device-prefs.json"))));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("media"))));
        video = path(QStringLiteral("media/film.mp4"));
        makeVideo(video);
        writeSubtitles(path(QStringLiteral("media/film.srt")));
        window = std::make_unique<QMainWindow>();
        windows = new WindowManager(window.get(), window.get());
    }
    void TearDown() override
    {
        window.reset();
        foundation::setCurrentOpenProject(nullptr);
        foundation::Internal::resetAppRoot();
        foundation::Preferences::installStore(nullptr);
    }

    QString path(const QString& relative) const { return QDir(m_temp.path()).filePath(relative); }

    // 20 s of a moving picture with a tone, key frames every second.
    static void makeVideo(const QString& file)
    {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc2=size=320x180:rate=25"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("sine=frequency=300:sample_rate=48000"), QStringLiteral("-t"),
                      QStringLiteral("20"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"),
                      QStringLiteral("25"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                      QStringLiteral("aac"), QStringLiteral("-shortest"), file});
        ASSERT_TRUE(ffmpeg.waitForFinished(kLongWait)) << "ffmpeg hangs";
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    }
    static void writeSubtitles(const QString& file)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("1\n00:00:01,000 --> 00:00:03,500\nДобрый день.\n\n"
                  "2\n00:00:04,000 --> 00:00:07,000\nСегодня о нарезке видео.\n\n"
                  "3\n00:00:08,000 --> 00:00:11,000\nКаждая фраза становится строкой.\n\n"
                  "4\n00:00:12,000 --> 00:00:15,500\nКлипы собираются в пакет.\n\n"
                  "5\n00:00:16,000 --> 00:00:19,000\nСпасибо за внимание.\n");
    }

    StartupSteps steps()
    {
        StartupSteps s;
        s.exeDir = path(QStringLiteral("program"));
        s.initRoot = [this] {
            foundation::Internal::AppRootEnvironment env;
            env.executableDir = path(QStringLiteral("program"));
            env.supportDir = path(QStringLiteral("support"));
            env.shortPathName = [](const QString&) { return std::optional<QString>(); };
            QDir().mkpath(env.executableDir);
            return foundation::Internal::initAppRoot(env);
        };
        s.initPlayer = [] { media::ensurePlayerLibrary(); };
        // The process-wide children would stay stopped for the next test.
        s.stopChildProcesses = [this] { ++childStops; };
        s.exitProcess = [this](int code) { exitCodes.push_back(code); };
        s.makeHomePage = [this] {
            screens::HomeEnv env;
            env.open.prompts = prompts;
            env.projectPage = [this](project::OpenedProject opened) -> QWidget* {
                screens::ProjectScreenEnv screenEnv;
                screenEnv.makePlayer = [] {
                    media::MpvPlayerConfig config;
                    config.audioOutput = QStringLiteral("null");
                    return std::make_unique<media::PlayerSession>(media::createMpvPlayer(config),
                                                                  media::PlayerClock::system());
                };
                if (recognizer) {
                    screenEnv.recognizer = recognizer;
                    screenEnv.textSource.findModel = [] {
                        return std::optional(media::SpeechModelPaths {QStringLiteral("/m"), QStringLiteral("/m/e.onnx"),
                            QStringLiteral("/m/d.onnx"), QStringLiteral("/m/j.onnx"), QStringLiteral("/m/tokens.txt")});
                    };
                }
                auto* screen = new screens::ProjectScreen(std::move(opened), screenEnv);
                shownScreen = screen;
                return screen;
            };
            return new screens::HomeScreen(env);
        };
        return s;
    }

    // Starts the program and opens the video from the home screen, choosing the work folder on
    // the way.
    screens::ProjectScreen* openVideoFromHome()
    {
        startup = std::make_unique<AppStartup>(windows, steps());
        startup->runGuarded({});
        EXPECT_TRUE(waitUntil([&] { return window->isVisible(); }));
        auto* home = qobject_cast<screens::HomeScreen*>(foundation::rootNavigatorKey().currentPage());
        EXPECT_NE(home, nullptr);
        if (!home)
            return nullptr;
        prompts->files = {video};
        prompts->workFolderChoice = path(QStringLiteral("work"));
        home->findChild<QPushButton*>(QStringLiteral("openVideo"))->click();
        const bool shown = waitUntil(
            [&] { return shownScreen && foundation::rootNavigatorKey().currentPage() == shownScreen; }, kLongWait);
        EXPECT_TRUE(shown) << "dialogs: " << ::testing::PrintToString(prompts->shown) << "\nlog:\n"
                           << ::testing::PrintToString(log.records());
        return shownScreen;
    }

    // Closes the window as the user does and lets the program end as the runner does.
    void closeWindowAndEnd()
    {
        EXPECT_FALSE(window->close()) << "the shutdown decides";
        EXPECT_TRUE(waitUntil([&] { return !exitCodes.empty(); }, kLongWait)) << "the shutdown hangs";
        // The shutdown has saved; the screen is not disposed, the window takes it along.
        EXPECT_TRUE(!shownScreen || shownScreen->isShown());
        startup.reset();
        window.reset();
    }

    std::vector<nlohmann::ordered_json> fatalRecords() const
    {
        std::vector<nlohmann::ordered_json> out;
        for (auto& record : log.records())
            if (record["level"] == "FATAL")
                out.push_back(record);
        return out;
    }

    diagnostics::testing::LogCapture log;
    QTemporaryDir m_temp;
    QString video;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::unique_ptr<QMainWindow> window;
    WindowManager* windows = nullptr;
    std::unique_ptr<AppStartup> startup;
    QPointer<screens::ProjectScreen> shownScreen;
    std::vector<int> exitCodes;
    int childStops = 0;
    std::shared_ptr<sources::testing::FakeRecognizerLauncher> recognizer; // none: the program's own
};

// A key as the keyboard sends it, to whatever has the focus.
bool press(screens::KeyPosition position, int key, Qt::KeyboardModifiers modifiers = {}, const char* text = "")
{
    return screens::testing::sendKeyAt(position, key, modifiers, QString::fromUtf8(text));
}

template <typename T>
T* child(const QWidget* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// The source choice whose key names the file.
QRadioButton* sourceChoice(const QWidget* screen, const QString& prefix, const QString& suffix = {})
{
    for (QRadioButton* radio : screen->findChildren<QRadioButton*>())
        if (radio->objectName().startsWith(prefix) && radio->objectName().endsWith(suffix))
            return radio;
    ADD_FAILURE() << "no source choice " << prefix.toStdString();
    return nullptr;
}

// Every attachment object of the manifest, wherever it sits.
void collectAttachments(const nlohmann::ordered_json& node, std::vector<nlohmann::ordered_json>& out)
{
    if (node.is_object() && node.contains("file") && node.contains("size"))
        out.push_back(node);
    if (node.is_structured())
        for (const auto& item : node)
            collectAttachments(item, out);
}

double durationOf(const QByteArray& mp4, const QString& scratch)
{
    QFile file(scratch);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mp4);
    file.close();
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("format=duration"), QStringLiteral("-of"),
                                            QStringLiteral("default=nw=1:nk=1"), scratch});
    EXPECT_TRUE(probe.waitForFinished(kLongWait));
    return probe.readAllStandardOutput().trimmed().toDouble();
}

TEST_F(Road, FromTheHomeScreenToTheIntakePackage)
{
    screens::ProjectScreen* screen = openVideoFromHome();
    ASSERT_NE(screen, nullptr);
    project::Project& project = screen->document().project();
    window->activateWindow();

    // The subtitle file beside the video is the text source; its cues become the phrases.
    QRadioButton* file = sourceChoice(screen, QStringLiteral("source:file:"), QStringLiteral("film.srt"));
    ASSERT_NE(file, nullptr);
    file->click();
    ASSERT_EQ(project.textSource().kind, project::TextSourceKind::subtitleFile);
    QPushButton* take = child<QPushButton>(screen->sourcePanel(), QStringLiteral("take"));
    ASSERT_TRUE(take && waitUntil([&] { return take->isVisible() && take->isEnabled(); }));
    take->click();
    ASSERT_TRUE(waitUntil([&] { return project.phrases().size() == 5; }, kLongWait));
    EXPECT_EQ(project.phrases()[2]->text, QStringLiteral("Каждая фраза становится строкой."));

    // Two clips by keyboard: the first phrase alone, then the third and fourth joined into one.
    screens::PhrasePanel* panel = screen->phrasePanel();
    panel->focusList();
    ASSERT_TRUE(waitUntil([&] { return panel->isAncestorOf(QApplication::focusWidget()); }));
    using P = screens::KeyPosition;
    EXPECT_TRUE(press(P::ArrowDown, Qt::Key_Down)); // a focused phrase first
    EXPECT_TRUE(press(P::Home, Qt::Key_Home));
    ASSERT_EQ(screen->editor().focusedPhrase(), project.phrases().front());
    EXPECT_TRUE(press(P::KeyX, Qt::Key_X, {}, "x"));
    EXPECT_TRUE(press(P::ArrowDown, Qt::Key_Down));
    EXPECT_TRUE(press(P::ArrowDown, Qt::Key_Down));
    EXPECT_TRUE(press(P::ArrowDown, Qt::Key_Down, Qt::ShiftModifier));
    EXPECT_TRUE(press(P::Equal, Qt::Key_Equal, {}, "="));
    ASSERT_EQ(project.clips().size(), 2u) << ::testing::PrintToString(screen->editor().selectedIds());

    // The clips tab: fast cutting, cut, then the package.
    child<QAbstractButton>(panel, QStringLiteral("tabClips"))->click();
    screens::ClipsPanel* clips = panel->clipsPanel();
    auto* mode = child<QComboBox>(clips, QStringLiteral("cutMode"));
    ASSERT_NE(mode, nullptr);
    mode->setCurrentIndex(1);
    emit mode->activated(1); // as the user's pick
    EXPECT_EQ(project.cutMode(), project::CutMode::fast);
    output::OutputController& output = screen->output();
    child<QPushButton>(clips, QStringLiteral("cutClips"))->click();
    ASSERT_TRUE(waitUntil([&] { return project.cuts().size() == 2 && output.phase() == output::OutputPhase::idle; },
                          kLongWait))
        << "cut: " << output.status().value_or(QString()).toStdString();
    child<QPushButton>(clips, QStringLiteral("buildPackage"))->click();
    ASSERT_TRUE(waitUntil([&] { return output.lastPackage().has_value(); }, kLongWait))
        << "pack: " << output.status().value_or(QString()).toStdString();

    const QString package = path(QStringLiteral("work/film/film.veskpkg"));
    EXPECT_EQ(output.lastPackage()->path, package);
    EXPECT_EQ(output.lastPackage()->clipCount, 2);
    const std::vector<ZipEntry> entries = readZipEntries(package);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "manifest.json");
    const auto manifest = nlohmann::ordered_json::parse(entries[0].data.toStdString());
    EXPECT_EQ(manifest["format"], "vesk-intake");
    EXPECT_EQ(manifest["version"], 2);
    std::vector<nlohmann::ordered_json> attachments;
    collectAttachments(manifest, attachments);
    ASSERT_EQ(attachments.size(), 2u);
    // Fast cuts start at the key frame before the padded start: each clip at least covers its phrases.
    const double least[] = {2.5, 7.5};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ZipEntry& clip = entries[i + 1];
        EXPECT_EQ(clip.name, "files/att-" + std::to_string(i + 1) + ".mp4");
        EXPECT_EQ("files/" + attachments[i]["file"].get<std::string>(), clip.name);
        EXPECT_EQ(attachments[i]["size"], clip.data.size());
        const double seconds = durationOf(clip.data, path(QStringLiteral("clip.mp4")));
        EXPECT_GE(seconds, least[i]);
        EXPECT_LE(seconds, least[i] + 3.0);
    }

    closeWindowAndEnd();
    EXPECT_EQ(exitCodes, std::vector<int> {0});
    EXPECT_TRUE(fatalRecords().empty()) << fatalRecords().front().dump();
}

TEST_F(Road, ClosingTheWindowDuringRecognitionSavesStopsTheWorkerAndEnds)
{
    recognizer = std::make_shared<sources::testing::FakeRecognizerLauncher>();
    recognizer->answerStop = true;
    screens::ProjectScreen* screen = openVideoFromHome();
    ASSERT_NE(screen, nullptr);
    QRadioButton* speech = sourceChoice(screen, QStringLiteral("source:speech"));
    ASSERT_NE(speech, nullptr);
    speech->click();
    QPushButton* recognize = child<QPushButton>(screen->sourcePanel(), QStringLiteral("recognize"));
    ASSERT_TRUE(recognize && waitUntil([&] { return recognize->isVisible() && recognize->isEnabled(); }));
    recognize->click();
    ASSERT_TRUE(waitUntil([&] { return !recognizer->runs().empty(); }, kLongWait));
    sources::testing::FakeRecognizerRun& run = recognizer->lastRun();
    EXPECT_EQ(run.request().input.video, video);
    run.ready();
    run.window(0, 20, {{1.0, 1.5, QStringLiteral(" добрый")}, {1.6, 2.2, QStringLiteral(" день.")}});
    ASSERT_TRUE(waitUntil([&] { return screen->phrasePanel()->list()->visiblePhrases().size() == 1; }));

    screen->document().project().setFactTitle(QStringLiteral("Речь"));
    screen->document().scheduleSave();
    const size_t savesBefore = log.records(QStringLiteral("project.save")).size();
    const QString projectFile = screen->document().file();
    closeWindowAndEnd();

    EXPECT_EQ(run.stopRequests(), 1);
    EXPECT_EQ(exitCodes, std::vector<int> {0});
    EXPECT_EQ(log.records(QStringLiteral("project.save")).size() - savesBefore, 1u) << "saved once";
    EXPECT_EQ(project::readProjectFile(projectFile).factTitle(), QStringLiteral("Речь"));
    EXPECT_TRUE(fatalRecords().empty()) << fatalRecords().front().dump();
}

TEST_F(Road, ClosingTheWindowWithTheProjectOpenSavesOnceAndEndsInOrder)
{
    screens::ProjectScreen* screen = openVideoFromHome();
    ASSERT_NE(screen, nullptr);
    const QString projectFile = path(QStringLiteral("work/film/film.vantrel"));
    EXPECT_EQ(screen->document().file(), projectFile);
    ASSERT_TRUE(waitUntil([&] { return !log.records(QStringLiteral("player.video")).empty(); }, kLongWait))
        << "no picture";

    // A change not yet written when the window closes.
    screen->document().project().setFactTitle(QStringLiteral("Нарезка"));
    screen->document().scheduleSave();
    const size_t savesBefore = log.records(QStringLiteral("project.save")).size();
    closeWindowAndEnd();

    EXPECT_EQ(exitCodes, std::vector<int> {0});
    EXPECT_EQ(childStops, 1);
    EXPECT_EQ(log.records(QStringLiteral("project.save")).size() - savesBefore, 1u) << "saved once";
    EXPECT_EQ(project::readProjectFile(projectFile).factTitle(), QStringLiteral("Нарезка"));
    EXPECT_EQ(log.records(QStringLiteral("app.stop")).size(), 1u);
    EXPECT_TRUE(fatalRecords().empty()) << fatalRecords().front().dump();
}

} // namespace
} // namespace vantrel::app
