/*
 * Drives the setup card through its three flows: download, installation from a picked file, and
 * choice of a folder. A loopback server, archives packed on the spot and callbacks that answer
 * from test fields stand in for the network and the dialogs. Each flow starts with a call on the
 * card, goes on asynchronously while the card is busy, and ends in a message, a log record, files
 * on disk and sometimes a refresh. The tests therefore wait for the card to settle, or for a
 * counter or log record, before checking the outcome.
 */
#include "media/setup/component_card.h"
#include "media/setup/component_card_state.h"
#include "media/setup/speech_model.h"
#include "media/tools/tool_platform.h"
#include "media/tools/tools_search.h"

#include "diagnostics/testing/log_capture.h"
#include "foundation/app_root.h"
#include "foundation/device_prefs.h"
#include "foundation/preferences.h"

#include "fake_tools.h"
#include "loopback_http_server.h"
#include "setup_fixtures.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>

#include "diagnostics/atomic_file_qt.h"

#include "special_files_posix.h"

#include <gtest/gtest.h>

namespace vantrel::media {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;
using testing::modelFiles;
using testing::packArchive;
using testing::readFile;
using testing::writeFile;
using testing::writeFiles;
using vantrel::testing::waitUntil;

// Holds what the card's callbacks answer with and what they record. Tests change the answers
// between calls, without building a new card.
class CardFlows : public testing::AppRootTest
{
protected:
    // The callbacks capture the fixture and read its fields when called, not when the environment
    // is made. Tests that need another client, dialog or folder action replace that member in the
    // returned copy.
    ComponentCardEnv env()
    {
        ComponentCardEnv e;
        e.downloadsDir = downloadsDir();
        e.userDir = foundation::AppRoot::userDir();
        // The answer is given inside the call, so this dialog is already closed when
        // installFromFile returns. OneFlowAtATime replaces it to keep a dialog open.
        e.pickFile = [this](const QString& title, auto done) {
            m_fileTitles.append(title);
            done(m_pickedFile);
        };
        e.folderAction = [this] { return QtFuture::makeReadyFuture(m_folderAnswer); };
        e.onChanged = [this] {
            ++m_refreshes;
            return QtFuture::makeReadyFuture();
        };
        return e;
    }

    // A model archive made with tar and bzip2, and its component.
    SetupComponent modelArchive(const QString& url = QStringLiteral("http://127.0.0.1:9/none"))
    {
        m_archive = m_temp.filePath(QStringLiteral("model.tar.bz2"));
        packArchive(m_temp.filePath(QStringLiteral("stage")), m_archive, QStringLiteral("tar"), {QStringLiteral("-cjf")},
                    modelFiles());
        // Size and digest are taken from the archive just packed, since its bytes may differ from
        // run to run.
        return componentOf(readFile(m_archive), FetchKind::modelTarBz2, url);
    }
    // Describes the given bytes as a component: size and digest are computed from them, so a file
    // with the same bytes passes the check. For "abc" the size is 3. The kind picks the matching
    // id, file name and target folder.
    static SetupComponent componentOf(const QByteArray& data, FetchKind kind, const QString& url)
    {
        SetupComponent c;
        c.id = kind == FetchKind::modelTarBz2 ? QStringLiteral("model-test") : QStringLiteral("ffmpeg-test");
        c.title = QStringLiteral("Тест");
        c.url = url;
        c.fileName = kind == FetchKind::modelTarBz2 ? QStringLiteral("model.tar.bz2") : QStringLiteral("ff.zip");
        c.size = data.size();
        c.sha256 = testing::sha256Hex(data);
        c.kind = kind;
        c.folder = kind == FetchKind::modelTarBz2 ? QString::fromLatin1(kSpeechModelSubfolder) : QStringLiteral("ffmpeg-9.0.2");
        return c;
    }
    // Only waits for the busy state to end, so call it after the flow has started; on an idle card
    // it returns true at once and proves nothing.
    static bool settles(const ComponentCardState& card)
    {
        return waitUntil([&] { return !card.busy(); }, 20000);
    }
    // Keeps the log lines of the setup flows in their order and drops the rest, so that unrelated
    // logging cannot break an exact comparison. The search at position 0 matches a prefix only.
    static std::vector<std::string> messages(const diagnostics::testing::LogCapture& log)
    {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.rfind("setup.", 0) == 0)
                out.push_back(line);
        return out;
    }

    // Path of the archive packed last by modelArchive; empty until that has run.
    QString m_archive;
    // The next answer of the file dialog; no value stands for a cancelled one.
    std::optional<QString> m_pickedFile;
    // The next result of the folder action: a refusal to show on the card, or no value when there
    // is nothing to say.
    std::optional<QString> m_folderAnswer;
    QStringList m_fileTitles;
    // Counts the calls of onChanged, which tells an installation or a finished folder choice from
    // a failed download or installation.
    int m_refreshes = 0;
};

TEST_F(CardFlows, DownloadedModelIsInstalledStoredAndTheArchiveDeleted)
{
    diagnostics::testing::LogCapture log;
    LoopbackHttpServer server;
    const SetupComponent component = modelArchive(server.url());
    const QByteArray data = readFile(m_archive);
    server.setHandler([&](const HttpRequest& request) { return LoopbackHttpServer::serveFile(data, request); });

    ComponentCardState card(component, env());
    bool sawInstalling = false;
    // Installing is a passing state that is over by the time the card settles, so it is latched on
    // each change. The connection is made before the download starts, so no change is missed.
    QObject::connect(&card, &ComponentCardState::changed, [&] { sawInstalling = sawInstalling || card.installing(); });
    card.download();
    // The downloader does not exist as soon as download returns, so its appearance is waited for.
    // That also proves that the archive came through a download.
    ASSERT_TRUE(waitUntil([&] { return card.downloader() != nullptr; }));
    ASSERT_TRUE(settles(card));

    EXPECT_TRUE(sawInstalling);
    EXPECT_EQ(card.message(), std::nullopt);
    EXPECT_EQ(m_refreshes, 1);
    // The same folder must come out of three places: the path built here, the stored preference
    // and the model lookup.
    const QString installed = QDir::toNativeSeparators(modelsDir() + QLatin1Char('/') + QString::fromLatin1(kSpeechModelSubfolder));
    EXPECT_EQ(foundation::Preferences::instance().getString(QString::fromLatin1(foundation::kSpeechModelDirKey)), installed);
    EXPECT_EQ(findSpeechModel()->dir, installed);
    EXPECT_FALSE(QFile::exists(downloadsDir() + QStringLiteral("/model.tar.bz2")));
    // The whole list is compared, so an extra, missing or reordered setup record fails the test.
    EXPECT_EQ(messages(log), (std::vector<std::string>{"setup.fetch Скачивание начато", "setup.fetch Скачано и сверено",
                                                       "setup.install Поставлено"}));
    const auto started = log.records(QStringLiteral("setup.fetch"), QStringLiteral("Скачивание начато"));
    // Nothing was left from an earlier attempt, so the download begins at byte 0.
    EXPECT_EQ(started.at(0)["data"], (nlohmann::ordered_json{{"id", "model-test"}, {"resume_from", 0}}));
    const auto done = log.records(QStringLiteral("setup.fetch"), QStringLiteral("Скачано и сверено"));
    // The duration differs from run to run, so only its type is checked.
    EXPECT_TRUE(done.at(0)["data"]["ms"].is_number_integer());
}

TEST_F(CardFlows, FailuresOfADownloadEndOnTheCardAndInTheLog)
{
    diagnostics::testing::LogCapture log;
    LoopbackHttpServer server;
    server.setHandler([](const HttpRequest&) { return HttpResponse{404, {}, {}}; });
    ComponentCardState card(componentOf("abc", FetchKind::ffmpegZip, server.url()), env());
    card.download();
    ASSERT_TRUE(waitUntil([&] { return card.downloader() != nullptr; }));
    ASSERT_TRUE(settles(card));
    const QString refused = QStringLiteral("Файл по ссылке недоступен (ответ сервера 404). Скачайте его по ссылке на "
                                           "другом компьютере и поставьте из файла.");
    EXPECT_EQ(card.message(), refused);
    // A refusal by the server is an expected failure and is logged as a warning, with the same
    // text the card shows.
    const auto warned = log.records(QStringLiteral("setup.fetch"), QStringLiteral("Скачать не вышло"));
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0]["level"], "WARN");
    EXPECT_EQ(warned[0]["data"]["error"], refused.toStdString());

    // A downloads folder that cannot be made is nothing the downloader foresaw.
    writeFile(m_temp.filePath(QStringLiteral("blocked")), "a file where the folder goes");
    // A regular file occupies the parent path, so the downloads folder cannot be created beneath
    // it.
    ComponentCardEnv blocked = env();
    blocked.downloadsDir = m_temp.filePath(QStringLiteral("blocked/downloads"));
    ComponentCardState other(componentOf("abc", FetchKind::ffmpegZip, server.url()), blocked);
    other.download();
    // This flow fails before there is a transfer to watch, so the test waits for the message and
    // not for a downloader.
    ASSERT_TRUE(waitUntil([&] { return other.message().has_value(); }));
    ASSERT_TRUE(other.message());
    EXPECT_TRUE(other.message()->startsWith(QStringLiteral("Скачать не вышло: ")));
    EXPECT_TRUE(other.message()->endsWith(
        QStringLiteral(". Скачанное сохранено. Можно скачать файл по ссылке в браузере и поставить из файла.")));
    const auto errors = log.records(QStringLiteral("setup.fetch"), QStringLiteral("Скачать не вышло"));
    // One log capture covers both cards: record 0 belongs to the refused link and record 1 to this
    // one, which is logged as an error.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1]["level"], "ERROR");
    EXPECT_EQ(errors[1]["data"]["id"], "ffmpeg-test");
    // Neither failure changed what is installed, so no refresh is asked for.
    EXPECT_EQ(m_refreshes, 0);
}

TEST_F(CardFlows, InstallFromFileChecksTheFileFirst)
{
    diagnostics::testing::LogCapture log;
    const QString zip = m_temp.filePath(QStringLiteral("only-ffmpeg.zip"));
    packArchive(m_temp.filePath(QStringLiteral("zipstage")), zip, QStringLiteral("zip"), {QStringLiteral("-qr")},
                {{QStringLiteral("bin/") + QString::fromUtf8(platform::ffmpegProgramName()), "#!/bin/sh\n"}});
    // Size and digest are those of this incomplete archive, so it passes the file check and fails
    // later, on its content.
    const SetupComponent component = componentOf(readFile(zip), FetchKind::ffmpegZip, QString());
    ComponentCardState card(component, env());

    // A cancelled choice must release the card at once, with nothing to wait for.
    m_pickedFile = std::nullopt; // cancelled dialog
    card.installFromFile();
    EXPECT_EQ(m_fileTitles, QStringList{QStringLiteral("Файл ff.zip")});
    EXPECT_FALSE(card.busy());

    m_pickedFile = m_temp.filePath(QStringLiteral("wrong.zip"));
    writeFile(*m_pickedFile, "not the archive");
    card.installFromFile();
    ASSERT_TRUE(settles(card));
    // The text "not the archive" has 15 characters, hence the 15 bytes; the expected size is that
    // of the packed zip.
    EXPECT_EQ(card.message(), QStringLiteral("Этот файл не годится: размер 15 байт, а у «Тест» — %1: это другой файл "
                                             "или он скачан не до конца. Нужен ff.zip.")
                                  .arg(component.size));

    // The right archive, but it lacks ffprobe: the installation fails and the user's file stays.
    m_pickedFile = zip;
    card.installFromFile();
    // Checked before the flow settles: a new attempt clears the refusal of the last one straight
    // away.
    EXPECT_EQ(card.message(), std::nullopt);
    ASSERT_TRUE(settles(card));
    EXPECT_EQ(card.message(), QStringLiteral("Поставить не вышло: В архиве нет ffmpeg и ffprobe."));
    EXPECT_TRUE(QFile::exists(zip));
    EXPECT_EQ(m_refreshes, 0);
    const auto failed = log.records(QStringLiteral("setup.install"), QStringLiteral("Поставить не вышло"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["level"], "ERROR");
    EXPECT_EQ(failed[0]["data"], (nlohmann::ordered_json{{"id", "ffmpeg-test"}, {"error", "В архиве нет ffmpeg и ffprobe."}}));
    // The mismatched file is logged under its own text, which is why the search above finds a
    // single failed installation.
    EXPECT_EQ(log.records(QStringLiteral("setup.install"), QStringLiteral("Файл для установки не тот")).size(), 1u);
}

// A pipe would hold the digest's open for ever, a device would be read without end at full
// speed: with or without the build's size and digest, each is refused before it is opened.
TEST_F(CardFlows, WhatIsNoFileIsRefusedAtOnce)
{
    const vantrel::testing::Fifo fifo(diagnostics::toFsPath(m_temp.filePath(QStringLiteral("pipe.zip"))));
    const vantrel::testing::BoundSocket socket(diagnostics::toFsPath(m_temp.filePath(QStringLiteral("socket.zip"))));
    const QString zero = m_temp.filePath(QStringLiteral("zero.zip"));
    // A link with an ordinary archive name that leads to a device: the check has to look at the
    // target, not at the name or the link itself.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    for (const bool settings : {true, false}) {
        // The device last: before the check it was never left.
        for (const QString& picked : {m_temp.filePath(QStringLiteral("pipe.zip")), m_temp.filePath(QStringLiteral("socket.zip")),
                                      QStringLiteral("/dev/zero"), zero}) {
            SCOPED_TRACE(picked.toStdString() + (settings ? ", settings" : ", no settings"));
            SetupComponent component = componentOf("an archive", FetchKind::ffmpegZip, QString());
            // Size 0 and an empty digest describe a component whose build has nothing to compare a
            // file with.
            if (!settings) {
                component.size = 0;
                component.sha256.clear();
            }
            ComponentCardState card(component, env());
            m_pickedFile = picked;
            card.installFromFile();
            ASSERT_TRUE(settles(card));
            // The message names the path as it was picked, so for the link it shows the link and
            // not its target.
            EXPECT_EQ(card.message(), QStringLiteral("Этот файл не годится: это не файл: %1. Нужен ff.zip.").arg(picked));
        }
    }
}

TEST_F(CardFlows, AFileThatCannotBeReadEndsTheBusyState)
{
    // Reading /proc/self/mem at its start fails, whoever runs the test.
    if (!QFile::exists(QStringLiteral("/proc/self/mem")))
        GTEST_SKIP() << "no /proc";
    diagnostics::testing::LogCapture log;
    // With a size of 0 there is no expected size to refuse the file by, so the flow gets as far as
    // reading it.
    SetupComponent component = componentOf({}, FetchKind::ffmpegZip, QString());
    ComponentCardState card(component, env());
    m_pickedFile = QStringLiteral("/proc/self/mem");
    card.installFromFile();
    // The read error must end the flow as well; if it escaped, the card would stay busy and its
    // buttons disabled.
    ASSERT_TRUE(settles(card));
    ASSERT_TRUE(card.message());
    EXPECT_TRUE(card.message()->startsWith(QStringLiteral("Поставить не вышло: "))) << card.message()->toStdString();
    const auto warned = log.records(QStringLiteral("setup.install"));
    // The failure is told once and as a warning, since it is the picked file that could not be
    // read.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0]["level"], "WARN");
}

TEST_F(CardFlows, FolderChoiceSetsOrClearsTheMessageAndRefreshes)
{
    ComponentCardState card(componentOf("x", FetchKind::modelTarBz2, QString()), env());
    m_folderAnswer = QStringLiteral("В папке нет модели");
    card.chooseFolder();
    // The counter is the signal to wait for here. It rises even though the folder was refused, so
    // a refresh follows each finished choice.
    ASSERT_TRUE(waitUntil([&] { return m_refreshes == 1; }));
    EXPECT_EQ(card.message(), m_folderAnswer);
    m_folderAnswer = std::nullopt; // cancelled, or a folder that qualified
    card.chooseFolder();
    ASSERT_TRUE(waitUntil([&] { return m_refreshes == 2; }));
    // The refusal from the first choice must not linger: a result without a value clears it.
    EXPECT_EQ(card.message(), std::nullopt);
}

// From a press of a button to the end of its flow nothing else starts on the card: neither while
// the download waits for the TLS trust, nor while the file dialog is open.
TEST_F(CardFlows, OneFlowAtATime)
{
    diagnostics::testing::LogCapture log;
    LoopbackHttpServer server;
    const SetupComponent component = modelArchive(server.url());
    const QByteArray data = readFile(m_archive);
    server.setHandler([&](const HttpRequest& request) { return LoopbackHttpServer::serveFile(data, request); });
    // The promise is shared by the test and the client callback, so the test decides when the
    // download gets its client. Until then the card has been asked to download but has no
    // downloader.
    auto trust = std::make_shared<QPromise<DownloadClient>>();
    ComponentCardEnv waiting = env();
    waiting.client = [trust] {
        trust->start();
        return trust->future();
    };
    int folderActions = 0;
    waiting.folderAction = [&folderActions] {
        ++folderActions;
        return QtFuture::makeReadyFuture(std::optional<QString>());
    };
    // The widget is used here, not just its state, because the enabled state of the real buttons
    // is checked too.
    ComponentCard widget(QStringLiteral("Модель"), component, waiting);
    ComponentCardState& card = widget.state();
    const auto button = [&](const char* name) { return widget.findChild<QPushButton*>(QString::fromLatin1(name)); };

    // A valid archive is ready to be picked, so an installation started by mistake would succeed
    // and show up in the counts below.
    m_pickedFile = m_archive;
    card.download();
    EXPECT_TRUE(card.busy());
    EXPECT_FALSE(button("installFromFile")->isEnabled());
    EXPECT_FALSE(button("chooseFolder")->isEnabled());
    // Called directly on the state, past the disabled buttons: the state itself must refuse a
    // second flow.
    card.installFromFile();
    card.chooseFolder();
    EXPECT_TRUE(m_fileTitles.isEmpty()); // no file dialog while the download starts
    EXPECT_EQ(folderActions, 0);
    // The result alone is not enough; the future is complete only after finish, and then the
    // download goes on.
    trust->addResult(DownloadClient{});
    trust->finish();
    ASSERT_TRUE(waitUntil([&] { return card.downloader() != nullptr; }));
    ASSERT_TRUE(settles(card));
    // One installation, the one from the download: the calls refused earlier were dropped, not
    // queued.
    EXPECT_EQ(log.records(QStringLiteral("setup.install"), QStringLiteral("Поставлено")).size(), 1u);
    EXPECT_TRUE(button("installFromFile")->isEnabled());

    // A file dialog left open: the download button does nothing until the choice is made.
    std::function<void(std::optional<QString>)> answer;
    ComponentCardEnv open = env();
    // Keeps the continuation without calling it, which leaves the dialog open until the test
    // answers.
    open.pickFile = [&answer](const QString&, auto done) { answer = std::move(done); };
    ComponentCardState second(component, open);
    second.installFromFile();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(second.busy());
    second.download();
    second.chooseFolder();
    EXPECT_EQ(second.downloader(), nullptr);
    // Taken before the answer and compared after the installation, so a download that had merely
    // been put off would be noticed.
    const qsizetype requests = server.requests().size();
    answer(m_archive);
    ASSERT_TRUE(settles(second));
    EXPECT_EQ(second.message(), std::nullopt);
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(log.records(QStringLiteral("setup.install"), QStringLiteral("Поставлено")).size(), 2u);
    // Two finished flows, the download and the installation from a file, give one refresh each;
    // both environments share this counter.
    EXPECT_EQ(m_refreshes, 2);
}

// The card tells the user in Russian; what the archive library said is kept in the log.
TEST_F(CardFlows, AnInstallationFailureKeepsTheLibrarysWordsForTheLog)
{
    diagnostics::testing::LogCapture log;
    m_pickedFile = m_temp.filePath(QStringLiteral("junk.zip"));
    writeFile(*m_pickedFile, "PK but no archive");
    // Empty data gives a size of 0, which leaves the file unchecked against the component. The 17
    // bytes written above therefore reach the archive reader and fail there, not on a size
    // mismatch.
    ComponentCardState card(componentOf({}, FetchKind::ffmpegZip, QString()), env());
    card.installFromFile();
    ASSERT_TRUE(settles(card));
    const QString message = QStringLiteral("Архив %1 не читается: это не архив ZIP или он скачан не до конца.").arg(*m_pickedFile);
    EXPECT_EQ(card.message().value_or(QString()).toStdString(), ("Поставить не вышло: " + message).toStdString());
    const auto failed = log.records(QStringLiteral("setup.install"), QStringLiteral("Поставить не вышло"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["data"]["error"], message.toStdString());
    // The wording is up to the library, so the test asks only that some text was kept.
    EXPECT_FALSE(failed[0]["data"]["detail"].get<std::string>().empty());
}

TEST_F(CardFlows, AClosedCardCancelsItsDownloadButNotAnInstallation)
{
    diagnostics::testing::LogCapture log;
    LoopbackHttpServer server;
    const SetupComponent component = modelArchive(server.url());
    const QByteArray data = readFile(m_archive);
    // The server sends half of the archive and then stalls, so the download can neither finish nor
    // fail by itself while the card is being closed.
    server.setHandler([&](const HttpRequest&) { return LoopbackHttpServer::stalledAfter(data, data.size() / 2); });
    auto card = std::make_unique<ComponentCardState>(component, env());
    card->download();
    // Waiting for the full half fixes the byte count that the log record and the partial file are
    // compared with.
    ASSERT_TRUE(waitUntil([&] { return card->downloader() && card->downloader()->progress() >= data.size() / 2; }));
    card.reset();
    // The cancellation is recorded after the card is gone, so it can only be awaited through the
    // log.
    ASSERT_TRUE(waitUntil([&] { return !log.records(QStringLiteral("setup.fetch"), QStringLiteral("Скачивание отменено")).empty(); }));
    const auto cancelled = log.records(QStringLiteral("setup.fetch"), QStringLiteral("Скачивание отменено"));
    EXPECT_EQ(cancelled.at(0)["data"], (nlohmann::ordered_json{{"id", "model-test"}, {"bytes", data.size() / 2}}));
    // Cancelling keeps the partial file, and its length agrees with the logged number of bytes.
    EXPECT_EQ(QFileInfo(downloadsDir() + QStringLiteral("/model.tar.bz2.part")).size(), data.size() / 2);

    // An installation started before the page closed still ends, logs and refreshes.
    auto installing = std::make_unique<ComponentCardState>(component, env());
    m_pickedFile = m_archive;
    installing->installFromFile();
    // The card is destroyed right after the start. The rest of the flow must not rely on it, and
    // the fixture that onChanged points to has to outlive the flow, hence the wait that follows.
    installing.reset();
    ASSERT_TRUE(waitUntil([&] { return m_refreshes == 1; }));
    EXPECT_EQ(log.records(QStringLiteral("setup.install"), QStringLiteral("Поставлено")).size(), 1u);
    EXPECT_TRUE(findSpeechModel());
}

TEST_F(CardFlows, PickModelFolderStoresOnlyAFolderWithAModel)
{
    const QString key = QString::fromLatin1(foundation::kSpeechModelDirKey);
    const QString parent = m_temp.filePath(QStringLiteral("parent"));
    // The model files lie in a subfolder of this folder, so the search has to look one level down.
    writeFiles(parent, modelFiles());
    std::optional<QString> picked = m_temp.filePath(QStringLiteral("empty"));
    QStringList titles;
    const FolderDialog dialog = [&](const QString& title, auto done) {
        titles.append(title);
        done(picked);
    };
    EXPECT_EQ(testing::await(pickModelFolder(dialog)),
              QStringLiteral("В папке нет модели: нужны encoder…onnx, decoder…onnx, joiner…onnx и tokens.txt."));
    // A refused folder leaves the preference unset, not set to an empty string.
    EXPECT_EQ(foundation::Preferences::instance().getString(key), std::nullopt);
    picked = parent;
    EXPECT_EQ(testing::await(pickModelFolder(dialog)), std::nullopt);
    EXPECT_EQ(foundation::Preferences::instance().getString(key), parent); // the folder chosen, not the one inside
    picked = std::nullopt;
    // Cancelling gives the same empty result as a successful choice; the difference is that
    // nothing new is stored.
    EXPECT_EQ(testing::await(pickModelFolder(dialog)), std::nullopt);
    EXPECT_EQ(titles.value(0), QStringLiteral("Папка модели"));

    // A stored folder that has gone falls back to the models folder and stays stored.
    QDir(parent).removeRecursively();
    // Nothing is in the models folder yet, so with the stored folder gone there is no model at
    // all. The files written next are what the fallback finds.
    EXPECT_EQ(findSpeechModel(), std::nullopt);
    writeFiles(modelsDir(), modelFiles());
    ASSERT_TRUE(findSpeechModel());
    EXPECT_EQ(findSpeechModel()->dir, QDir::toNativeSeparators(modelsDir() + QLatin1Char('/') + QString::fromLatin1(kSpeechModelSubfolder)));
    // The lookup does not rewrite the preference, so the user's choice counts again if the folder
    // comes back.
    EXPECT_EQ(foundation::Preferences::instance().getString(key), parent);
}

// The folder choice runs the check an installed model passes: a refused model is not stored, the
// folder chosen before stays, and the card says why.
TEST_F(CardFlows, PickModelFolderRefusesWhatTheModelCheckRefuses)
{
    const QString key = QString::fromLatin1(foundation::kSpeechModelDirKey);
    const QString good = m_temp.filePath(QStringLiteral("good"));
    const QString damaged = m_temp.filePath(QStringLiteral("damaged"));
    writeFiles(good, modelFiles());
    writeFiles(damaged, modelFiles());
    // The file is still there under its right name, so the search by name finds a model and only
    // the registered check can refuse it.
    writeFile(damaged + QLatin1Char('/') + QString::fromLatin1(kSpeechModelSubfolder) + QStringLiteral("/decoder.onnx"),
              "cut");
    QList<SpeechModelPaths> checked;
    // The check is registered for the whole process and captures locals by reference. It refuses
    // by throwing; the text has no full stop, and the message shown to the user gets one.
    setSpeechModelCheck([&](const SpeechModelPaths& model) {
        checked.append(model);
        if (readFile(model.decoder) == "cut")
            throw std::runtime_error("Модель распознавания не подходит: файл decoder.onnx не разбирается как модель ONNX");
    });
    // Declared after the list that the check writes to, so it runs first on leaving the test and
    // no later test calls a check with dangling references.
    const auto unregister = qScopeGuard([] { setSpeechModelCheck({}); });
    std::optional<QString> picked = good;
    const FolderDialog dialog = [&](const QString&, auto done) { done(picked); };

    EXPECT_EQ(testing::await(pickModelFolder(dialog)), std::nullopt);
    EXPECT_EQ(foundation::Preferences::instance().getString(key), good);
    picked = damaged;
    EXPECT_EQ(testing::await(pickModelFolder(dialog)),
              QStringLiteral("Модель распознавания не подходит: файл decoder.onnx не разбирается как модель ONNX."));
    EXPECT_EQ(foundation::Preferences::instance().getString(key), good);
    EXPECT_EQ(findSpeechModel(), findModelFiles(good));
    // One check for each folder choice. The model lookup just above added none, so finding a
    // stored model does not run the check again.
    ASSERT_EQ(checked.size(), 2);
    EXPECT_EQ(checked[1], findModelFiles(damaged)) << "the check gets the files found in the folder";

    // The card's own button shows the reason.
    ComponentCardEnv e = env();
    // The folder still picked is the damaged one, so its refusal travels through the folder action
    // to the card.
    e.folderAction = [&] { return pickModelFolder(dialog); };
    ComponentCardState card(speechModelComponent(), e);
    card.chooseFolder();
    ASSERT_TRUE(settles(card));
    EXPECT_EQ(card.message(),
              QStringLiteral("Модель распознавания не подходит: файл decoder.onnx не разбирается как модель ONNX."));
    EXPECT_EQ(foundation::Preferences::instance().getString(key), good);
}

// The archives of both kinds, right and wrong, packed by the zip and tar commands.
struct CardArchives {
    // Holds everything its kind needs. The other is a readable archive too but lacks a required
    // part: ffprobe in the zip, the model files in the tar.
    QString right;
    QString wrong;
};

// Runs each archive kind with and without a known size and digest through a download, a right file
// and a wrong file: 2 * 2 * 3 = 12 cases. With them a file is judged by size and digest before
// installation; without them its content decides, and a download does not start.
TEST_F(CardFlows, BuildSettingsDecideBetweenDigestAndContent)
{
    const QString ffmpeg = QString::fromUtf8(platform::ffmpegProgramName());
    const QString ffprobe = QString::fromUtf8(platform::ffprobeProgramName());
    const QString sub = QString::fromLatin1(kSpeechModelSubfolder);
    const auto pack = [&](const QString& name, const QString& program, const QStringList& options,
                          const testing::ArchiveFiles& files) {
        const QString archive = m_temp.filePath(name);
        // Each archive gets a staging folder of its own. In a shared one the files of the right
        // archive would end up in the wrong one and make it complete.
        packArchive(m_temp.filePath(QStringLiteral("stage-") + name), archive, program, options, files);
        return archive;
    };
    const QByteArray fakeFfmpeg = ("#!/bin/sh\n" + testing::fakeFfmpegBody()).toUtf8();
    const CardArchives zips{
        pack(QStringLiteral("right.zip"), QStringLiteral("zip"), {QStringLiteral("-qr")},
             {{QStringLiteral("bin/") + ffmpeg, fakeFfmpeg}, {QStringLiteral("bin/") + ffprobe, "#!/bin/sh\necho 'ffprobe version fake'\n"}}),
        pack(QStringLiteral("wrong.zip"), QStringLiteral("zip"), {QStringLiteral("-qr")},
             {{QStringLiteral("bin/") + ffmpeg, fakeFfmpeg}}),
    };
    const CardArchives tars{
        pack(QStringLiteral("right.tar.bz2"), QStringLiteral("tar"), {QStringLiteral("-cjf")}, modelFiles()),
        pack(QStringLiteral("wrong.tar.bz2"), QStringLiteral("tar"), {QStringLiteral("-cjf")},
             {{sub + QStringLiteral("/readme.txt"), "no model here"}}),
    };

    LoopbackHttpServer server(true);
    // The handler reads this variable at each request, so one server can offer a different archive
    // in each case.
    QByteArray served;
    server.setHandler([&](const HttpRequest& request) { return LoopbackHttpServer::serveFile(served, request); });
    ComponentCardEnv trusting = env();
    // This client trusts the certificate authority made for the tests, without which the transfer
    // from the loopback server could not be verified.
    trusting.client = [] {
        DownloadClient client;
        client.tls = Internal::makeDownloadTls(testing::TestCertificates::get().caFile());
        return QtFuture::makeReadyFuture(client);
    };

    enum class Action { download, rightFile, wrongFile };
    struct Case {
        const char* name;
        FetchKind kind;
        bool settings; // the build knows the size and digest
        Action action;
        QString message; // empty: installed
    };
    // The first number is the size of the file picked and the second the size the component
    // expects, which comes from the right archive.
    const QString refusedZip = QStringLiteral("Этот файл не годится: размер %1 байт, а у «Тест» — %2: это другой файл или он "
                                              "скачан не до конца. Нужен ff.zip.")
                                   .arg(QFileInfo(zips.wrong).size())
                                   .arg(QFileInfo(zips.right).size());
    const QString refusedTar = QStringLiteral("Этот файл не годится: размер %1 байт, а у «Тест» — %2: это другой файл или он "
                                              "скачан не до конца. Нужен model.tar.bz2.")
                                   .arg(QFileInfo(tars.wrong).size())
                                   .arg(QFileInfo(tars.right).size());
    // The last column has three meanings: empty for a successful installation, "none" for a
    // download that must not start, and otherwise the exact text on the card.
    const Case cases[] = {
        {"ffmpeg, settings, download", FetchKind::ffmpegZip, true, Action::download, {}},
        {"ffmpeg, settings, right file", FetchKind::ffmpegZip, true, Action::rightFile, {}},
        {"ffmpeg, settings, wrong file", FetchKind::ffmpegZip, true, Action::wrongFile, refusedZip},
        {"ffmpeg, no settings, download", FetchKind::ffmpegZip, false, Action::download, QStringLiteral("none")},
        {"ffmpeg, no settings, right file", FetchKind::ffmpegZip, false, Action::rightFile, {}},
        {"ffmpeg, no settings, wrong file", FetchKind::ffmpegZip, false, Action::wrongFile,
         QStringLiteral("Поставить не вышло: В архиве нет ffmpeg и ffprobe.")},
        {"model, settings, download", FetchKind::modelTarBz2, true, Action::download, {}},
        {"model, settings, right file", FetchKind::modelTarBz2, true, Action::rightFile, {}},
        {"model, settings, wrong file", FetchKind::modelTarBz2, true, Action::wrongFile, refusedTar},
        {"model, no settings, download", FetchKind::modelTarBz2, false, Action::download, QStringLiteral("none")},
        {"model, no settings, right file", FetchKind::modelTarBz2, false, Action::rightFile, {}},
        {"model, no settings, wrong file", FetchKind::modelTarBz2, false, Action::wrongFile,
         QStringLiteral("Поставить не вышло: В архиве нет модели: нужны encoder…onnx, decoder…onnx, joiner…onnx и "
                        "tokens.txt.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier case installed must go, or the check for a wrong file would find the
        // program or model of the case before it.
        for (const char* folder : {"tools", "models", "downloads"})
            QDir(QDir(foundation::AppRoot::userDir()).filePath(QString::fromLatin1(folder))).removeRecursively();
        const CardArchives& archives = c.kind == FetchKind::ffmpegZip ? zips : tars;
        served = readFile(archives.right);
        // Built from the right archive even when the wrong one is going to be picked; that is what
        // makes the wrong one a mismatch.
        SetupComponent component = componentOf(served, c.kind, server.url());
        if (!c.settings) {
            component.size = 0;
            component.sha256.clear();
        }
        // The server lives through all the cases, so its requests are compared with this starting
        // count, while the log capture is new for each case.
        const qsizetype requests = server.requests().size();
        diagnostics::testing::LogCapture log;
        ComponentCardState card(component, trusting);
        // A partial download and an earlier archive, which no setting may cost the user.
        const QString kept = downloadsDir() + QLatin1Char('/') + component.fileName;
        // The ten bytes are a true beginning of the archive served, as an interrupted download
        // would leave them.
        writeFile(kept + QStringLiteral(".part"), served.left(10));
        writeFile(kept, "an earlier archive");
        if (c.action == Action::download) {
            card.download();
            // Without settings no downloader ever appears, so waiting for one would fail a case
            // that behaves as intended.
            if (c.settings) {
                ASSERT_TRUE(waitUntil([&] { return card.downloader() != nullptr; }));
            }
        } else {
            m_pickedFile = c.action == Action::rightFile ? archives.right : archives.wrong;
            card.installFromFile();
        }
        // For the download that must not start the card was not busy at all, and this returns at
        // once.
        ASSERT_TRUE(settles(card));

        if (c.message == QLatin1String("none")) { // nothing to check a download against: nothing happens
            EXPECT_EQ(card.message(), std::nullopt);
            EXPECT_EQ(server.requests().size(), requests);
            // The partial file and the earlier archive must keep their exact bytes, not just
            // exist: a start that was given up halfway could have cut or replaced them.
            EXPECT_EQ(readFile(kept + QStringLiteral(".part")), served.left(10));
            EXPECT_EQ(readFile(kept), "an earlier archive");
            EXPECT_TRUE(log.records(QStringLiteral("setup.fetch")).empty());
        } else {
            EXPECT_EQ(card.message().value_or(QString()), c.message);
        }
        const bool installed = c.message.isEmpty();
        if (c.kind == FetchKind::ffmpegZip)
            EXPECT_EQ(QFile::exists(toolsDir() + QStringLiteral("/ffmpeg-9.0.2/") + ffprobe), installed);
        else
            EXPECT_EQ(findSpeechModel().has_value(), installed);
        // Counted for each case, so a card that reports success without a message but never
        // installs is caught as well.
        EXPECT_EQ(log.records(QStringLiteral("setup.install"), QStringLiteral("Поставлено")).size(), installed ? 1u : 0u);
        if (c.action != Action::download) {
            EXPECT_TRUE(QFile::exists(*m_pickedFile)); // the user's file stays
        }
        // The check a build without settings stands in for is told in the log.
        const auto unverified = log.records(QStringLiteral("setup.verify"));
        // The warning is due for the wrong file too: it is written before the content is looked
        // at, whatever the installation then comes to.
        if (!c.settings && c.action != Action::download) {
            ASSERT_EQ(unverified.size(), 1u);
            EXPECT_EQ(unverified[0]["level"], "WARN");
            EXPECT_EQ(unverified[0]["msg"], "Архив не сверен: в сборке нет его размера и контрольной суммы");
            const QByteArray chosen = readFile(*m_pickedFile);
            const QString digest = testing::sha256Hex(chosen);
            // The digest is logged in two halves joined by a colon: the 64 hex digits of SHA-256
            // become 32, a colon and 32, or 65 characters. Size and digest are those of the file
            // picked, not of the component, whose own are blank here.
            EXPECT_EQ(unverified[0]["data"],
                      (nlohmann::ordered_json{{"id", component.id.toStdString()},
                                              {"size", chosen.size()},
                                              {"digest", (digest.left(32) + QLatin1Char(':') + digest.mid(32)).toStdString()}}));
        } else {
            // A file checked against its settings, or a download of either sort, must not leave
            // this warning.
            EXPECT_TRUE(unverified.empty());
        }
    }
}

} // namespace
} // namespace vantrel::media
