// The real program: the runner with the real app library, each case in a
// portable folder of its own (the root is that folder) and its own temporary
// folder for the instance lock files.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    return condition();
}

class ProgramFolder
{
public:
    explicit ProgramFolder(const QByteArray& marker = "{\"layout\": 1}")
    {
        const QDir dir(m_root.path());
        dir.mkpath(QStringLiteral("data"));
        QFile::copy(QStringLiteral(VANTREL_RUNNER_PATH), program());
        QFile::setPermissions(program(), QFile::permissions(QStringLiteral(VANTREL_RUNNER_PATH)));
        QFile::copy(QStringLiteral(VANTREL_APP_PATH), dir.filePath(QStringLiteral("data/libapp.so")));
        QFile file(dir.filePath(QStringLiteral("vesk-root.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(marker);
    }

    QString program() const { return m_root.filePath(QStringLiteral("vesk_vantrel")); }
    QString root() const { return m_root.path(); }
    QString temp() const { return m_temp.path(); }
    QString diagnostics() const { return m_root.filePath(QStringLiteral("user/diagnostics")); }

    std::unique_ptr<QProcess> start(const QStringList& arguments = {}, const QString& dataHome = {},
                                    const QProcessEnvironment& extra = {},
                                    const std::function<void()>& inChild = {}) const
    {
        auto process = std::make_unique<QProcess>();
        // As from a terminal, also when the tests themselves run under nohup.
        process->setChildProcessModifier([inChild] {
            ::signal(SIGHUP, SIG_DFL);
            if (inChild)
                inChild();
        });
        auto env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), temp());
        env.insert(QStringLiteral("HOME"), temp());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.isEmpty() ? temp() + QStringLiteral("/share") : dataHome);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), temp());
        process->setProcessEnvironment(env);
        process->start(program(), arguments);
        process->waitForStarted();
        return process;
    }

    // Every record of every work-log file, oldest file first.
    std::vector<Json> records() const
    {
        std::vector<Json> result;
        const QDir logs(diagnostics() + QStringLiteral("/logs"));
        for (const QString& name : logs.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile file(logs.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty())
                    result.push_back(Json::parse(line.toStdString(), nullptr, false));
            }
        }
        return result;
    }

    // Whether some record is of that op and, when one is given, has that message.
    bool hasRecord(const std::string& op, const std::string& msg = {}) const
    {
        for (const Json& record : records())
            if (record.value("op", "") == op && (msg.empty() || record.value("msg", "") == msg))
                return true;
        return false;
    }

    QStringList lockFiles() const
    {
        return QDir(temp()).entryList({QStringLiteral("app.vesk.lock.*")}, QDir::Files);
    }

private:
    QTemporaryDir m_root;
    QTemporaryDir m_temp;
};

int finish(QProcess& process, int timeoutMs = 20000)
{
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// Whether some process holds the file's exclusive lock.
bool isLocked(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

} // namespace

TEST(Program, ASecondLaunchHandsOverAndEnds)
{
    ProgramFolder folder;
    auto first = folder.start();
    ASSERT_TRUE(waitFor([&] { return folder.lockFiles().size() == 1; }));
    const QString lock = folder.temp() + u'/' + folder.lockFiles().first();
    EXPECT_TRUE(isLocked(lock));

    auto second = folder.start({QStringLiteral("второй.mp4")});
    EXPECT_EQ(finish(*second), 0);
    EXPECT_EQ(QString::fromUtf8(second->readAllStandardOutput()),
        QStringLiteral("ВЕСК.Вантрел: дубликат процесса, завершаем работу.\n"));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(folder.lockFiles().size(), 1);

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    EXPECT_EQ(finish(*first), 0);
    // Left behind for the next start to delete, but no longer held.
    EXPECT_TRUE(QFile::exists(lock));
    EXPECT_FALSE(isLocked(lock));
}

std::vector<std::string> opsAndMessages(const std::vector<Json>& records)
{
    std::vector<std::string> result;
    for (const Json& record : records)
        result.push_back(record.value("op", "") + " " + record.value("msg", ""));
    return result;
}

// A stop asked for (kill), Ctrl+C in the terminal and the terminal closed all end the same way.
const std::pair<int, const char*> kStopSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

TEST(Program, StartsInOrderAndEndsInOrderOnEachStopSignal)
{
    for (const auto& [signal, name] : kStopSignals) {
        SCOPED_TRACE(name);
        ProgramFolder folder;
        auto process = folder.start();
        const QString session = folder.diagnostics() + QStringLiteral("/session.lock");
        // The records are on disk within the writer's 2-second flush.
        ASSERT_TRUE(waitFor([&] { return folder.hasRecord("app.start", "Запуск Вантрела"); }));
        EXPECT_TRUE(QFile::exists(session));
        ASSERT_EQ(folder.lockFiles().size(), 1);
        const QString lock = folder.temp() + u'/' + folder.lockFiles().first();

        const auto started = opsAndMessages(folder.records());
        auto at = [&](const std::string& line) {
            return std::find(started.begin(), started.end(), line) - started.begin();
        };
        const auto diagnosticsStart = at("app.start Запуск приложения");
        const auto rootSummary = at("app.root Корень приложения");
        const auto programStart = at("app.start Запуск Вантрела");
        ASSERT_LT(programStart, static_cast<long>(started.size())) << "no program start";
        EXPECT_LT(diagnosticsStart, rootSummary);
        EXPECT_LT(rootSummary, programStart);
        EXPECT_EQ(std::count_if(started.begin(), started.end(),
                      [](const std::string& line) { return line.rfind("app.start ", 0) == 0; }), 2);

        ::kill(static_cast<pid_t>(process->processId()), signal);
        EXPECT_EQ(finish(*process), 0) << process->readAllStandardError().toStdString();

        const auto ended = opsAndMessages(folder.records());
        ASSERT_GE(ended.size(), 2u);
        EXPECT_EQ(ended[ended.size() - 2], "app.lifecycle Закрытие окна");
        EXPECT_EQ(ended.back(), "app.stop Штатное завершение работы");
        EXPECT_EQ(folder.records().back().value("seq", 0), static_cast<int>(ended.size()));
        EXPECT_FALSE(QFile::exists(session));
        EXPECT_TRUE(QFile::exists(lock));
        EXPECT_FALSE(isLocked(lock));

        // An orderly end leaves no verdict for the next start.
        auto next = folder.start();
        ASSERT_TRUE(waitFor([&] { return folder.records().size() > ended.size() + 2; }));
        ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
        finish(*next);
        for (const Json& record : folder.records())
            EXPECT_NE(record.value("op", ""), "crash.native.detected");
    }
}

// Started under nohup, the program outlives its terminal as before.
TEST(Program, UnderNohupAClosedTerminalLeavesItRunning)
{
    ProgramFolder folder;
    auto first = folder.start({}, {}, {}, [] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(waitFor([&] { return folder.hasRecord("app.start", "Запуск Вантрела"); }));
    ::kill(static_cast<pid_t>(first->processId()), SIGHUP);
    // A hand-over answered by the first: its event loop has run since the signal.
    auto second = folder.start({QStringLiteral("второй.mp4")});
    EXPECT_EQ(finish(*second), 0);
    EXPECT_EQ(QString::fromUtf8(second->readAllStandardOutput()),
              QStringLiteral("ВЕСК.Вантрел: дубликат процесса, завершаем работу.\n"));
    EXPECT_EQ(first->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    EXPECT_EQ(finish(*first), 0);
}

// "16 hex digits of SHA-256 over <size>:, the first and the last MiB": what opening compares.
QString videoPrint(const QByteArray& bytes)
{
    const qsizetype span = std::min<qsizetype>(bytes.size(), 1024 * 1024);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(bytes.size()) + ':');
    hash.addData(bytes.left(span));
    hash.addData(bytes.right(span));
    return QString::fromLatin1(hash.result().toHex().left(16));
}

Json readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString(), nullptr, false) : Json();
}

void writeJson(const QString& path, const Json& json)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(json.dump(1)));
}

// A project of a short generated video, in exact cut mode, first among the recent projects.
QString writeRecentProject(const ProgramFolder& folder)
{
    const QString video = folder.root() + QStringLiteral("/media/film.mp4");
    QDir().mkpath(QFileInfo(video).absolutePath());
    QProcess ffmpeg;
    ffmpeg.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=3", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=3", "-pix_fmt", "yuv420p", video});
    EXPECT_TRUE(ffmpeg.waitForFinished(120000));
    QFile file(video);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "no video";
    const QByteArray bytes = file.readAll();
    const QString project = folder.root() + QStringLiteral("/work/film/film.vantrel");
    Json json = {{"format", "vesk-vantrel-project"}, {"version", 1}, {"created", "2026-01-01T00:00:00.000"}};
    json["video"] = {{"path", video.toStdString()}, {"size", bytes.size()}, {"modified", "2026-01-01T00:00:00.000"},
                     {"print", videoPrint(bytes).toStdString()}};
    json["audio"] = {{"ordinal", 1}, {"stream_index", 1}};
    json["text_source"] = {{"kind", "none"}};
    json["fact"] = {{"title", ""}, {"prefix", ""}};
    json["cut"] = {{"pad_before", 0.4}, {"pad_after", 0.7}, {"mode", "exact"}};
    json["phrases"] = Json::array();
    json["clips"] = Json::array();
    writeJson(project, json);
    writeJson(folder.root() + QStringLiteral("/user/config/device-prefs.json"),
              {{"devpref.vantrel.recent_projects", {project.toStdString()}}});
    return project;
}

// The last edit is still waiting for its save when the signal comes: the end saves it first.
TEST(Program, AStopSignalDuringTheSaveDelayWritesTheEditBeforeTheEnd)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    for (const auto& [signal, name] : kStopSignals) {
        SCOPED_TRACE(name);
        ProgramFolder folder;
        const QString project = writeRecentProject(folder);
        const QString edited = folder.temp() + QStringLiteral("/edited");
        QProcessEnvironment driver;
        driver.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VANTREL_TEST_PLUGINS));
        driver.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("vantreltestdriver:") + edited);
        auto process = folder.start({}, {}, driver);
        // Opening runs ffprobe and starts the player.
        ASSERT_TRUE(waitFor([&] { return QFile::exists(edited); }, 90000))
            << process->readAllStandardError().toStdString();
        // The save waits 3 s after the edit; the signal comes well within them.
        ASSERT_EQ(readJson(project)["cut"]["mode"], "exact") << "saved before the signal";

        ::kill(static_cast<pid_t>(process->processId()), signal);
        EXPECT_EQ(finish(*process), 0) << process->readAllStandardError().toStdString();
        EXPECT_EQ(readJson(project)["cut"]["mode"], "fast");
        EXPECT_EQ(opsAndMessages(folder.records()).back(), "app.stop Штатное завершение работы");
    }
}

TEST(Program, AKilledRunIsReportedAtTheNextStart)
{
    ProgramFolder folder;
    auto first = folder.start();
    const QString session = folder.diagnostics() + QStringLiteral("/session.lock");
    ASSERT_TRUE(waitFor([&] { return QFile::exists(session); }));
    const long long firstPid = first->processId();
    first->kill();
    first->waitForFinished();

    auto second = folder.start();
    ASSERT_TRUE(waitFor([&] { return folder.hasRecord("crash.native.detected"); }));
    for (const Json& record : folder.records()) {
        if (record.value("op", "") == "crash.native.detected") {
            EXPECT_EQ(record.value("level", ""), "FATAL");
            EXPECT_EQ(record["data"].value("prev_pid", 0ll), firstPid);
        }
    }
    EXPECT_EQ(QDir(folder.diagnostics() + QStringLiteral("/crashed")).entryList(QDir::Files).size(), 1);
    // The exit request is heard once the shell is up.
    ASSERT_TRUE(waitFor([&] { return folder.hasRecord("app.start", "Запуск Вантрела"); }));
    ::kill(static_cast<pid_t>(second->processId()), SIGTERM);
    EXPECT_EQ(finish(*second), 0);
}

TEST(Program, UnusableRootShowsOnlyTheFailureScreen)
{
    // A marker of a later layout stops the start at the root check.
    ProgramFolder folder("{\"layout\": 2}");
    auto process = folder.start();
    QString out;
    ASSERT_TRUE(waitFor([&] {
        process->waitForReadyRead(50);
        out += QString::fromUtf8(process->readAllStandardOutput());
        return out.contains(QStringLiteral("ВЕСК.Вантрел: Данные созданы более новой версией ВЕСК\n"));
    })) << out.toStdString();
    EXPECT_EQ(process->state(), QProcess::Running);
    EXPECT_FALSE(QDir(folder.diagnostics() + QStringLiteral("/logs")).exists());
    EXPECT_TRUE(folder.lockFiles().isEmpty());
    process->kill();
    process->waitForFinished();
}

TEST(Program, ASupportFolderThatCannotBeMadeShowsTheFailureScreen)
{
    ProgramFolder folder;
    const QString blocker = folder.temp() + QStringLiteral("/a-file");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto process = folder.start({}, blocker + QStringLiteral("/share"));
    QString out;
    ASSERT_TRUE(waitFor([&] {
        process->waitForReadyRead(50);
        out += QString::fromUtf8(process->readAllStandardOutput());
        return out.contains(QStringLiteral("ВЕСК.Вантрел: ВЕСК не может записывать в свою папку\n"));
    })) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("запуск прерван"))) << out.toStdString();
    EXPECT_EQ(process->state(), QProcess::Running);
    EXPECT_FALSE(QDir(folder.diagnostics() + QStringLiteral("/logs")).exists());
    EXPECT_TRUE(folder.lockFiles().isEmpty());
    process->kill();
    process->waitForFinished();
}
