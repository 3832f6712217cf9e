// The user's whole road through the program, in process: the start-up, the home screen with
// scripted dialogs, the project screen over real ffmpeg and libmpv (without sound), and the
// window closed at the end.
#include "open_fixture.h"

#include "app/app_shutdown.h"
#include "app/app_startup.h"
#include "app/window_manager.h"

#include "foundation/app_root.h"
#include "foundation/child_processes.h"
#include "foundation/current_open_project.h"
#include "foundation/device_prefs_store.h"
#include "foundation/navigator.h"
#include "foundation/preferences.h"
#include "media/mpv_player.h"
#include "media/player_library.h"
#include "media/player_session.h"
#include "media/tools_notifier.h"
#include "screens/home_screen.h"
#include "screens/project_screen.h"

#include "diagnostics/testing/log_capture.h"
#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

namespace vantrel::app {
namespace {

using project::testing::FakePrompts;
using vantrel::testing::waitUntil;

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
        s.stopChildProcesses = [] { foundation::childProcesses().stopAll(); };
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
                           << ::testing::PrintToString(log.records(QStringLiteral("crash.zone")));
        return shownScreen;
    }

    // Closes the window as the user does and lets the program end as the runner does.
    void closeWindowAndEnd()
    {
        EXPECT_FALSE(window->close()) << "the shutdown decides";
        EXPECT_TRUE(waitUntil([&] { return !exitCodes.empty(); }, kLongWait)) << "the shutdown hangs";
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
};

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
    EXPECT_EQ(log.records(QStringLiteral("project.save")).size() - savesBefore, 1u) << "saved once";
    EXPECT_EQ(project::readProjectFile(projectFile).factTitle(), QStringLiteral("Нарезка"));
    EXPECT_EQ(log.records(QStringLiteral("app.stop")).size(), 1u);
    EXPECT_TRUE(fatalRecords().empty()) << fatalRecords().front().dump();
}

} // namespace
} // namespace vantrel::app
