// The folder buttons on Linux: xdg-open reports failure only through its exit code, and the
// freedesktop file-manager call comes first where a session bus exists.
#include "foundation/messages.h"

#include "diagnostics/testing/log_capture.h"
#include "shown_snacks.h"
#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace vantrel::foundation;
using vantrel::diagnostics::testing::LogCapture;
using vantrel::foundation::testing::visibleSnacks;
using vantrel::testing::waitUntil;

namespace {

// Counts QProcess objects under the application object, so false means the opener's object has
// been deleted, not merely that its process has ended. PrivateBus's daemon has no parent and is
// therefore not counted.
bool fileManagerRunning()
{
    return !QCoreApplication::instance()->findChildren<QProcess*>().isEmpty();
}

// A fake xdg-open, the only program on PATH while this lives. It waits on a pipe until the
// test lets it go, writes its arguments, says something on stderr and ends as the script says.
class FakeOpener
{
public:
    // Prepares everything the script needs before PATH points to it: the pipe, then the script,
    // then its execute bit. The ending is pasted in as shell text, so a "$1" in it expands to the
    // opener's own first argument when the script runs.
    explicit FakeOpener(const QString& ending)
    {
        EXPECT_TRUE(m_bin.isValid());
        EXPECT_EQ(::mkfifo(gate().toLocal8Bit().constData(), 0600), 0);
        QFile script(m_bin.filePath(Internal::fileManagerProgram()));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // With PATH cut down to one folder the script can use just shell built-ins (read, printf)
        // and programs named by full path, hence /bin/mv. The arguments go to a .tmp file that is
        // then renamed, so the args file is complete from the moment it exists.
        script.write(QStringLiteral("#!/bin/sh\nread go < '%1'\nprintf '%s\\n' \"$@\" > '%2.tmp'\n/bin/mv '%2.tmp' '%2'\n%3\n")
                         .arg(gate(), argsFile(), ending)
                         .toUtf8());
        // Closing flushes the text and gives up the write handle; Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        qputenv("PATH", m_bin.path().toLocal8Bit());
    }

    ~FakeOpener() { qputenv("PATH", m_oldPath); }

    // Lets the script past its read. Returns false if no script opened the pipe in time, which is
    // also how a test learns that no opener was started.
    bool release()
    {
        int fd = -1;
        // Fails until the script holds the pipe open for reading.
        if (!waitUntil([&] { return (fd = ::open(gate().toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK)) >= 0; }))
            return false;
        // The newline is needed: the shell's read waits for a whole line.
        const bool written = ::write(fd, "go\n", 3) == 3;
        ::close(fd);
        return written;
    }

    // True once the script has passed the gate and recorded its arguments, which may be before it
    // has ended.
    bool ran() const { return QFile::exists(argsFile()); }
    // One line per argument, so a single "/reports" reads as "/reports\n" and a path split in two
    // would show as two lines. A missing file gives an empty string.
    QString arguments() const
    {
        QFile file(argsFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString gate() const { return m_bin.filePath(QStringLiteral("gate")); }
    QString argsFile() const { return m_bin.filePath(QStringLiteral("args")); }

    QTemporaryDir m_bin;
    // Member initialisers run before the constructor's body, so this holds the PATH from before
    // the body replaces it.
    const QByteArray m_oldPath = qgetenv("PATH");
};

// The tests pass the inner screen and look for snacks in the outer window, so a message has to
// find its way from the widget to its window. The window owns the screen and deletes it.
struct Window {
    Window()
    {
        window.resize(800, 600);
        window.show();
        screen = new QWidget(&window);
    }
    QWidget window;
    QWidget* screen = nullptr;
};

} // namespace

// Runs one opener per row and checks three things: the call returns while the script is still
// held, the snack matches the way the script ended, and the log has the opener's stderr. "kill
// -KILL $$" makes the shell kill itself, which gives a crash and no exit code. Where "logged" is
// empty the search for it succeeds at once, so such rows check the snack and that one warning was
// written.
TEST(FileManagerExit, AFailureToldOnlyByTheExitCodeReachesTheMessageBarWithoutWaitingForIt)
{
    struct Case {
        const char* ending;
        QString shown;      // empty: nothing to tell
        const char* logged; // what of the opener's own words the log must hold
    };
    const Case cases[] = {
        {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3",
         QStringLiteral("Папку не открыть: xdg-open не нашёл в системе файлового менеджера."), "no method available"},
        {"echo \"xdg-open: file '$1' does not exist\" >&2; exit 2",
         QStringLiteral("Папку не открыть: xdg-open не находит её на диске."), "does not exist"},
        {"exit 4", QStringLiteral("Папку не открыть: xdg-open завершился с кодом 4."), ""},
        {"kill -KILL $$", QStringLiteral("Папку не открыть: xdg-open завершился аварийно."), ""},
        {"exit 0", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        // A new capture for each row, since the count of warnings below must cover this row alone.
        LogCapture log;
        Window w;
        FakeOpener opener(QString::fromUtf8(c.ending));
        openFolderInExplorer(QStringLiteral("/projects/лекция"), w.screen);
        // The opener is still waiting on its gate: the call did not wait for it to end.
        EXPECT_TRUE(fileManagerRunning());
        EXPECT_FALSE(opener.ran());
        ASSERT_TRUE(opener.release());
        // Waiting for the process object to go, not for the args file, because the exit code is
        // known only after the script has ended.
        ASSERT_TRUE(waitUntil([&] { return !fileManagerRunning(); }, 10000));
        EXPECT_EQ(opener.arguments(), QStringLiteral("/projects/лекция\n"));
        const auto warnings = log.records("tools.run", QStringLiteral("Папку не открыть"));
        if (c.shown.isEmpty()) {
            EXPECT_TRUE(visibleSnacks(&w.window).isEmpty());
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        EXPECT_EQ(visibleSnacks(&w.window), QStringList{c.shown});
        // The opener's own words go to the log only.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0]["data"]["error"].get<std::string>().find(c.logged), std::string::npos)
            << warnings[0].dump();
    }
}

namespace {

// A session bus of the test's own, so that no desktop's file manager answers.
class PrivateBus
{
public:
    // Starts dbus-daemon on a socket in its own folder. "unix:dir" lets the daemon pick the
    // socket's name, so the address has to be read back from its first line of output. --nofork
    // keeps the daemon the direct child of m_daemon, so that terminate() reaches it.
    PrivateBus()
    {
        EXPECT_TRUE(m_dir.isValid());
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        m_daemon.setStandardInputFile(QProcess::nullDevice());
        m_daemon.start();
        // The second condition ends the wait early when the daemon cannot start or quits. The
        // address is then empty, and the test reports that by its own assertion.
        EXPECT_TRUE(waitUntil([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; }, 10000));
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    QString address;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

// org.freedesktop.FileManager1 that shows the items or refuses.
class FakeFileManager : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
                              "<arg name=\"URIs\" type=\"as\" direction=\"in\"/>"
                              "<arg name=\"StartupId\" type=\"s\" direction=\"in\"/></method></interface>");
    }
    // Returning false tells Qt that the call was not handled here. The URIs are recorded before
    // the reply is chosen, so a refused call can be checked as well as an accepted one.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QStringLiteral("ShowItems"))
            return false;
        shown = message.arguments().value(0).toStringList();
        connection.send(refuse ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                          QStringLiteral("refused"))
                               : message.createReply());
        return true;
    }

    bool refuse = false;
    QStringList shown;
};

// The bus is set before the program's first use of the session bus and kept for every test of
// the suite, since that connection is made once per process.
class FileManagerBus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_bus = new PrivateBus;
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address.toUtf8());
    }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }

    static PrivateBus* s_bus;
};

// A pointer, so that the daemon is started by SetUpTestSuite and not during static initialisation.
PrivateBus* FileManagerBus::s_bus = nullptr;

} // namespace

// Follows the order of attempts: ShowItems on the bus first, then the opener with the file's
// folder if nobody answers or the answer is an error. A refusal followed by a successful opener
// shows the user nothing.
TEST_F(FileManagerBus, TheFileIsShownByTheFileManagerOrItsFolderOpenedAndAFailureTold)
{
    ASSERT_FALSE(s_bus->address.isEmpty()) << "dbus-daemon gave no address";
    struct Case {
        const char* name;
        bool fileManagerOnBus;
        bool refuses;
        const char* openerEnding;
        bool folderOpened;
        QString shown;
    };
    const Case cases[] = {
        {"no file manager, no opener method", false, false, "exit 3", true,
         QStringLiteral("Папку не открыть: xdg-open не нашёл в системе файлового менеджера.")},
        {"the file manager refuses, the folder opens", true, true, "exit 0", true, {}},
        {"the file manager shows it", true, false, "exit 0", false, {}},
    };
    const QString file = QStringLiteral("/reports/отчёт 1.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        FakeFileManager fake;
        fake.refuse = c.refuses;
        const QString name = QStringLiteral("fake-file-manager-") + QString::fromUtf8(c.name);
        {
            // The inner block drops this handle before disconnectFromBus() at the end of the row:
            // Qt keeps a connection open while a QDBusConnection still refers to it. Closing it
            // frees the service name for the next row.
            QDBusConnection own = QDBusConnection::connectToBus(s_bus->address, name);
            ASSERT_TRUE(own.isConnected());
            if (c.fileManagerOnBus) {
                // The object comes before the name, so nobody can find the service on the bus
                // without its object.
                ASSERT_TRUE(own.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake));
                ASSERT_TRUE(own.registerService(QStringLiteral("org.freedesktop.FileManager1")));
            }
        }
        FakeOpener opener(QString::fromUtf8(c.openerEnding));
        QFuture<void> done = selectInFileManager(file, w.screen);
        // The opener is still held at its gate here, so this wait would run out if the future
        // waited for the opener to end.
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 10000));
        if (c.folderOpened) {
            ASSERT_TRUE(opener.release());
            ASSERT_TRUE(waitUntil([&] { return !fileManagerRunning(); }, 10000));
            EXPECT_EQ(opener.arguments(), QStringLiteral("/reports\n"));
        } else {
            EXPECT_FALSE(fileManagerRunning());
            EXPECT_FALSE(opener.ran());
        }
        if (c.fileManagerOnBus) {
            ASSERT_EQ(fake.shown.size(), 1);
            // Compared after decoding, because the space and the Cyrillic letters may be
            // percent-encoded in the URI.
            EXPECT_EQ(QUrl(fake.shown[0]).toLocalFile(), file);
        }
        if (c.shown.isEmpty())
            EXPECT_TRUE(visibleSnacks(&w.window).isEmpty());
        else
            EXPECT_EQ(visibleSnacks(&w.window), QStringList{c.shown});
        QDBusConnection::disconnectFromBus(name);
    }
}
