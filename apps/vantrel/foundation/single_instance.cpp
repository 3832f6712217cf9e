#include "foundation/single_instance.h"

#include "foundation/app_root.h"
#include "foundation/launch_args.h"
#include "foundation/unsaved_leave.h"

#include "diagnostics/outside_json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QPointer>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

namespace vantrel::foundation {

using Json = nlohmann::ordered_json;

namespace {

constexpr int kMaxConnections = 8;
constexpr size_t kMaxRecords = 256;
constexpr int kRestartPollMs = 250;
constexpr qint64 kRestartLimitMs = 20000;
// An owner whose window may still come back (its shutdown waits for the save, then asks) is
// waited for this long at most without its word that the window is gone: only a hung one takes it.
constexpr qint64 kComebackLimitMs = 2 * foundation::kLeaveSaveLimit.count();

struct ServiceState {
    std::optional<Internal::InstanceEnvironment> environment;
    std::unique_ptr<FileLock> heldLockFile;
    QPointer<QTcpServer> server;
    quint16 port = 0; // of the listener, also while it is stopped for the shutdown
    QString lockPath;
    QString goneMarker; // made once the window will not come back
    std::vector<InstanceRecord> records;
    std::shared_ptr<InstanceWindow> window;
    int openConnections = 0;
};

ServiceState& service()
{
    static ServiceState s;
    return s;
}

void record(const QString& message, bool warning, Json data = Json::object())
{
    auto& records = service().records;
    if (records.size() >= kMaxRecords)
        records.erase(records.begin());
    records.push_back({message, warning, std::move(data)});
}

Internal::InstanceEnvironment environment()
{
    if (service().environment)
        return *service().environment;
    Internal::InstanceEnvironment env;
    env.lockDir = Internal::lockFolder();
    env.instanceKey = AppRoot::instanceKey();
    env.exeName = QString::fromStdString(currentExecutableName());
    return env;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

const QLatin1String kLockPrefix("app.vesk.lock.");
const QLatin1String kGonePrefix("app.vesk.gone.");

// Beside the lock file "app.vesk.lock.<key>.<pid>.<port>": "app.vesk.gone.<key>.<pid>.<port>",
// there once that owner's window will not come back.
QString goneMarkerOf(const QString& lockPath)
{
    const QFileInfo lock(lockPath);
    return lock.dir().filePath(kGonePrefix + lock.fileName().mid(kLockPrefix.size()));
}

// A failed check counts as not alive, so the new process goes on and owns the root.
bool aliveOrWarn(qint64 pid, const Internal::InstanceEnvironment& env)
{
    OsError error;
    const bool alive = env.isProcessAlive ? env.isProcessAlive(pid, utf8(env.exeName), error)
                                          : isProcessAlive(pid, utf8(env.exeName), error);
    if (!error.type.empty()) {
        record(QStringLiteral("Проверка процесса не выполнена"), true, ioErrorData(error));
        return false;
    }
    return alive;
}

// False when the owner could not be reached: it has stopped listening because it is closing.
bool sendArgsToFirstInstance(qint64 pid, quint16 port, const QStringList& args)
{
    allowForegroundFor(pid);
    Json list = Json::array();
    for (const QString& arg : args)
        list.push_back(utf8(arg));
    const std::string message = Json{{"v", 1}, {"args", list}}.dump();
    // Errors after the connection are ignored: the launch ends as if the hand-over had worked.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return false;
    socket.write(message.data(), qint64(message.size()));
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(3000)) {
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(3000);
    return true;
}

// One hand-over connection: collects the message until the sender closes its side.
class InstanceConnection : public QObject
{
public:
    InstanceConnection(QTcpSocket* socket, int idleTimeoutMs, int deadlineMs) : QObject(socket), m_socket(socket)
    {
        ++service().openConnections;
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(deadlineMs);
        for (QTimer* timer : {&m_idle, &m_deadline})
            connect(timer, &QTimer::timeout, this, [this] { fail(Json{{"error", "TimeoutError"}}); });
        connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { end(); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // The sender closing its side is how a message ends.
            if (error != QAbstractSocket::RemoteHostClosedError)
                fail(ioErrorData(error));
        });
        m_idle.start();
        m_deadline.start();
        if (socket->bytesAvailable() > 0)
            read();
    }
    ~InstanceConnection() override { --service().openConnections; }

private:
    void read()
    {
        if (m_done)
            return;
        m_buffer += m_socket->readAll();
        m_idle.start();
        if (m_buffer.size() > kMaxInstanceMessageBytes) {
            m_done = true;
            record(QStringLiteral("Сообщение второго запуска слишком длинное — отброшено"), true,
                   Json{{"bytes", m_buffer.size()}});
            close();
        }
    }

    void fail(Json data)
    {
        if (m_done)
            return;
        m_done = true;
        record(QStringLiteral("Сообщение второго запуска не дочитано"), true, std::move(data));
        close();
    }

    void end()
    {
        if (m_done)
            return;
        m_buffer += m_socket->readAll();
        if (m_buffer.size() > kMaxInstanceMessageBytes) {
            read();
            return;
        }
        m_done = true;
        close();
        // A program that is closing neither shows its window again nor takes the arguments.
        if (!service().server || !service().server->isListening()) {
            record(QStringLiteral("Сообщение второго запуска пришло во время закрытия — отброшено"), true,
                   Json{{"bytes", m_buffer.size()}});
            return;
        }
        const std::optional<QStringList> args = parseInstanceMessage(m_buffer);
        bringWindowToFront();
        if (!args) {
            record(QStringLiteral("Сообщение второго запуска не разобрано"), true, Json{{"bytes", m_buffer.size()}});
            return;
        }
        record(QStringLiteral("Второй запуск передал аргументы"), false, launchArgsStats(*args));
        if (!args->isEmpty())
            deliverLaunchArgs(*args);
    }

    void close()
    {
        m_idle.stop();
        m_deadline.stop();
        m_socket->abort();
        m_socket->deleteLater();
    }

    QTcpSocket* m_socket;
    QTimer m_idle;
    QTimer m_deadline; // never re-armed
    QByteArray m_buffer;
    bool m_done = false;
};

void acceptConnections(QTcpServer* server, int idleTimeoutMs, int deadlineMs)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        if (service().openConnections >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new InstanceConnection(socket, idleTimeoutMs, deadlineMs);
    }
}

// No running instance was found: listen on loopback and hold the own lock file.
void becomeOwner(const Internal::InstanceEnvironment& env, const QString& prefix)
{
    // The application owns the server, so it stops listening when the application ends
    // even if nothing released it; the state here outlives the application.
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        record(QStringLiteral("Замок единственного экземпляра не взят — запуск без него"), true,
               ioErrorData(server->serverError()));
        return;
    }
    const QString lockPath = QDir(env.lockDir).filePath(
        prefix + QString::number(currentProcessId()) + QLatin1Char('.') + QString::number(server->serverPort()));
    OsError error;
    auto lock = FileLock::acquire(utf8(lockPath), FileLock::Open::createEmpty, FileLock::Wait::no, error);
    if (!lock) {
        record(QStringLiteral("Замок единственного экземпляра не взят — запуск без него"), true, ioErrorData(error));
        return;
    }
    service().heldLockFile = std::move(lock);
    service().lockPath = lockPath;
    QTcpServer* listener = server.release();
    listener->setParent(QCoreApplication::instance());
    const int idle = env.idleTimeoutMs;
    const int deadline = env.messageDeadlineMs;
    QObject::connect(listener, &QTcpServer::newConnection, listener, [listener, idle, deadline] {
        acceptConnections(listener, idle, deadline);
    });
    service().server = listener;
    service().port = listener->serverPort();
}

// What a scan found: this process owns the root, or handed over, or met an owner that no longer
// listens (it is closing) and whose end it waits for before it looks again.
struct Scan {
    bool owner = false;
    QString closingLock; // the path of that owner's lock file
    qint64 pid = 0;
    quint16 port = 0;
};

Scan scanAndOwn(const QStringList& cleaned, const QStringList& waitedFor)
{
    const Internal::InstanceEnvironment env = environment();
    const QString prefix = kLockPrefix + env.instanceKey + QLatin1Char('.');
    const QDir dir(env.lockDir);
    dir.mkpath(QStringLiteral("."));
    // Two launches at the same moment: the second waits until the first holds its lock.
    OsError error;
    const std::string guardPath = utf8(dir.filePath(QStringLiteral("app.vesk.guard.") + env.instanceKey));
    auto guard = FileLock::acquire(guardPath, FileLock::Open::createOrOpen, FileLock::Wait::yes, error);

    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        if (!name.startsWith(prefix))
            continue;
        const QString path = dir.filePath(name);
        if (auto stale = FileLock::acquire(utf8(path), FileLock::Open::existingForAppend, FileLock::Wait::no, error)) {
            stale.reset();
            QFile::remove(goneMarkerOf(path));
            if (removeFile(utf8(path), error)) {
                record(QStringLiteral("Удалён замок завершившегося процесса"), false);
                continue;
            }
        }
        const QStringList parts = name.mid(prefix.size()).split(QLatin1Char('.'));
        bool pidOk = false;
        bool portOk = false;
        const qint64 pid = parts.size() >= 2 ? parts[0].toLongLong(&pidOk) : 0;
        const qint64 port = parts.size() >= 2 ? parts[1].toLongLong(&portOk) : 0;
        if (!pidOk || !portOk)
            continue;
        if (aliveOrWarn(pid, env)) {
            guard.reset();
            const quint16 listening = quint16(port >= 0 && port <= 65535 ? port : 0);
            if (sendArgsToFirstInstance(pid, listening, cleaned))
                return {};
            if (!waitedFor.contains(path))
                return {false, path, pid, listening};
            // Still closing after the wait (or hung): this launch starts beside it.
            guard = FileLock::acquire(guardPath, FileLock::Open::createOrOpen, FileLock::Wait::yes, error);
            continue;
        }
        record(QStringLiteral("Замок висит, но его процесса нет — пропущен"), false);
        if (removeUnlockedFile(utf8(path)))
            QFile::remove(goneMarkerOf(path));
    }

    becomeOwner(env, prefix);
    guard.reset();
    if (!cleaned.isEmpty()) {
        record(QStringLiteral("Запуск с аргументами"), false, launchArgsStats(cleaned));
        deliverLaunchArgs(cleaned);
    }
    return {true, {}};
}

class WidgetInstanceWindow : public InstanceWindow
{
public:
    explicit WidgetInstanceWindow(QWidget* window) : m_window(window) {}
    bool isMinimized() override { return m_window && m_window->isMinimized(); }
    void restore() override
    {
        if (m_window)
            m_window->showNormal();
    }
    bool isVisible() override { return m_window && m_window->isVisible(); }
    void show() override
    {
        if (!m_window)
            return;
        m_window->show();
        m_window->activateWindow();
    }
    void focus() override
    {
        if (!m_window)
            return;
        m_window->raise();
        m_window->activateWindow();
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

void setInstanceWindow(std::shared_ptr<InstanceWindow> window)
{
    service().window = std::move(window);
}

std::shared_ptr<InstanceWindow> widgetInstanceWindow(QWidget* window)
{
    return std::make_shared<WidgetInstanceWindow>(window);
}

namespace {

// Polls every 250 ms, the first time at once, until step (given the milliseconds since the
// start) answers true.
QFuture<void> pollUntil(std::function<bool(qint64 ms)> step)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    std::function<qint64()> now = environment().steadyMillis;
    if (!now) {
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        now = [elapsed] { return elapsed->elapsed(); };
    }
    const qint64 start = now();
    const auto finished = [step, now, start] { return step(now() - start); };
    if (finished()) {
        promise->finish();
        return future;
    }
    // The application ends it if it is still polling then.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kRestartPollMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, promise, finished] {
        if (!finished())
            return;
        promise->finish();
        timer->deleteLater();
    });
    timer->start();
    return future;
}

enum class OwnerWait { released, handedOver, limit };

// A closing owner has stopped listening but holds its lock until its shutdown ends (or the
// system drops it with the process). Its window may come back (a question after a failed save),
// and then it listens again and takes the launch; only once it has said that its window is gone
// for good does the wait's limit let the launch start beside it.
QFuture<OwnerWait> waitForClosingOwner(const Scan& closing, const QStringList& cleaned)
{
    record(QStringLiteral("Запущенный экземпляр закрывается — ждём его завершения"), false);
    const QString lockPath = closing.closingLock;
    const QString marker = goneMarkerOf(lockPath);
    const qint64 pid = closing.pid;
    const quint16 port = closing.port;
    auto outcome = std::make_shared<OwnerWait>(OwnerWait::released);
    auto goneSince = std::make_shared<std::optional<qint64>>();
    auto toldWaiting = std::make_shared<bool>(false);
    const auto step = [=](qint64 ms) {
        OsError error;
        if (!QFileInfo::exists(lockPath)
            || FileLock::acquire(utf8(lockPath), FileLock::Open::existingForAppend, FileLock::Wait::no, error)) {
            record(QStringLiteral("Закрывавшийся экземпляр завершился"), false, Json{{"ms", ms}});
            *outcome = OwnerWait::released;
            return true;
        }
        if (sendArgsToFirstInstance(pid, port, cleaned)) {
            record(QStringLiteral("Закрывавшийся экземпляр вернул окно — запуск передан ему"), false, Json{{"ms", ms}});
            *outcome = OwnerWait::handedOver;
            return true;
        }
        if (!*goneSince && QFileInfo::exists(marker))
            *goneSince = ms;
        const qint64 waited = *goneSince ? ms - **goneSince : ms;
        if (waited >= (*goneSince ? kRestartLimitMs : kComebackLimitMs)) {
            record(QStringLiteral("Закрывавшийся экземпляр не завершился за отведённое время — запуск без него"), true,
                   Json{{"ms", ms}});
            *outcome = OwnerWait::limit;
            return true;
        }
        if (!*goneSince && ms >= kRestartLimitMs && !std::exchange(*toldWaiting, true))
            record(QStringLiteral("Окно закрывающегося экземпляра ещё может вернуться — ждём дальше"), false,
                   Json{{"ms", ms}});
        return false;
    };
    return pollUntil(step).then([outcome] { return *outcome; });
}

void scanAndAnswer(const std::shared_ptr<QPromise<bool>>& answer, const QStringList& cleaned, QStringList waitedFor)
{
    Scan scan;
    try {
        scan = scanAndOwn(cleaned, waitedFor);
    } catch (...) {
        record(QStringLiteral("Замок единственного экземпляра не взят — запуск без него"), true,
               Json{{"error", "UnknownError"}});
        scan = {true, {}};
    }
    if (scan.closingLock.isEmpty()) {
        answer->addResult(scan.owner);
        answer->finish();
        return;
    }
    waitForClosingOwner(scan, cleaned)
        .then(QCoreApplication::instance(), [answer, cleaned, waitedFor, lock = scan.closingLock](OwnerWait way) mutable {
            if (way == OwnerWait::handedOver) {
                answer->addResult(false);
                answer->finish();
                return;
            }
            // Still closing after the wait (or hung): the next scan lets this launch start beside it.
            if (way == OwnerWait::limit)
                waitedFor.append(lock);
            scanAndAnswer(answer, cleaned, waitedFor);
        });
}

} // namespace

QFuture<bool> acquireSingleInstance(const QStringList& args)
{
    const QStringList cleaned = cleanLaunchArgs(args);
    const std::optional<qint64> pid = afterExitPid(args);
    QFuture<void> waited = pid ? waitPreviousExit(*pid) : QtFuture::makeReadyFuture();
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    waited.then(QCoreApplication::instance(), [answer, cleaned] { scanAndAnswer(answer, cleaned, {}); });
    return answer->future();
}

void stopInstanceListener()
{
    if (service().server)
        service().server->close();
}

void instanceWindowGone()
{
    ServiceState& s = service();
    if (!s.heldLockFile || !s.goneMarker.isEmpty())
        return;
    QFile marker(goneMarkerOf(s.lockPath));
    // Without it, a launch meanwhile waits the longer limit.
    if (!marker.open(QIODevice::WriteOnly)) {
        record(QStringLiteral("Отметка о закрытии окна не записана"), true, Json{{"error", utf8(marker.errorString())}});
        return;
    }
    s.goneMarker = marker.fileName();
}

void resumeInstanceListener()
{
    QTcpServer* server = service().server;
    if (!service().goneMarker.isEmpty())
        QFile::remove(std::exchange(service().goneMarker, QString()));
    if (!server || server->isListening())
        return;
    // The port is in the lock file's name: only the same one will do.
    if (server->listen(QHostAddress::LocalHost, service().port))
        return;
    record(QStringLiteral("Замок единственного экземпляра не взят — запуск без него"), true,
           ioErrorData(server->serverError()));
    releaseInstanceLock();
}

void releaseInstanceLock()
{
    // Released before the application ends: gone at once, with its connections.
    delete service().server.data();
    service().server = nullptr;
    service().port = 0;
    if (!service().goneMarker.isEmpty())
        QFile::remove(std::exchange(service().goneMarker, QString()));
    service().lockPath.clear();
    service().heldLockFile.reset();
}

QFuture<void> waitPreviousExit(qint64 pid)
{
    if (pid == currentProcessId())
        return QtFuture::makeReadyFuture();
    const Internal::InstanceEnvironment env = environment();
    return pollUntil([pid, env](qint64 ms) {
        if (ms >= kRestartLimitMs) {
            record(QStringLiteral("Перезапуск: прежний процесс не завершился за отведённое время"), true,
                   Json{{"ms", ms}});
            return true;
        }
        if (aliveOrWarn(pid, env))
            return false;
        record(QStringLiteral("Перезапуск: прежний процесс завершился"), false, Json{{"ms", ms}});
        return true;
    });
}

std::optional<QStringList> parseInstanceMessage(const QByteArray& bytes)
{
    const Json decoded = diagnostics::parseOutsideJsonOrDiscarded(QString::fromUtf8(bytes).toStdString());
    if (decoded.is_discarded() || !decoded.is_object())
        return std::nullopt;
    const auto args = decoded.find("args");
    if (args == decoded.end() || !args->is_array())
        return std::nullopt;
    QStringList list;
    for (const Json& item : *args) {
        if (!item.is_string())
            continue;
        const QString text = QString::fromStdString(item.get<std::string>()).trimmed();
        if (!text.isEmpty() && !text.startsWith(QLatin1String("--")))
            list.append(text);
    }
    return list;
}

void bringWindowToFront()
{
    const std::shared_ptr<InstanceWindow> window = service().window;
    if (!window)
        return;
    try {
        if (window->isMinimized())
            window->restore();
        if (!window->isVisible()) {
            if (window->isMinimized())
                window->restore();
            window->show();
        }
        window->focus();
    } catch (const std::exception& e) {
        record(QStringLiteral("Окно не выведено вперёд"), true, Json{{"error", typeid(e).name()}});
    } catch (...) {
        record(QStringLiteral("Окно не выведено вперёд"), true, Json{{"error", "UnknownError"}});
    }
}

const std::vector<InstanceRecord>& instanceRecords()
{
    return service().records;
}

Json ioErrorData(const OsError& error)
{
    Json data{{"error", error.type.empty() ? std::string("UnknownError") : error.type}};
    if (error.code != 0)
        data["os"] = error.code;
    return data;
}

Json ioErrorData(QAbstractSocket::SocketError error)
{
    const char* name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error);
    return Json{{"error", name ? name : "SocketError"}};
}

void Internal::setInstanceEnvironment(const InstanceEnvironment& environment)
{
    service().environment = environment;
}

quint16 Internal::instancePort()
{
    return service().server ? service().server->serverPort() : 0;
}

int Internal::openInstanceConnections()
{
    return service().openConnections;
}

void Internal::resetSingleInstance()
{
    releaseInstanceLock();
    ServiceState& s = service();
    s.environment.reset();
    s.records.clear();
    s.window.reset();
}

} // namespace vantrel::foundation
