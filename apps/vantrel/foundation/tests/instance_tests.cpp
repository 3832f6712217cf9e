/*
 * Exercises launch-argument cleaning and the single-instance service at two levels. In-process
 * tests install an environment, a counting window and sometimes a fake clock, then read back the
 * records, the window count and the port. Process tests start probe programs that share one
 * temporary folder, steer them through files placed there and follow them by their printed lines.
 * The service and the arguments channel are process-wide state, so tests that use the service
 * reset it before setting an environment. Waiting goes through waitUntil or waitLine, because
 * answers arrive later or from another process.
 */
#include "foundation/launch_args.h"
#include "foundation/single_instance.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

using namespace vantrel::foundation;
using vantrel::testing::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// A probe that ends as a duplicate has this text in its output, so the tests use it to tell a
// launch that handed over from one that became the owner.
const QString kDuplicate = QStringLiteral("ВЕСК.Вантрел: дубликат процесса, завершаем работу.");

std::vector<QString> messagesOf(const std::vector<InstanceRecord>& records)
{
    std::vector<QString> out;
    for (const auto& r : records)
        out.push_back(r.message);
    return out;
}

// A window that counts how often it was brought forward.
class CountingWindow : public InstanceWindow
{
public:
    // Reports the state that restore() clears, so a test can see that a minimized window was
    // restored as well as focused.
    bool isMinimized() override { return m_minimized; }
    void restore() override { m_minimized = false; }
    bool isVisible() override { return true; }
    void show() override {}
    void focus() override { ++fronts; }
    // Incremented in focus() alone, so it counts completed attempts to come forward and ignores
    // restore() and show().
    int fronts = 0;
    bool m_minimized = true;
};

// Runs the service inside the test process, with this process as the owner. Tests play the second
// launch with plain sockets, so they control exactly which bytes arrive, when they arrive and when
// the connection ends.
class InstanceServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A short idle time of 300 ms keeps the idle test quick. Tests in which an idle close
        // would confuse the result call startService() again with a far longer one.
        startService(300);
    }
    // Resets the process-wide service before the fixture's members go, so the lock and the
    // listener do not outlive the temporary folder or reach the next test.
    void TearDown() override { Internal::resetSingleInstance(); }

    // May be called again in the middle of a test: it drops the running service and builds a new
    // one with other timeouts. The window is new too, so its count starts again from 0, and the
    // port can differ, so read it after the call.
    void startService(int idleTimeoutMs, int messageDeadlineMs = 600000)
    {
        // The reset has to come before the new environment is set, because the previous service
        // still holds a lock in the same folder under the same key.
        Internal::resetSingleInstance();
        Internal::InstanceEnvironment env;
        env.lockDir = m_dir.path();
        env.instanceKey = QStringLiteral("0123456789ab");
        env.exeName = QString::fromStdString(currentExecutableName());
        env.idleTimeoutMs = idleTimeoutMs;
        env.messageDeadlineMs = messageDeadlineMs;
        Internal::setInstanceEnvironment(env);
        m_window = std::make_shared<CountingWindow>();
        // The window is in place before the instance is acquired, so the very first message
        // already finds one to bring forward.
        setInstanceWindow(m_window);
        auto owner = acquireSingleInstance({});
        // The future is polled through waitUntil because acquiring can finish in a later turn of
        // the event loop.
        ASSERT_TRUE(waitUntil([&] { return owner.isFinished(); }));
        // True means that this process may run as the instance. The port check after it tells a
        // real owner from a launch that goes on without a lock, which also answers true but has
        // port 0.
        ASSERT_TRUE(owner.result());
        ASSERT_NE(Internal::instancePort(), 0);
    }

    // Opens connections that send nothing, each taking up a place in the service until the service
    // closes it or the returned socket is destroyed. Keep the returned vector alive for as long as
    // the places must stay taken.
    std::vector<std::unique_ptr<QTcpSocket>> connectSilently(int count)
    {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < count; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, Internal::instancePort());
            EXPECT_TRUE(sockets.back()->waitForConnected(5000));
        }
        return sockets;
    }

    // Sends the bytes and closes, as a second launch does.
    void send(const QByteArray& bytes)
    {
        // The count is taken before connecting. Otherwise a record written early would already be
        // included, and the wait at the end would run to its timeout.
        const size_t before = instanceRecords().size();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, Internal::instancePort());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        while (socket.bytesToWrite() > 0)
            ASSERT_TRUE(socket.waitForBytesWritten(5000));
        // Closing is what marks the end of a message, since the bytes carry no length. The wait
        // for one more record then makes the outcome readable through instanceRecords().back().
        socket.disconnectFromHost();
        EXPECT_TRUE(waitUntil([&] { return instanceRecords().size() > before; }));
    }

    QTemporaryDir m_dir;
    std::shared_ptr<CountingWindow> m_window;
};

// Builds a valid message of exactly the given size with a single long argument. The head takes 16
// bytes and the tail 3, so a size of 100 gives 81 letters. The size must be at least 19, or the
// filler length would be negative.
QByteArray messageOfSize(qsizetype size)
{
    const QByteArray head = R"({"v":1,"args":[")";
    const QByteArray tail = R"("]})";
    return head + QByteArray(size - head.size() - tail.size(), 'a') + tail;
}

} // namespace

// Tells two outcomes apart: an empty list is a readable message without usable arguments, while
// nullopt is a message that could not be read.
TEST(InstanceMessage, Parse)
{
    struct Case { QByteArray bytes; std::optional<QStringList> args; };
    // The version is not checked: 1, 2 and none give the same result. Within args, strings are
    // trimmed, while empty ones, options and values that are not strings are skipped one by one,
    // so the mixed row keeps a and c. A byte that is not valid UTF-8 becomes U+FFFD and does not
    // spoil the message. A missing args or one that is not an array makes the whole message
    // unreadable.
    const Case cases[] = {
        {R"({"v":1,"args":["a"]})", QStringList{"a"}},
        {R"({"v":2,"args":["a"]})", QStringList{"a"}},
        {R"({"args":["a"]})", QStringList{"a"}},
        {R"({"v":1,"args":[]})", QStringList{}},
        {R"({"args":[" a ", "", "  ", "--x", 5, null, ["b"], "c"]})", QStringList{"a", "c"}},
        {"{\"args\":[\"\xff\"]}", QStringList{QString(QChar(0xfffd))}},
        {R"({"args":"a"})", std::nullopt},
        {R"({"v":1})", std::nullopt},
        {"[1]", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        // 120 KB, under the message cap, nested deeper than any message may be.
        {"{\"x\":" + QByteArray(60000, '[') + QByteArray(60000, ']') + ",\"v\":1,\"args\":[]}", std::nullopt},
    };
    // Only the first 80 bytes go into a failure report, since the nested case would print about
    // 120 KB.
    for (const Case& c : cases)
        EXPECT_EQ(parseInstanceMessage(c.bytes), c.args) << c.bytes.left(80).toStdString();
}

TEST(LaunchArgs, CleanKeepsLinksAndMakesPathsAbsolute)
{
    // Relative paths are resolved against the current directory, so the test needs a real folder
    // with a real file and subfolder in it. The Cyrillic name with a space also covers the UTF-8
    // conversion.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("клип один.mp4"));
    QFile(file).open(QIODevice::WriteOnly);
    QDir().mkpath(dir.filePath(QStringLiteral("sub")));
    // The current directory belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    // Outer spaces are trimmed, and the option and the empty string are dropped. The link stays as
    // written, including the space inside it.
    EXPECT_EQ(cleanLaunchArgs({QStringLiteral("  ") + file + QStringLiteral("  "), QStringLiteral("--after-exit=5"),
                               QString(), QStringLiteral("https://example.org/a b")}),
              QStringList({file, QStringLiteral("https://example.org/a b")}));
    struct Case { const char* in; QString out; };
    // Only what exists on disk becomes an absolute, tidied path: sub/./../ collapses and the
    // slashes after sub go. A missing path is trimmed but stays relative, and text with a colon,
    // such as ab:cd or a drive path, stays as given.
    const Case cases[] = {
        {"sub/./../клип один.mp4", file},
        {"sub//", dir.filePath(QStringLiteral("sub"))},
        {" missing/x.mp4 ", QStringLiteral("missing/x.mp4")},
        {"C:\\Videos\\a.mp4", QStringLiteral("C:\\Videos\\a.mp4")},
        {"ab:cd", QStringLiteral("ab:cd")},
        {"--x", QString()},
    };
    for (const Case& c : cases) {
        const QStringList cleaned = cleanLaunchArgs({QString::fromUtf8(c.in)});
        // An empty out stands for an argument that is dropped, so it is compared with an empty
        // list and not with a list holding one empty string.
        EXPECT_EQ(cleaned, c.out.isEmpty() ? QStringList() : QStringList{c.out}) << c.in;
    }
    // Each argument falls into one group, so the groups add up to count: vesk:open is the link,
    // missing is the other, and 1+1+1+1 gives 4. The ordered JSON type compares key order as well,
    // so the order of the fields is part of the check.
    EXPECT_EQ(launchArgsStats({file, dir.filePath(QStringLiteral("sub")), QStringLiteral("vesk:open"),
                               QStringLiteral("missing")}),
              Json::parse(R"({"count":4,"links":1,"files":1,"dirs":1,"other":1})"));
    QDir::setCurrent(previous);
}

// The first argument that begins with the option decides, even if its number is bad: x followed by
// 5 gives nothing, not 5. A leading space means no match, as these arguments are not trimmed. A
// negative number passes through here and is dealt with by waitPreviousExit().
TEST(LaunchArgs, AfterExitPid)
{
    struct Case { QStringList args; std::optional<qint64> pid; };
    const Case cases[] = {
        {{"--after-exit=123"}, 123},
        {{"a", "--after-exit=77", "--after-exit=5"}, 77},
        {{"--after-exit=x", "--after-exit=5"}, std::nullopt},
        {{" --after-exit=5"}, std::nullopt},
        {{"--after-exit="}, std::nullopt},
        {{"--after-exit=-3"}, -3},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(afterExitPid(c.args), c.pid) << c.args.join(QLatin1Char(' ')).toStdString();
}

// Batches delivered before anyone listens are kept apart and in order, then sent out after
// listen(). Once that has happened, deliver() emits at once, which the last step checks without
// turning the event loop.
TEST(LaunchArgs, PendingBatchesFollowTheFirstListener)
{
    LaunchArgsChannel& channel = LaunchArgsChannel::instance();
    channel.deliver({QStringLiteral("a")});
    channel.deliver({QStringLiteral("b"), QStringLiteral("c")});
    // The spy is connected before listen(), as a real receiver must be, or the first batches would
    // be emitted with nobody to take them.
    QSignalSpy spy(&channel, &LaunchArgsChannel::batch);
    channel.listen();
    EXPECT_EQ(spy.count(), 0); // in a later turn of the event loop
    ASSERT_TRUE(waitUntil([&] { return spy.count() >= 2; }));
    // Counted from the end because the channel is shared by the whole process, so batches left by
    // an earlier test may come out ahead of these two.
    EXPECT_EQ(spy.at(spy.count() - 2).at(0).toStringList(), QStringList{"a"});
    EXPECT_EQ(spy.at(spy.count() - 1).at(0).toStringList(), QStringList({"b", "c"}));
    EXPECT_TRUE(channel.pending().isEmpty());
    channel.deliver({QStringLiteral("d")});
    EXPECT_EQ(spy.last().at(0).toStringList(), QStringList{"d"});
}

// The name alone tells another launch whom to ask and where: key, process id, then port. That is
// why the file can stay empty.
TEST_F(InstanceServiceTest, OwnLockFileIsEmptyAndNamedAfterKeyPidAndPort)
{
    const QString name = QStringLiteral("app.vesk.lock.0123456789ab.%1.%2")
                             .arg(currentProcessId())
                             .arg(Internal::instancePort());
    EXPECT_TRUE(QFileInfo(m_dir.filePath(name)).isFile());
    EXPECT_EQ(QFileInfo(m_dir.filePath(name)).size(), 0);
    // Releasing ends the lock and clears the port, but the file stays on disk. Whether an owner is
    // alive is therefore told by the lock held on the file, not by the file being there.
    releaseInstanceLock();
    EXPECT_TRUE(QFileInfo(m_dir.filePath(name)).isFile());
    EXPECT_EQ(Internal::instancePort(), 0);
}

TEST_F(InstanceServiceTest, MessageSizeLimit)
{
    // A message of exactly the cap is still accepted, and its single long argument counts as 1.
    // One byte more, further down, is refused.
    send(messageOfSize(kMaxInstanceMessageBytes));
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Второй запуск передал аргументы"));
    EXPECT_EQ(instanceRecords().back().data["count"], 1);
    EXPECT_EQ(m_window->fronts, 1);
    EXPECT_FALSE(m_window->m_minimized);

    send(messageOfSize(kMaxInstanceMessageBytes + 1));
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Сообщение второго запуска слишком длинное — отброшено"));
    EXPECT_TRUE(instanceRecords().back().warning);
    EXPECT_GT(instanceRecords().back().data["bytes"].get<qint64>(), kMaxInstanceMessageBytes);
    // Still 1 after the second message: one that is too long is dropped before it can touch the
    // window, unlike a message that is merely unreadable.
    EXPECT_EQ(m_window->fronts, 1);
}

TEST_F(InstanceServiceTest, UnreadableAndEmptyMessagesStillBringTheWindowForward)
{
    // Three ways to be unreadable: an object whose args has the wrong type, JSON that is not an
    // object, and bytes that are not JSON. The record holds only the length, here 12, 3 and 2
    // bytes, not the content.
    for (const QByteArray& bytes : {QByteArray(R"({"args":"a"})"), QByteArray("[1]"), QByteArray("\x01\x02")}) {
        send(bytes);
        EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Сообщение второго запуска не разобрано"));
        EXPECT_EQ(instanceRecords().back().data, Json({{"bytes", bytes.size()}}));
    }
    EXPECT_EQ(m_window->fronts, 3);
    // Compared with an earlier size and not with 0, since the channel is shared between tests. A
    // message without arguments must bring the window forward without adding an empty batch.
    const auto pendingBefore = LaunchArgsChannel::instance().pending().size();
    send(R"({"v":1,"args":[]})");
    ASSERT_FALSE(instanceRecords().empty());
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Второй запуск передал аргументы"));
    EXPECT_EQ(instanceRecords().back().data["count"], 0);
    EXPECT_EQ(LaunchArgsChannel::instance().pending().size(), pendingBefore);
    EXPECT_EQ(m_window->fronts, 4);
}

TEST_F(InstanceServiceTest, NinthConnectionIsClosedWhileEightAreHeld)
{
    // An idle time far beyond the test: only the refusal can close a connection here.
    startService(600000);
    const auto held = connectSilently(8);
    QTcpSocket ninth;
    ninth.connectToHost(QHostAddress::LocalHost, Internal::instancePort());
    // Connecting succeeds even for the ninth, because the system completes the handshake for a
    // listening port by itself. The refusal therefore shows up as a close soon afterwards, which
    // the next line waits for.
    ASSERT_TRUE(ninth.waitForConnected(5000));
    EXPECT_TRUE(waitUntil([&] { return ninth.state() == QAbstractSocket::UnconnectedState; }));
    for (const auto& socket : held)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(m_window->fronts, 0);
}

TEST_F(InstanceServiceTest, IdleConnectionsAreDroppedWithTheirPartialMessage)
{
    // Eight connections fill every place the service has, so the send() at the end can only work
    // if the idle ones really were let go.
    const auto idle = connectSilently(8);
    idle[0]->write(R"({"v":1,"args":["part)");

    // After the idle time every silent connection is closed, the partial message dropped.
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }));
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Сообщение второго запуска не дочитано"));
    // The record names a timeout and carries nothing of the partial text. The window stays where
    // it was, as an unfinished message is no sign of a real launch.
    EXPECT_EQ(instanceRecords().back().data, Json({{"error", "TimeoutError"}}));
    EXPECT_EQ(m_window->fronts, 0);
    // Room again for a second launch.
    send(R"({"v":1,"args":[]})");
    EXPECT_EQ(m_window->fronts, 1);
}

TEST_F(InstanceServiceTest, SendersThatTrickleAreDroppedAtTheirDeadline)
{
    // Every byte comes long before the idle time: only the deadline of a whole message ends these.
    startService(600000, 2000);
    // Again all eight places are taken, this time by senders that stay busy. Each gets a space
    // every 20 ms, so an idle time measured from the last byte would never run out, while the 2000
    // ms for the whole message does.
    const auto slow = connectSilently(8);
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        // The service closes the connections one after another, so the timer skips those already
        // closed and keeps feeding the rest.
        for (const auto& socket : slow)
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(" ");
    });
    trickle.start(20);
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(slow.begin(), slow.end(),
                           [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }, 30000));
    trickle.stop();
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Сообщение второго запуска не дочитано"));
    EXPECT_EQ(instanceRecords().back().data, Json({{"error", "TimeoutError"}}));
    EXPECT_EQ(m_window->fronts, 0);
    // A real second launch gets through.
    send(R"({"v":1,"args":[]})");
    ASSERT_FALSE(instanceRecords().empty());
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Второй запуск передал аргументы"));
    EXPECT_EQ(m_window->fronts, 1);
}

TEST(RestartWait, WaitsForTheProcessToEnd)
{
    Internal::resetSingleInstance();
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(child.waitForStarted());
    Internal::InstanceEnvironment env;
    // The process check takes a name besides the id, so the environment has to name the child's
    // program for the child to count as the previous instance.
    env.exeName = QStringLiteral("sleep");
    Internal::setInstanceEnvironment(env);
    QFuture<void> wait = waitPreviousExit(child.processId());
    EXPECT_FALSE(wait.isFinished());
    ASSERT_TRUE(waitUntil([&] { return wait.isFinished(); }, 15000));
    ASSERT_EQ(instanceRecords().size(), 1u);
    EXPECT_EQ(instanceRecords()[0].message, QStringLiteral("Перезапуск: прежний процесс завершился"));
    // The child sleeps for one second but starts before the wait does, so the measured time can be
    // below 1000 ms. The lower bound of 500 leaves room for that and still proves that the call
    // waited.
    EXPECT_GE(instanceRecords()[0].data["ms"].get<qint64>(), 500);

    // The own process id, and an id of 0 or below, do not wait.
    for (qint64 pid : {currentProcessId(), qint64(0), qint64(-5)}) {
        QFuture<void> none = waitPreviousExit(pid);
        EXPECT_TRUE(none.isFinished()) << pid;
    }
    // One record comes from the child that slept and one each from the ids 0 and -5, which makes
    // 3.
    EXPECT_EQ(messagesOf(instanceRecords()).size(), 3u); // own id leaves no record
    Internal::resetSingleInstance();
}

TEST(RestartWait, EndsAtTheTimeLimitAndCountsAFailedCheckAsEnded)
{
    QTemporaryDir dir;
    qint64 now = 1000;
    OsError failure;
    Internal::InstanceEnvironment env;
    env.lockDir = dir.path();
    env.exeName = QStringLiteral("vesk_vantrel");
    // Reads failure by reference, so the test can switch the error on later. It answers true even
    // then, which shows that a failed check outweighs the answer that comes with it.
    env.isProcessAlive = [&](long long, const std::string&, OsError& error) {
        error = failure;
        return true;
    };
    // The service sees time only through this function, so adding to now moves it past a limit
    // without a real wait.
    env.steadyMillis = [&] { return now; };

    // Alive all along: the wait gives up after 20 seconds on its clock.
    Internal::resetSingleInstance();
    Internal::setInstanceEnvironment(env);
    QFuture<void> wait = waitPreviousExit(4242);
    EXPECT_FALSE(wait.isFinished());
    // The wait began at 1000 and the clock now reads 21000, so exactly 20000 ms have passed. The
    // limit is inclusive, and the record reports that same number.
    now += 20000;
    ASSERT_TRUE(waitUntil([&] { return wait.isFinished(); }));
    ASSERT_EQ(instanceRecords().size(), 1u);
    EXPECT_EQ(instanceRecords()[0].message, QStringLiteral("Перезапуск: прежний процесс не завершился за отведённое время"));
    EXPECT_TRUE(instanceRecords()[0].warning);
    EXPECT_EQ(instanceRecords()[0].data["ms"], 20000);

    // A check that fails counts as ended, so the new launch goes on.
    Internal::resetSingleInstance();
    Internal::setInstanceEnvironment(env);
    failure = OsError{"ProcessError", 13};
    // The check fails on the first try, so the future is already finished on return and the event
    // loop need not turn. Two records follow in order: the warning about the check, then the
    // normal end of the wait.
    EXPECT_TRUE(waitPreviousExit(4242).isFinished());
    ASSERT_EQ(instanceRecords().size(), 2u);
    EXPECT_EQ(instanceRecords()[0].message, QStringLiteral("Проверка процесса не выполнена"));
    EXPECT_TRUE(instanceRecords()[0].warning);
    EXPECT_EQ(instanceRecords()[1].message, QStringLiteral("Перезапуск: прежний процесс завершился"));
    // The functions in the environment refer to local variables of this test, so the service is
    // reset while those still exist.
    Internal::resetSingleInstance();
}

TEST(SingleInstance, StartsWithoutTheLockWhenItCannotBeTaken)
{
    // Tests run as root: a file where the lock folder goes makes the lock file impossible.
    QTemporaryDir dir;
    const QString lockDir = dir.filePath(QStringLiteral("locks"));
    // With a plain file at the path of the lock folder, no folder can be made there and no file
    // opened below it, whatever rights the user has.
    QFile(lockDir).open(QIODevice::WriteOnly);
    Internal::resetSingleInstance();
    Internal::InstanceEnvironment env;
    env.lockDir = lockDir;
    env.instanceKey = QStringLiteral("0123456789ab");
    env.exeName = QString::fromStdString(currentExecutableName());
    Internal::setInstanceEnvironment(env);
    // Failing to lock must not keep the program from starting: the answer is still true, with a
    // warning and with port 0 because this launch serves nobody.
    EXPECT_TRUE(vantrel::testing::awaitResult(acquireSingleInstance({})));
    ASSERT_FALSE(instanceRecords().empty());
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Замок единственного экземпляра не взят — запуск без него"));
    EXPECT_TRUE(instanceRecords().back().warning);
    EXPECT_EQ(Internal::instancePort(), 0);
    Internal::resetSingleInstance();
}

// An owner that stays alive and holds its lock without listening delays a launch: by the wait's
// limit once it has said that its window is gone for good (hung at the end of its shutdown), by
// the longer one without that word (its window may still come back, or it hangs before); the
// launch then starts beside it with a lock of its own.
TEST(SingleInstance, AClosingOwnerThatNeverLetsGoDelaysTheStartByTheLimit)
{
    struct Case {
        const char* name;
        bool gone;
        qint64 limit;
    };
    // The same silent owner in both rows, and only the marker file differs. It shortens the wait
    // from 60 to 20 seconds, because no window is left that a launch could be handed to.
    const Case cases[] = {{"window gone for good", true, 20000}, {"window may come back", false, 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        qint64 now = 1000;
        Internal::resetSingleInstance();
        Internal::InstanceEnvironment env;
        env.lockDir = dir.path();
        env.instanceKey = QStringLiteral("0123456789ab");
        env.exeName = QStringLiteral("vesk_vantrel");
        // Makes the invented process id 4242 count as a living instance of the program, so the
        // lock is not treated as left over.
        env.isProcessAlive = [](long long, const std::string&, OsError&) { return true; };
        env.steadyMillis = [&] { return now; };
        Internal::setInstanceEnvironment(env);
        // Listening on port 0 lets the system pick a free port. Closing it again leaves a number
        // on which a connection is refused, which is how a closing owner looks from outside.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        const QString name = QStringLiteral("app.vesk.lock.0123456789ab.4242.%1").arg(port);
        OsError error;
        // The lock is held for the whole round, so the launch can go on only by reaching its
        // limit. Releasing held earlier would end the wait in the ordinary way.
        auto held = FileLock::acquire(dir.filePath(name).toStdString(), FileLock::Open::createEmpty, FileLock::Wait::no, error);
        ASSERT_TRUE(held);
        // The marker carries the same key, process id and port as the lock, which ties it to this
        // one owner. It has to exist before the launch starts looking.
        if (c.gone)
            QFile(dir.filePath(QStringLiteral("app.vesk.gone.0123456789ab.4242.%1").arg(port))).open(QIODevice::WriteOnly);

        QFuture<bool> answer = acquireSingleInstance({});
        ASSERT_TRUE(waitUntil([] { return !instanceRecords().empty(); }));
        EXPECT_FALSE(answer.isFinished());
        EXPECT_EQ(instanceRecords()[0].message, QStringLiteral("Запущенный экземпляр закрывается — ждём его завершения"));
        if (!c.gone) {
            // At 20 seconds without the marker the launch only notes that it keeps waiting. The
            // clock is then set back, so the step below lands exactly on the limit: 1000 plus
            // 60000, not 80000 after the start.
            now += 20000;
            ASSERT_TRUE(waitUntil([] { return instanceRecords().size() == 2; }));
            EXPECT_EQ(instanceRecords()[1].message,
                      QStringLiteral("Окно закрывающегося экземпляра ещё может вернуться — ждём дальше"));
            EXPECT_FALSE(answer.isFinished());
            now -= 20000;
        }
        now += c.limit;
        EXPECT_TRUE(vantrel::testing::awaitResult(answer));
        ASSERT_FALSE(instanceRecords().empty());
        EXPECT_EQ(instanceRecords().back().message,
                  QStringLiteral("Закрывавшийся экземпляр не завершился за отведённое время — запуск без него"));
        EXPECT_TRUE(instanceRecords().back().warning);
        // Unlike a launch that could not lock at all, this one has a lock and a port of its own.
        // The folder then holds two lock files, the old owner's and the new one.
        EXPECT_NE(Internal::instancePort(), 0);
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("app.vesk.lock.*")}, QDir::Files).size(), 2);
        Internal::resetSingleInstance();
    }
}

// The listener a shutdown stopped comes back on the port the lock file names when the shutdown
// is called off, so later launches hand over again.
TEST_F(InstanceServiceTest, AStoppedListenerComesBackOnItsPort)
{
    // Remembered before the stop, since the lock file's name carries this port and the listener
    // has to return to the same one.
    const quint16 port = Internal::instancePort();
    // A message that ends once the shutdown has begun is not taken: the window stays hidden.
    QTcpSocket early;
    early.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(early.waitForConnected(5000));
    const QByteArray message = R"({"v":1,"args":["a"]})";
    early.write(message);
    ASSERT_TRUE(early.waitForBytesWritten(5000));
    // The connection must have been accepted before the listener stops, or this would test a
    // refused connection and not a message caught halfway.
    ASSERT_TRUE(waitUntil([] { return Internal::openInstanceConnections() == 1; }));
    stopInstanceListener();
    // The end of the message comes only now, after the stop. That moment decides, so bytes that
    // arrived in time are still dropped, and only their count is recorded.
    early.disconnectFromHost();
    ASSERT_TRUE(waitUntil([] { return !instanceRecords().empty(); }));
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Сообщение второго запуска пришло во время закрытия — отброшено"));
    EXPECT_EQ(instanceRecords().back().data["bytes"], message.size());
    EXPECT_EQ(m_window->fronts, 0);

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    // A new connection fails outright while the listener is stopped. This is how later launches
    // notice that the owner is closing.
    EXPECT_FALSE(refused.waitForConnected(5000));
    resumeInstanceListener();
    EXPECT_EQ(Internal::instancePort(), port);
    send(R"({"v":1,"args":[]})");
    ASSERT_FALSE(instanceRecords().empty());
    EXPECT_EQ(instanceRecords().back().message, QStringLiteral("Второй запуск передал аргументы"));
}

// Real processes: the probe stands in for the program.
namespace {

// Starts real processes that share one temporary folder and one key, so they compete for the same
// lock. Control goes to them through files, and their state comes back as printed lines collected
// by waitLine().
class ProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_key = QStringLiteral("fedcba987654");
    }
    void TearDown() override
    {
        // Each probe is waited for after the kill, so none is still using the folder when the
        // fixture removes it. Owners do not end by themselves here, so asking politely would not
        // be enough.
        for (auto& p : m_probes) {
            p->kill();
            p->waitForFinished();
        }
    }

    QProcess* start(const QStringList& args, const QString& key = {}, const QString& exe = QStringLiteral("-"))
    {
        // The fixture owns the process, and the returned pointer stays valid when the vector
        // grows, because only the unique_ptr moves.
        auto p = std::make_unique<QProcess>();
        p->setProgram(QStringLiteral(INSTANCE_PROBE));
        // The first three arguments set up the probe: folder, key and executable name. The rest
        // stand for the command line of the launch under test.
        p->setArguments(QStringList{m_dir.path(), key.isEmpty() ? m_key : key, exe} + args);
        p->start();
        EXPECT_TRUE(p->waitForStarted());
        m_probes.push_back(std::move(p));
        return m_probes.back().get();
    }

    // Waits until the probe printed a line starting with the prefix; returns that line.
    QString waitLine(QProcess* p, const QString& prefix, int timeoutMs = 15000)
    {
        // Stays empty if the time runs out, so callers check isEmpty() and do not get an error.
        // All output so far is kept in m_out and searched from the start, so a line that came
        // during an earlier wait is still found. Once this has read a process, look in m_out and
        // not in its output channel, which holds only what came later.
        QString found;
        waitUntil([&] {
            m_out[p] += QString::fromUtf8(p->readAllStandardOutput());
            for (const QString& line : m_out[p].split(QLatin1Char('\n')))
                if (line.startsWith(prefix)) {
                    found = line;
                    return true;
                }
            return false;
        }, timeoutMs);
        return found;
    }

    // The shutdown's step the owner probe takes next ("stop", "ask", "gone", "release").
    void command(QProcess* owner, const char* what) const
    {
        // The command is an empty file named after the process id and the step, for example
        // 4242.stop, so several owners in one folder can be steered apart.
        QFile(m_dir.filePath(QString::number(owner->processId()) + QLatin1Char('.') + QLatin1String(what)))
            .open(QIODevice::WriteOnly);
    }

    // The owner's shutdown starts (it stops listening), then a launch with the file comes, which
    // waits for it; null when either step did not happen.
    QProcess* launchWhileTheOwnerCloses(QProcess* owner, const QString& file)
    {
        // The stop must be confirmed before the launch starts. Otherwise the launch could still
        // reach the listener and hand over at once, with no waiting to test.
        command(owner, "stop");
        if (waitLine(owner, QStringLiteral("stopped")).isEmpty())
            return nullptr;
        QFile(file).open(QIODevice::WriteOnly);
        QProcess* launch = start({file});
        if (waitLine(launch, QStringLiteral("record I Запущенный экземпляр закрывается — ждём его завершения")).isEmpty())
            return nullptr;
        return launch;
    }

    QStringList lockFiles() const
    {
        // Lists locks of every key, not just this fixture's, sorted by name so that two listings
        // can be compared directly.
        return QDir(m_dir.path()).entryList({QStringLiteral("app.vesk.lock.*")}, QDir::Files, QDir::Name);
    }

    QTemporaryDir m_dir;
    QString m_key;
    std::vector<std::unique_ptr<QProcess>> m_probes;
    std::map<QProcess*, QString> m_out;
};

} // namespace

TEST_F(ProbeTest, SecondLaunchHandsItsArgumentsOver)
{
    QProcess* owner = start({});
    ASSERT_FALSE(waitLine(owner, QStringLiteral("owner ")).isEmpty());
    const QString file = m_dir.filePath(QStringLiteral("видео.mp4"));
    QFile(file).open(QIODevice::WriteOnly);

    // The padding, the option and the empty argument are there to be cleaned away, so the owner
    // should print just the path and the link.
    QProcess* second = start({QStringLiteral(" ") + file + QStringLiteral(" "), QStringLiteral("--x"), QString(),
                              QStringLiteral("https://example.org/v")});
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second->readAllStandardOutput()).contains(kDuplicate));

    EXPECT_FALSE(waitLine(owner, QStringLiteral("front")).isEmpty());
    Json expected = Json::array({file.toStdString(), "https://example.org/v"});
    EXPECT_EQ(waitLine(owner, QStringLiteral("args ")), QStringLiteral("args ") + QString::fromStdString(expected.dump()));
    EXPECT_FALSE(waitLine(owner, QStringLiteral("record I Второй запуск передал аргументы")).isEmpty());
    // The launch that handed over leaves no lock file of its own behind.
    EXPECT_EQ(lockFiles().size(), 1);
}

TEST_F(ProbeTest, TwoLaunchesAtOnceGiveOneOwner)
{
    QProcess* a = start({});
    QProcess* b = start({});
    QProcess* c = start({});
    // Waits for two of the three to end. The third stays running as the owner, so all three never
    // finish, and which one wins is left open.
    ASSERT_TRUE(waitUntil([&] {
        int finished = 0;
        for (QProcess* p : {a, b, c})
            finished += p->state() == QProcess::NotRunning ? 1 : 0;
        return finished == 2;
    }, 20000));
    int owners = 0;
    for (QProcess* p : {a, b, c}) {
        if (p->state() == QProcess::NotRunning) {
            EXPECT_EQ(p->exitCode(), 0);
            EXPECT_TRUE(QString::fromUtf8(p->readAllStandardOutput()).contains(kDuplicate));
        } else {
            owners += waitLine(p, QStringLiteral("owner ")).isEmpty() ? 0 : 1;
        }
    }
    EXPECT_EQ(owners, 1);
    EXPECT_EQ(lockFiles().size(), 1);
}

TEST_F(ProbeTest, KilledOwnersLockIsRemovedAndOtherKeysAreLeftAlone)
{
    // A lock under another key that nobody holds. It would count as left over if the key were
    // ignored, so its survival shows that cleaning up keeps to its own key.
    const QString otherKey = m_dir.filePath(QStringLiteral("app.vesk.lock.aaaaaaaaaaaa.1.2"));
    QFile(otherKey).open(QIODevice::WriteOnly);
    QProcess* first = start({});
    ASSERT_FALSE(waitLine(first, QStringLiteral("owner ")).isEmpty());
    const QStringList before = lockFiles();
    ASSERT_EQ(before.size(), 2);
    first->kill();
    first->waitForFinished();
    // Killing the owner frees its lock but removes no file, so the next launch has something to
    // clean up.
    EXPECT_EQ(lockFiles(), before); // the file outlives its owner

    QProcess* next = start({});
    ASSERT_FALSE(waitLine(next, QStringLiteral("owner ")).isEmpty());
    EXPECT_FALSE(waitLine(next, QStringLiteral("record I Удалён замок завершившегося процесса")).isEmpty());
    const QStringList after = lockFiles();
    ASSERT_EQ(after.size(), 2);
    EXPECT_TRUE(after.contains(QFileInfo(otherKey).fileName()));
    // The expected name is put together from the key, the process id and the port that the probe
    // printed: mid(6) cuts off the six characters of the word owner and its space.
    EXPECT_TRUE(after.contains(QStringLiteral("app.vesk.lock.%1.%2.").arg(m_key).arg(next->processId()) +
                               waitLine(next, QStringLiteral("owner ")).mid(6)));
}

TEST_F(ProbeTest, HeldLockOfAnotherProgramIsSkippedAndKept)
{
    // Held by this test process, whose executable is not the probe.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString name = QStringLiteral("app.vesk.lock.%1.%2.%3").arg(m_key).arg(currentProcessId()).arg(closed.serverPort());
    OsError error;
    // The lock is really held and its process id is alive, but the executable behind that id has
    // another name, as when a process id was reused. The launch must neither wait for it nor hand
    // over to it.
    auto held = FileLock::acquire(m_dir.filePath(name).toStdString(), FileLock::Open::createEmpty, FileLock::Wait::no, error);
    ASSERT_TRUE(held);
    QProcess* probe = start({});
    ASSERT_FALSE(waitLine(probe, QStringLiteral("owner ")).isEmpty());
    EXPECT_FALSE(waitLine(probe, QStringLiteral("record I Замок висит, но его процесса нет — пропущен")).isEmpty());
    // Still locked, so it is not deleted.
    EXPECT_TRUE(lockFiles().contains(name));
    EXPECT_EQ(lockFiles().size(), 2);
}

// A live owner that no longer listens is closing: the launch waits until it lets go of its lock
// and then starts as the instance, with its own arguments, instead of ending without a window.
TEST_F(ProbeTest, AnOwnerThatNoLongerListensIsWaitedForAndThenTheLaunchStarts)
{
    // This test process, by its own executable name, holds the lock; its port is closed.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString name = QStringLiteral("app.vesk.lock.%1.%2.%3").arg(m_key).arg(currentProcessId()).arg(port);
    OsError error;
    auto held = FileLock::acquire(m_dir.filePath(name).toStdString(), FileLock::Open::createEmpty, FileLock::Wait::no, error);
    ASSERT_TRUE(held);
    // Passes this test's own executable name, which makes the probe take the process holding the
    // lock for a running instance. In the test above that name differs, and the lock is skipped.
    QProcess* launch = start({QStringLiteral("lost")}, {}, QString::fromStdString(currentExecutableName()));
    ASSERT_FALSE(waitLine(launch, QStringLiteral("record I Запущенный экземпляр закрывается — ждём его завершения")).isEmpty());
    EXPECT_EQ(launch->state(), QProcess::Running);

    // Letting go of the lock is the only thing that changes here; the process behind it keeps
    // running. The launch takes that as the end of the owner, clears the old file and starts.
    held.reset();
    EXPECT_FALSE(waitLine(launch, QStringLiteral("owner ")).isEmpty());
    EXPECT_FALSE(waitLine(launch, QStringLiteral("record I Закрывавшийся экземпляр завершился")).isEmpty());
    // No such file exists, so the argument arrives as written and not as an absolute path.
    EXPECT_EQ(waitLine(launch, QStringLiteral("args ")), QStringLiteral("args [\"lost\"]"));
    EXPECT_FALSE(m_out[launch].contains(kDuplicate));
    EXPECT_FALSE(lockFiles().contains(name));
}

// The program's shutdown asks after a failed save with its window back on screen: a launch that
// came while it saved (listener stopped) keeps waiting past the limit, and is handed over, window
// to the front, once the question shows; it never starts beside the owner that may yet go back to
// its project. Only after the owner's window is gone for good does the limit let a launch start.
TEST_F(ProbeTest, ALaunchDuringTheCloseQuestionIsHandedOverNotStartedBeside)
{
    QProcess* owner = start({});
    ASSERT_FALSE(waitLine(owner, QStringLiteral("owner ")).isEmpty());
    // Puts a number of milliseconds into a shared file, by which the probes' clock runs ahead, so
    // limits of 20 and 60 seconds pass without a real wait.
    const auto clockAhead = [&](qint64 ms) {
        QFile clock(m_dir.filePath(QStringLiteral("clock")));
        ASSERT_TRUE(clock.open(QIODevice::WriteOnly));
        clock.write(QByteArray::number(ms));
    };
    const QString file = m_dir.filePath(QStringLiteral("видео.mp4"));
    QProcess* second = launchWhileTheOwnerCloses(owner, file);
    ASSERT_TRUE(second);
    // 25 seconds is past the short limit of 20 and short of the long one of 60, so the launch must
    // report that it goes on waiting and must not start.
    clockAhead(25000);
    EXPECT_FALSE(waitLine(second, QStringLiteral("record I Окно закрывающегося экземпляра ещё может вернуться")).isEmpty());
    EXPECT_FALSE(m_out[second].contains(QStringLiteral("owner ")));
    EXPECT_EQ(second->state(), QProcess::Running);

    // The owner listens again while it asks, so the waiting launch can reach it, hand over its
    // file and end as a duplicate.
    command(owner, "ask");
    ASSERT_FALSE(waitLine(owner, QStringLiteral("asking")).isEmpty());
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second->readAllStandardOutput()).contains(kDuplicate));
    EXPECT_FALSE(waitLine(owner, QStringLiteral("front")).isEmpty());
    EXPECT_EQ(waitLine(owner, QStringLiteral("args ")),
              QStringLiteral("args ") + QString::fromStdString(Json::array({file.toStdString()}).dump()));
    EXPECT_EQ(lockFiles().size(), 1);

    // The answer is to close: the window is gone for good, and the limit holds again.
    command(owner, "stop");
    ASSERT_FALSE(waitLine(owner, QStringLiteral("stopped")).isEmpty());
    command(owner, "gone");
    ASSERT_FALSE(waitLine(owner, QStringLiteral("gone")).isEmpty());
    QProcess* third = start({});
    ASSERT_FALSE(waitLine(third, QStringLiteral("record I Запущенный экземпляр закрывается — ждём его завершения")).isEmpty());
    // The third launch began with the clock already 25 seconds ahead, so it takes another 21 to
    // carry it past its own limit of 20. Writing 25000 again would not move its clock at all.
    clockAhead(25000 + 21000);
    EXPECT_FALSE(waitLine(third, QStringLiteral("owner ")).isEmpty());
    EXPECT_FALSE(m_out[third].contains(QStringLiteral("ещё может вернуться")));
    // The owner still runs and still holds its lock, so the new instance's lock stands beside it.
    EXPECT_EQ(lockFiles().size(), 2);
    EXPECT_EQ(owner->state(), QProcess::Running);
}

// The program's own road: the owner stops listening when its shutdown starts and lets go of the
// lock at its end; a launch in between gets a window of its own, before the owner's process ends.
TEST_F(ProbeTest, ALaunchDuringTheOwnersShutdownStartsOnceTheOwnerLetsGo)
{
    QProcess* owner = start({});
    ASSERT_FALSE(waitLine(owner, QStringLiteral("owner ")).isEmpty());
    const QString file = m_dir.filePath(QStringLiteral("видео.mp4"));
    QProcess* second = launchWhileTheOwnerCloses(owner, file);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->state(), QProcess::Running);

    // Only the lock is let go, while the process goes on. The owner still running at the end of
    // the test proves that the launch waited for the lock and not for the process.
    command(owner, "release");
    ASSERT_FALSE(waitLine(owner, QStringLiteral("released")).isEmpty());
    EXPECT_FALSE(waitLine(second, QStringLiteral("owner ")).isEmpty());
    EXPECT_EQ(waitLine(second, QStringLiteral("args ")),
              QStringLiteral("args ") + QString::fromStdString(Json::array({file.toStdString()}).dump()));
    EXPECT_EQ(owner->state(), QProcess::Running);
    // Nothing reached the closing owner: the file went to the window of the new launch and was not
    // delivered twice.
    EXPECT_FALSE(m_out[owner].contains(QStringLiteral("front")));
    EXPECT_FALSE(m_out[owner].contains(QStringLiteral("args ")));
    // Just the new owner's lock is left, since the launch removed the released file when it took
    // over.
    EXPECT_EQ(lockFiles().size(), 1);
}
