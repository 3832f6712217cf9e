// The log writer's flush timer and the single-instance server belong to the
// application object, while the state that refers to them lives on in
// statics. This binary has no shared QApplication, so a test can end one.
#include "diagnostics/log.h"
#include "diagnostics/log_writer.h"
#include "foundation/single_instance.h"

#include "temp_folder.h"
#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTcpSocket>

using namespace vantrel;
using vantrel::testing::awaitResult;
using vantrel::testing::waitUntil;

namespace {

// Whether anything still accepts a connection on the port.
bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(3000);
}

} // namespace

TEST(ApplicationEnd, TheFlushTimerAndTheInstanceServerEndWithTheApplication)
{
    vantrel::testing::TempFolder folder;
    const QString root = QString::fromStdString(folder.path().string());
    const QString logs = QDir(root).filePath(QStringLiteral("logs"));
    int argc = 1;
    char name[] = "application_end_tests";
    char* argv[] = {name, nullptr};

    quint16 port = 0;
    {
        QCoreApplication app(argc, argv);
        ASSERT_TRUE(diagnostics::startLogWriter(logs, QStringLiteral("sess-1"), {}));
        EXPECT_TRUE(diagnostics::Internal::flushTimerActive());

        foundation::Internal::InstanceEnvironment env;
        env.lockDir = root;
        env.instanceKey = QStringLiteral("0123456789ab");
        env.exeName = QString::fromStdString(foundation::currentExecutableName());
        foundation::Internal::setInstanceEnvironment(env);
        ASSERT_TRUE(awaitResult(foundation::acquireSingleInstance({})));
        port = foundation::Internal::instancePort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(listening(port));
    }

    // Nothing was released by hand: ending the application ended both.
    EXPECT_FALSE(diagnostics::Internal::flushTimerActive());
    EXPECT_EQ(foundation::Internal::instancePort(), 0);
    EXPECT_FALSE(listening(port));

    // A later application gets a timer of its own that flushes again.
    {
        QCoreApplication app(argc, argv);
        ASSERT_TRUE(diagnostics::startLogWriter(logs, QStringLiteral("sess-2"), {}));
        EXPECT_TRUE(diagnostics::Internal::flushTimerActive());
        diagnostics::logInfo(QStringLiteral("app.tick"), QStringLiteral("по таймеру"));
        EXPECT_TRUE(waitUntil([] { return !diagnostics::listLogFiles().isEmpty(); }, 15000));
    }
    foundation::Internal::resetSingleInstance();
    diagnostics::Internal::resetLogWriter();
}
