/*
 * Runs the tool search, the tools folder choice and the media probe with shell scripts in place of
 * ffmpeg and ffprobe. The search tests narrow the environment first, then follow a folder from the
 * choice through its check to the preferences or to a recording callback. The probe test follows a
 * failure from the script's exit code to a dialog, whose closing completes the future. Results
 * arrive through futures, so the tests wait for them before looking at shared state.
 */
#include "media/probe/media_probe.h"
#include "media/tools/tools_notifier.h"
#include "media/tools/tools_search.h"

#include "foundation/app_root.h"
#include "foundation/device_prefs.h"
#include "foundation/preferences.h"

#include "fake_tools.h"
#include "setup_fixtures.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace vantrel::media {
namespace {

using testing::await;
using testing::writeFakeTools;
using testing::writeScript;
using vantrel::testing::waitUntil;

// Sets or unsets one environment variable for a scope and puts the earlier state back on leaving
// it. The name is kept as a bare pointer, so it must outlive the object; the string literals used
// here do.
class EnvVar
{
public:
    EnvVar(const char* name, const QByteArray& value) : m_name(name), m_saved(qgetenv(name)), m_was(qEnvironmentVariableIsSet(name))
    {
        // A null array means unset, while an empty but non-null one would set the variable to an
        // empty value.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvVar()
    {
        // The flag keeps a variable that was set but empty apart from one that was not set, which
        // the saved bytes alone would blur.
        if (m_was)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_saved;
    bool m_was;
};

using AppWiring = testing::AppRootTest;

TEST_F(AppWiring, SearchUsesTheRootsToolsFolderAndTheStoredFolder)
{
    // With these three changed, an ffmpeg installed on the test machine cannot be found through
    // them and win over the fake one.
    const EnvVar path("PATH", "/nowhere");
    const EnvVar local("LOCALAPPDATA", QByteArray());
    const EnvVar program("ProgramFiles", QByteArray());
    EXPECT_EQ(toolsDir(), QDir(foundation::AppRoot::userDir()).filePath(QStringLiteral("tools")));
    const QString own = QDir(toolsDir()).filePath(QStringLiteral("ffmpeg-9.0.2"));
    writeFakeTools(own);

    const ToolsLookup fromOwn = await(findMediaTools());
    ASSERT_TRUE(fromOwn.found()) << fromOwn.notFound()->message.toStdString();
    EXPECT_EQ(fromOwn.found()->source, QStringLiteral("extra"));
    EXPECT_EQ(currentMediaTools(), *fromOwn.found());

    const QString mine = m_temp.filePath(QStringLiteral("mine"));
    writeFakeTools(mine, testing::fakeFfmpegBody(QStringLiteral("ffmpeg version mine")));
    ASSERT_TRUE(await(useToolsFolder(mine)).found());
    EXPECT_EQ(foundation::Preferences::instance().getString(QString::fromLatin1(foundation::kFfmpegDirKey)), mine);
    EXPECT_EQ(currentMediaTools()->version, QStringLiteral("ffmpeg version mine"));

    // The tools in the application's own folder are still there, so this also shows that the
    // stored folder goes before them.
    const ToolsLookup fromSettings = await(findMediaTools());
    ASSERT_TRUE(fromSettings.found());
    EXPECT_EQ(fromSettings.found()->source, QStringLiteral("settings"));
}

TEST_F(AppWiring, ChooseToolsFolderAnswersWithTheMessageOrNothing)
{
    ToolsNotifier notifier;
    QStringList stored;
    ToolsSearchEnv env = appToolsSearchEnv();
    env.notifier = &notifier;
    env.storeToolsFolder = [&stored](const QString& folder) {
        stored.append(folder);
        return QtFuture::makeReadyFuture(true);
    };
    std::optional<QString> answer;
    QString askedTitle;
    // Answers at once with whatever the captured variable holds at the time of the call, so each
    // step below only reassigns it. While it is empty the picker acts as a cancelled dialog.
    auto picker = [&](QWidget*, const QString& title, std::function<void(std::optional<QString>)> done) {
        askedTitle = title;
        done(answer);
    };

    EXPECT_EQ(await(chooseToolsFolder(nullptr, env, picker)), std::nullopt);
    EXPECT_EQ(askedTitle, QStringLiteral("Папка, где лежат ffmpeg и ffprobe"));
    EXPECT_FALSE(notifier.value());

    // This test puts no tools here, so the choice is refused with a message and the storing
    // callback is not reached.
    answer = m_temp.filePath(QStringLiteral("program"));
    const auto refused = await(chooseToolsFolder(nullptr, env, picker));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->startsWith(QStringLiteral("ffmpeg не найден.")));
    EXPECT_TRUE(stored.isEmpty());

    const QString mine = m_temp.filePath(QStringLiteral("mine"));
    writeFakeTools(mine);
    answer = mine;
    EXPECT_EQ(await(chooseToolsFolder(nullptr, env, picker)), std::nullopt);
    EXPECT_EQ(stored, QStringList{mine});
    ASSERT_TRUE(notifier.value() && notifier.value()->found());
}

// Returns the first visible message dialog among the top-level widgets, or null. A hidden one does
// not count, so a closed dialog cannot pass for a new one.
QDialog* shownMessageDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->objectName() == QLatin1String("vantrelMessageDialog") && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST(ProbeOrShow, ShowsTheProbeErrorOverAScreenThatIsStillThere)
{
    QTemporaryDir temp;
    MediaTools failing;
    failing.ffprobe = writeScript(temp.path(), QStringLiteral("ffprobe"), QStringLiteral("echo 'moov atom not found' >&2; exit 1"));

    auto screen = std::make_unique<QWidget>();
    screen->show();
    QFuture<std::optional<MediaProbe>> shown = probeMediaOrShow(screen.get(), failing, QStringLiteral("/x/a.mp4"));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownMessageDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Файл не разобран"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("message"))->text(),
              QStringLiteral("Файл не читается как видео: ffprobe не разобрал его (код 1). Похоже, файл повреждён или "
                             "это не видео; подробности — в журнале."));
    // The future waits for the user: it stays open while the dialog is shown and yields an empty
    // result once that is closed.
    EXPECT_FALSE(shown.isFinished());
    dialog->close();
    EXPECT_EQ(await(shown), std::nullopt);

    // The screen goes away while ffprobe runs: nothing is shown.
    MediaTools slow;
    slow.ffprobe = writeScript(temp.path(), QStringLiteral("slow"), QStringLiteral("sleep 0.5; exit 1"));
    QFuture<std::optional<MediaProbe>> gone = probeMediaOrShow(screen.get(), slow, QStringLiteral("/x/a.mp4"));
    // The script sleeps for half a second, so the widget is destroyed while the probe is still
    // running. The future must still finish, or the await would hang.
    screen.reset();
    EXPECT_EQ(await(gone), std::nullopt);
    EXPECT_EQ(shownMessageDialog(), nullptr);

    MediaTools working;
    working.ffprobe = writeScript(temp.path(), QStringLiteral("ok"),
                                  QStringLiteral("echo '{\"streams\": [], \"format\": {\"format_name\": \"mp4\"}}'"));
    // A successful probe needs no screen, so the parent may be null. An empty stream list still
    // counts as a success.
    const auto probe = await(probeMediaOrShow(nullptr, working, QStringLiteral("/x/a.mp4")));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->formatName, QStringLiteral("mp4"));
}

} // namespace
} // namespace vantrel::media
