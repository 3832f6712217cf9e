/*
 * Runs the hand-over of a package against shell scripts that take the place of the vesk program
 * and of xdg-open. Each script records its arguments, and argsOf waits for that record, reads it
 * and deletes it, so a test sees which program ran and with what. The tests follow the order of
 * attempts: a package is built if none is current, then vesk beside the program folder is tried,
 * then xdg-open from PATH, and the user is told the outcome. Environment and program folder are
 * shared by the whole process, so the fixture sets and restores them around each test.
 */
#include "media/tools/tools_notifier.h"
#include "output/clips_panel_actions.h"
#include "output/clips_panel_host.h"
#include "output/hand_over.h"
#include "output_fixture.h"

#include <gtest/gtest.h>

namespace vantrel::output {
namespace {

using testing::await;
using vantrel::testing::waitUntil;

using testing::TestHost;

// A program that writes its arguments, one a line, to <folder>/<name>.args and exits with the code.
QString recorder(const QString& folder, const QString& name, int code = 0)
{
    // The arguments go to a temporary name that is then renamed, so whoever waits for the .args
    // file never reads it half written. The first arg call fills %1 and %2 together, which leaves
    // %3 for the exit code.
    return testing::writeScript(QDir(folder).filePath(name),
                                QStringLiteral("for a; do echo \"$a\"; done > '%1/%2.args.tmp'\n"
                                               "mv '%1/%2.args.tmp' '%1/%2.args'\nexit %3")
                                    .arg(folder, name)
                                    .arg(code));
}

class HandOverTest : public ::testing::Test, public testing::ProjectFixture
{
protected:
    void SetUp() override
    {
        m_tools = testing::fakeTools(path("tools"), path("ffmpeg.log"));
        // Tools are published the way a finished search does it: beginSearch gives the value that
        // store takes along with them.
        media::toolsNotifier().store(media::toolsNotifier().beginSearch(), m_tools);
        testing::writeFile(m_videoPath, "video bytes");
        addClip(1, 3, "первый");

        m_oldPath = qgetenv("PATH");
        m_oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_fakeBin = path("fakebin");
        QDir().mkpath(m_fakeBin);
        // The fake folder comes first, so its xdg-open wins over one installed on the machine,
        // while the scripts still find mv further on.
        qputenv("PATH", (m_fakeBin + ":" + QString::fromLocal8Bit(m_oldPath)).toLocal8Bit());
        // No bus listens at this address, so nothing started here can reach the desktop session of
        // whoever runs the tests.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        Internal::setProgramFolder(path("Tools/Cutter"));
        QDir().mkpath(path("Tools/Cutter"));
        m_controller = makeController();
    }
    void TearDown() override
    {
        // Later tests in the same process would otherwise inherit the fake PATH and bus.
        qputenv("PATH", m_oldPath);
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_oldBus);
        Internal::setProgramFolder({});
    }

    // Returns a marker instead of failing when the record does not appear, so the caller's
    // comparison shows that the program did not run. The text "a\n" splits into "a" and an empty
    // string, hence the removal of empty lines; an empty argument would vanish with them.
    QStringList argsOf(const QString& folder, const QString& name)
    {
        const QString file = QDir(folder).filePath(name + ".args");
        if (!waitUntil([&] { return QFile::exists(file); }, 10000))
            return {"<not run>"};
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        lines.removeAll(QString());
        // Without this a second call would read the record of the previous run and miss that
        // nothing was started.
        QFile::remove(file);
        return lines;
    }

    media::MediaTools m_tools;
    QByteArray m_oldPath, m_oldBus;
    QString m_fakeBin;
    std::unique_ptr<OutputController> m_controller;
    TestHost m_host;
};

TEST_F(HandOverTest, HostProgramBesideTheProgramFolder)
{
    // Nothing is found until the script exists in Tools/app, the sibling of Tools/Cutter. For
    // another program folder the same script is not found, so the search is relative to that
    // folder.
    EXPECT_FALSE(findHostExecutable());
    const QString host = recorder(path("Tools/app"), "vesk");
    EXPECT_EQ(findHostExecutable(), host);
    EXPECT_EQ(findHostExecutable(path("Other/Cutter")), std::nullopt);
}

TEST_F(HandOverTest, VeskProgramGetsThePackageBuiltFirst)
{
    recorder(path("Tools/app"), "vesk");
    recorder(m_fakeBin, "xdg-open");
    await(handOver(m_controller.get(), &m_host));
    ASSERT_TRUE(m_controller->lastPackage());
    EXPECT_EQ(argsOf(path("Tools/app"), "vesk"), QStringList {m_controller->lastPackage()->path});
    EXPECT_EQ(m_host.snacks, QStringList {"Пакет передан в ВЕСК — дальше ворота приёма в его окне."});
    EXPECT_FALSE(QFile::exists(QDir(m_fakeBin).filePath("xdg-open.args")));

    // The same package goes again unchanged; one changed on disk is built anew.
    const QDateTime built = QFileInfo(m_controller->lastPackage()->path).lastModified();
    await(handOver(m_controller.get(), &m_host));
    EXPECT_EQ(argsOf(path("Tools/app"), "vesk").size(), 1);
    EXPECT_EQ(QFileInfo(m_controller->lastPackage()->path).lastModified(), built);
    // A deleted file is enough to make the package no longer current, so the next hand-over has to
    // build it again.
    QFile::remove(m_controller->lastPackage()->path);
    EXPECT_FALSE(currentPackage(*m_controller));
    await(handOver(m_controller.get(), &m_host));
    EXPECT_TRUE(QFile::exists(m_controller->lastPackage()->path));
    // One message for each of the three hand-overs above.
    EXPECT_EQ(m_host.snacks.size(), 3);
}

TEST_F(HandOverTest, SystemHandlerWhenVeskIsAbsentOrFails)
{
    recorder(m_fakeBin, "xdg-open");
    await(handOver(m_controller.get(), &m_host));
    ASSERT_TRUE(m_controller->lastPackage());
    EXPECT_EQ(argsOf(m_fakeBin, "xdg-open"), QStringList {m_controller->lastPackage()->path});
    EXPECT_EQ(m_host.snacks.last(), "Пакет открыт программой, назначенной для .veskpkg, — обычно это ВЕСК: его "
                                    "установщик заводит эту связь.");

    // A VESK program that cannot start falls back to the handler.
    testing::writeFile(path("Tools/app/vesk"), "not a program");
    await(handOver(m_controller.get(), &m_host));
    EXPECT_EQ(argsOf(m_fakeBin, "xdg-open"), QStringList {m_controller->lastPackage()->path});
    EXPECT_TRUE(m_host.snacks.last().startsWith("Пакет открыт программой"));

    // Both failing is said so, not reported as success.
    recorder(m_fakeBin, "xdg-open", 4);
    // The broken vesk file is still in place, so both causes appear in the message, in the order
    // of the attempts, with the exit code 4 of the new script.
    await(handOver(m_controller.get(), &m_host));
    EXPECT_EQ(m_host.snacks.last(), "Пакет не передан: vesk не запускается; xdg-open завершился с кодом 4.");
    QFile::remove(path("Tools/app/vesk"));
    QFile::remove(QDir(m_fakeBin).filePath("xdg-open"));
    // Only the fake folder: a machine's own xdg-open must not be found.
    qputenv("PATH", m_fakeBin.toLocal8Bit());
    // With vesk gone as well, only the handler is named: an absent vesk is not a failure to
    // report.
    await(handOver(m_controller.get(), &m_host));
    EXPECT_EQ(m_host.snacks.last(), "Пакет не передан: xdg-open не запускается.");
}

TEST_F(HandOverTest, FailedBuildStartsNothing)
{
    recorder(path("Tools/app"), "vesk");
    // Without clips the build has nothing to pack. The reason goes to the controller's status, so
    // no message of the hand-over's own is expected.
    m_project->setClips({});
    await(handOver(m_controller.get(), &m_host));
    EXPECT_TRUE(m_host.snacks.isEmpty());
    EXPECT_EQ(*m_controller->status(), "Клипов нет — отметьте фразы.");
    // That nothing starts can be shown only by letting time pass, so this waits out the whole
    // interval.
    EXPECT_FALSE(waitUntil([&] { return QFile::exists(path("Tools/app/vesk.args")); }, 500));
}

TEST_F(HandOverTest, ShowOutputOpensTheFolderOfThePackageOrOfTheClips)
{
    recorder(m_fakeBin, "xdg-open");
    await(showOutput(m_controller.get()));
    EXPECT_EQ(argsOf(m_fakeBin, "xdg-open"), QStringList {m_projectFolder}); // the clips folder's parent
    ASSERT_TRUE(await(m_controller->buildPackage(m_tools)));
    await(showOutput(m_controller.get()));
    // The package lies in the same project folder, so the argument is equal to the one before;
    // since argsOf deleted the first record, this one proves a second start.
    EXPECT_EQ(argsOf(m_fakeBin, "xdg-open"), QStringList {m_projectFolder});
}

} // namespace
} // namespace vantrel::output
