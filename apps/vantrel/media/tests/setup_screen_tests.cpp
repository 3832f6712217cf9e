/*
 * Drives the setup page and its two component cards through their widgets: tests find labels and
 * buttons by object name, click them and compare the Russian texts shown. The SetupPage fixture
 * builds an environment whose folders, pickers and notifier are the test's own; a test adjusts it
 * before constructing the screen, then waits for loading before it checks the cards. Downloads run
 * against a loopback server that stalls partway, so a running download can be observed and
 * cancelled. The SetupTexts tests cover the text functions without a page.
 */
#include "media/setup/component_card.h"
#include "media/setup/setup_screen.h"
#include "media/tools/tool_platform.h"
#include "media/tools/tools_notifier.h"

#include "diagnostics/testing/log_capture.h"

#include "foundation/navigator.h"
#include "ui/app_bar.h"

#include "fake_tools.h"
#include "loopback_http_server.h"
#include "setup_fixtures.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vantrel::media {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;
using vantrel::testing::waitUntil;

// A missing label is recorded as a failure and read as an empty string, so the test goes on to its
// own comparison. ASSERT_TRUE would not compile here, because it returns from the function without
// a value.
QString textOf(QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_TRUE(label) << name;
    return label ? label->text() : QString();
}

// Callers use the result at once without a null check, so each name passed here must match the
// object name of a button under root.
QPushButton* button(QWidget* root, const char* name)
{
    auto* b = root->findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_TRUE(b) << name;
    return b;
}

TEST(SetupTexts, StatusDetailsAndProgressLines)
{
    // Only the source changes between calls, so the different endings below come from it alone.
    const auto status = [](const QString& source) {
        MediaTools tools;
        tools.version = QStringLiteral("ffmpeg version 6.1.1-3 Copyright (c) 2000-2023 the FFmpeg developers");
        tools.source = source;
        return ffmpegStatus(ToolsLookup(tools));
    };
    const QString version = QStringLiteral("6.1.1-3 Copyright (c) 2000-2023 the FFmpeg developers — ");
    EXPECT_EQ(status(QStringLiteral("settings")), version + QStringLiteral("из указанной папки"));
    EXPECT_EQ(status(QStringLiteral("path")), version + QStringLiteral("по PATH"));
    EXPECT_EQ(status(QStringLiteral("extra")), version + QStringLiteral("скачан Вантрелом"));
    EXPECT_EQ(status(QStringLiteral("winget")), version + QStringLiteral("скачан Вантрелом"));
    // A failed search and a search with no result yet both give no status; the reason held in
    // ToolsNotFound does not become one.
    EXPECT_EQ(ffmpegStatus(ToolsLookup(ToolsNotFound{QStringLiteral("нет"), {}, {}})), std::nullopt);
    EXPECT_EQ(ffmpegStatus(std::nullopt), std::nullopt);

    SetupComponent c;
    c.title = QStringLiteral("Модель");
    c.licence = QStringLiteral("MIT");
    c.sourceNote = QStringLiteral("asr-models");
    c.sha256 = QString(64, QLatin1Char('a'));
    c.size = 1572864; // 1.5 MiB: halves go up
    EXPECT_EQ(ComponentCard::detailsText(c), QStringLiteral("Модель · 2 МБ · лицензия MIT · asr-models"));
    // One byte less is just under 1.5 MiB, so it rounds down to 1.
    c.size = 1572863;
    EXPECT_EQ(ComponentCard::detailsText(c), QStringLiteral("Модель · 1 МБ · лицензия MIT · asr-models"));
    c.sha256.clear(); // a build that does not know the archive shows no size
    EXPECT_EQ(ComponentCard::detailsText(c), QStringLiteral("Модель · лицензия MIT · asr-models"));

    // QLocale::setDefault acts on the whole process, so the old default is kept and put back at
    // the end. Russian writes a decimal comma; making it the default shows that the progress line
    // keeps its point regardless.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian));
    EXPECT_EQ(ComponentCard::progressText(1572864, 20971520), QStringLiteral("Скачано 1.5 из 20.0 МБ"));
    // 104,857 of 1,048,576 bytes is just under 0.1 MiB and rounds to 0.1, so a small archive does
    // not read as 0.0.
    EXPECT_EQ(ComponentCard::progressText(0, 104857), QStringLiteral("Скачано 0.0 из 0.1 МБ"));
    QLocale::setDefault(saved);
}

// The environment's callbacks capture the fixture and its notifier is a member here, so a screen
// built from env() must not outlive the fixture.
class SetupPage : public ::testing::Test
{
protected:
    // pathValue is the one route to the tools: the stored folder, the own folders and the winget
    // folders are all empty. A test that wants ffmpeg found passes a folder holding fake tools.
    SetupScreenEnv env(const QString& pathValue)
    {
        SetupScreenEnv e;
        e.ffmpeg.id = QStringLiteral("ffmpeg-test");
        e.ffmpeg.title = QStringLiteral("ffmpeg 9 тест");
        // This address is just displayed; a test that downloads replaces it with its server's url.
        e.ffmpeg.url = QStringLiteral("http://127.0.0.1:9/ff.zip");
        e.ffmpeg.fileName = QStringLiteral("ff.zip");
        e.ffmpeg.size = 3 * 1048576;
        e.ffmpeg.sha256 = QString(64, QLatin1Char('a'));
        e.ffmpeg.licence = QStringLiteral("GPL");
        e.ffmpeg.sourceNote = QStringLiteral("тестовый сервер");
        // The model takes over title, address, size, digest and licence, so both cards show the
        // same details line. Id, kind and file name are then set apart.
        e.model = e.ffmpeg;
        e.model.id = QStringLiteral("model-test");
        e.model.kind = FetchKind::modelTarBz2;
        e.model.fileName = QStringLiteral("model.tar.bz2");
        e.tools.readToolsFolder = [] { return QtFuture::makeReadyFuture(std::optional<QString>()); };
        e.tools.storeToolsFolder = [](const QString&) { return QtFuture::makeReadyFuture(true); };
        e.tools.ownFolders = [] { return QStringList(); };
        e.tools.wingetFolders = [] { return QStringList(); };
        e.tools.pathValue = pathValue;
        e.tools.notifier = &m_notifier;
        // m_model is read at the moment of the call, so a test sets it before it constructs the
        // screen.
        e.findModel = [this] { return m_model; };
        e.card.downloadsDir = m_temp.filePath(QStringLiteral("downloads"));
        e.card.userDir = m_temp.filePath(QStringLiteral("user"));
        e.card.pickFile = [](const QString&, auto done) { done(std::nullopt); };
        // Records the dialog's title, then answers at once as a cancelled choice would, so no real
        // dialog opens.
        e.pickFolder = [this](QWidget*, const QString& title, auto done) {
            m_folderTitles.append(title);
            done(std::nullopt);
        };
        // Not the same folder as e.card.userDir: this one appears in the footer, and a fixed value
        // lets the test compare the whole line.
        e.userDir = QStringLiteral("/data/vantrel/user");
        return e;
    }
    // Gives false when loading does not finish in time. Tests assert on it, since a card's status
    // means nothing before the searches are done.
    static bool loads(SetupScreen& screen)
    {
        return waitUntil([&] { return screen.state().loaded(); });
    }

    QTemporaryDir m_temp;
    ToolsNotifier m_notifier;
    std::optional<SpeechModelPaths> m_model;
    QStringList m_folderTitles;
};

TEST_F(SetupPage, NothingFoundShowsBothCardsNotFound)
{
    // The stored folder is read only when the test says, so the page is seen before it has loaded.
    QPromise<std::optional<QString>> stored;
    // The promise is declared before the screen, so it is still there whenever the screen's
    // callback asks for its future.
    stored.start();
    SetupScreenEnv e = env(QStringLiteral("/nowhere"));
    e.tools.readToolsFolder = [&] { return stored.future(); };
    SetupScreen screen(std::move(e));
    EXPECT_FALSE(screen.state().loaded());
    stored.addResult(std::nullopt);
    stored.finish();
    ASSERT_TRUE(loads(screen));
    EXPECT_EQ(screen.appBar()->title(), QStringLiteral("Подготовка"));
    EXPECT_TRUE(textOf(&screen, "intro").startsWith(QStringLiteral("Для работы Вантрела нужны ffmpeg")));
    EXPECT_EQ(textOf(&screen, "footer"), QStringLiteral("Всё ставится в /data/vantrel/user"));
    for (ComponentCard* card : {screen.ffmpegCard(), screen.modelCard()}) {
        EXPECT_EQ(textOf(card, "status"), QStringLiteral("Не найдено."));
        EXPECT_EQ(button(card, "download")->text(), QStringLiteral("Скачать"));
        EXPECT_EQ(textOf(card, "details"), QStringLiteral("ffmpeg 9 тест · 3 МБ · лицензия GPL · тестовый сервер"));
        EXPECT_EQ(textOf(card, "url"), QStringLiteral("http://127.0.0.1:9/ff.zip"));
    }
    EXPECT_FALSE(screen.ffmpegCard()->findChild<QLabel*>(QStringLiteral("statusIcon"))->property("found").toBool());
    EXPECT_EQ(textOf(screen.ffmpegCard(), "cardTitle"), QStringLiteral("ffmpeg"));
    EXPECT_EQ(textOf(screen.modelCard(), "cardTitle"), QStringLiteral("GigaAM v2 (русский)"));

    // A cancelled folder choice leaves no message and refreshes the page.
    int searches = 0;
    // Connected after loading, so the count starts with the click: even a cancelled choice must
    // make the notifier emit changed.
    QObject::connect(&m_notifier, &ToolsNotifier::changed, [&] { ++searches; });
    button(screen.modelCard(), "chooseFolder")->click();
    EXPECT_EQ(m_folderTitles, QStringList{QStringLiteral("Папка модели")});
    ASSERT_TRUE(waitUntil([&] { return searches == 1; }));
    // isHidden looks at the widget's own flag. The page is never shown in this test, so isVisible
    // would be false for every widget and prove nothing.
    EXPECT_TRUE(screen.modelCard()->findChild<QLabel*>(QStringLiteral("message"))->isHidden());
}

TEST_F(SetupPage, FoundToolsAndModelShowWhereTheyAre)
{
    const QString tools = m_temp.filePath(QStringLiteral("bin"));
    testing::writeFakeTools(tools, testing::fakeFfmpegBody(QStringLiteral("ffmpeg version 7.1-test Copyright")));
    // Just the first path is filled in; the status below repeats it as given, without the folder
    // having to exist.
    m_model = SpeechModelPaths{QStringLiteral("/models/giga"), {}, {}, {}, {}};
    SetupScreen screen(env(tools));
    ASSERT_TRUE(loads(screen));
    EXPECT_EQ(textOf(screen.ffmpegCard(), "status"), QStringLiteral("7.1-test Copyright — по PATH"));
    EXPECT_TRUE(screen.ffmpegCard()->findChild<QLabel*>(QStringLiteral("statusIcon"))->property("found").toBool());
    // Finding a component does not take the download away, it changes the button's caption.
    EXPECT_EQ(button(screen.ffmpegCard(), "download")->text(), QStringLiteral("Скачать заново"));
    EXPECT_EQ(textOf(screen.modelCard(), "status"), QStringLiteral("найдена — /models/giga"));
    EXPECT_EQ(button(screen.modelCard(), "download")->text(), QStringLiteral("Скачать заново"));
}

TEST_F(SetupPage, ACardWithoutSizeOrDigestSaysSoAndOffersNoDownload)
{
    SetupScreenEnv e = env(QStringLiteral("/nowhere"));
    // With neither size nor digest the card must swap the download for a note. The details line
    // loses its size part but keeps title, licence and source.
    e.model.size = 0;
    e.model.sha256.clear();
    SetupScreen screen(e);
    ASSERT_TRUE(loads(screen));
    screen.resize(900, 900);
    // isVisible is true only when all ancestors are shown too, so the page is really shown here.
    // Without this the checks for visible buttons would fail, and those for invisible ones would
    // pass whatever the card did.
    screen.show();
    ComponentCard* model = screen.modelCard();
    auto* note = model->findChild<QLabel*>(QStringLiteral("unverifiable"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("В этой сборке нет контрольной суммы архива: скачайте его сами и поставьте из "
                                           "файла или укажите папку."));
    EXPECT_EQ(textOf(model, "details"), QStringLiteral("ffmpeg 9 тест · лицензия GPL · тестовый сервер"));
    EXPECT_FALSE(button(model, "download")->isVisible());
    EXPECT_FALSE(button(model, "cancelDownload")->isVisible());
    EXPECT_TRUE(button(model, "installFromFile")->isVisible());
    EXPECT_TRUE(button(model, "installFromFile")->isEnabled());
    EXPECT_TRUE(button(model, "chooseFolder")->isEnabled());
    EXPECT_EQ(textOf(model, "url"), QStringLiteral("http://127.0.0.1:9/ff.zip")); // to download it by hand

    // The other card's build has both settings: nothing changes there.
    EXPECT_EQ(screen.ffmpegCard()->findChild<QLabel*>(QStringLiteral("unverifiable")), nullptr);
    EXPECT_TRUE(button(screen.ffmpegCard(), "download")->isVisible());
    EXPECT_EQ(textOf(screen.ffmpegCard(), "details"), QStringLiteral("ffmpeg 9 тест · 3 МБ · лицензия GPL · тестовый сервер"));
}

TEST_F(SetupPage, ADownloadingCardIsBusyAloneAndClosingThePageCancelsIt)
{
    // Declared before the screen, so it is still capturing when the page is destroyed and the
    // cancellation gets logged.
    diagnostics::testing::LogCapture log;
    const QByteArray data(3 * 1048576, 'v');
    LoopbackHttpServer server;
    // Half of the 3 MiB is sent and then nothing more, which holds the download at a known point
    // while the widgets are checked.
    server.setHandler([&](const HttpRequest&) { return LoopbackHttpServer::stalledAfter(data, 1572864); });
    SetupScreenEnv e = env(QStringLiteral("/nowhere"));
    e.ffmpeg.url = server.url();
    e.ffmpeg.sha256 = testing::sha256Hex(data);
    auto screen = std::make_unique<SetupScreen>(e);
    ASSERT_TRUE(loads(*screen));
    ComponentCard* ffmpeg = screen->ffmpegCard();
    ComponentCard* model = screen->modelCard();

    button(ffmpeg, "download")->click();
    ASSERT_TRUE(waitUntil([&] { return textOf(ffmpeg, "downloadText") == QStringLiteral("Скачано 1.5 из 3.0 МБ"); }))
        << textOf(ffmpeg, "downloadText").toStdString();
    // The bar counts in thousandths: 1,572,864 of 3,145,728 bytes is one half, hence 500.
    EXPECT_EQ(ffmpeg->findChild<QProgressBar*>(QStringLiteral("downloadProgress"))->value(), 500);
    EXPECT_TRUE(button(ffmpeg, "download")->isHidden());
    EXPECT_FALSE(button(ffmpeg, "cancelDownload")->isHidden());
    EXPECT_FALSE(button(ffmpeg, "installFromFile")->isEnabled());
    EXPECT_FALSE(button(ffmpeg, "chooseFolder")->isEnabled());
    EXPECT_TRUE(button(model, "download")->isEnabled());
    EXPECT_TRUE(button(model, "installFromFile")->isEnabled());
    EXPECT_TRUE(button(model, "chooseFolder")->isEnabled());
    EXPECT_TRUE(button(model, "cancelDownload")->isHidden());

    // The two card pointers dangle from here on. The cancellation ends asynchronously, so its log
    // record is awaited before the file is measured.
    screen.reset();
    ASSERT_TRUE(waitUntil([&] { return !log.records(QStringLiteral("setup.fetch"), QStringLiteral("Скачивание отменено")).empty(); }));
    // The partial file is named after the archive with .part added, and holds exactly the bytes
    // the server sent before it stalled.
    EXPECT_EQ(QFileInfo(e.card.downloadsDir + QStringLiteral("/ff.zip.part")).size(), 1572864);
}

TEST_F(SetupPage, CancelButtonKeepsThePartAndShowsTheDownloadButtonAgain)
{
    const QByteArray data(2 * 1048576, 'w');
    LoopbackHttpServer server;
    server.setHandler([&](const HttpRequest&) { return LoopbackHttpServer::stalledAfter(data, 1048576); });
    SetupScreenEnv e = env(QStringLiteral("/nowhere"));
    e.model.url = server.url();
    // env() says 3 MiB but this server has 2 MiB, so the expected size is brought in line with the
    // data.
    e.model.size = data.size();
    SetupScreen screen(e);
    ASSERT_TRUE(loads(screen));
    ComponentCard* model = screen.modelCard();
    button(model, "download")->click();
    // downloader() can be null until the download has begun, hence the first half of the
    // condition. Waiting for the full 1,048,576 bytes makes the size of the partial file below
    // predictable.
    ASSERT_TRUE(waitUntil([&] { return model->state().downloader() && model->state().downloader()->progress() == 1048576; }));
    button(model, "cancelDownload")->click();
    // Cancelling may take a moment, so the buttons are checked only once the card has stopped
    // being busy.
    ASSERT_TRUE(waitUntil([&] { return !model->state().busy(); }));
    EXPECT_FALSE(button(model, "download")->isHidden());
    EXPECT_TRUE(button(model, "cancelDownload")->isHidden());
    // A cancelled download is not reported as an error, so the message label stays hidden.
    EXPECT_TRUE(model->findChild<QLabel*>(QStringLiteral("message"))->isHidden());
    EXPECT_EQ(QFileInfo(e.card.downloadsDir + QStringLiteral("/model.tar.bz2.part")).size(), 1048576);
}

TEST_F(SetupPage, OpenSetupScreenFinishesWhenThePageIsClosed)
{
    auto* home = new QWidget;
    foundation::PageStack stack(home);
    QFuture<void> opened = openSetupScreen(home, env(QStringLiteral("/nowhere")));
    // Depth 2 is the home page with the setup page on top of it.
    ASSERT_EQ(stack.depth(), 2);
    auto* screen = qobject_cast<SetupScreen*>(stack.currentPage());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(loads(*screen));
    // The future stays open even after the page has loaded; leaving the page is what completes it.
    EXPECT_FALSE(opened.isFinished());
    EXPECT_TRUE(screen->appBar()->isBackVisible());
    // Emitting the signal takes the place of a press on the back button, and the stack must then
    // return to the home page alone.
    emit screen->appBar()->backClicked();
    ASSERT_TRUE(testing::finishes(opened));
    EXPECT_EQ(stack.depth(), 1);
}

// Where ffmpeg comes from the system's packages (Linux), its card sends the user there and to the
// folder choice; an archive of the build (a Windows one) is not offered.
TEST_F(SetupPage, AnFfmpegFromTheSystemsPackagesOffersOnlyTheFolderChoice)
{
    // This checks the real component on the platform the test runs on. The rest sets
    // systemPackages by hand, so the card's behaviour is tested on every platform.
    EXPECT_EQ(ffmpegComponent().systemPackages.toStdString(),
              platform::ffmpegFromSystemPackages() ? platform::installHint() : "");
    SetupScreenEnv e = env(QStringLiteral("/nowhere"));
    e.ffmpeg.systemPackages = QStringLiteral("на Linux: apt install ffmpeg");
    SetupScreen screen(e);
    ASSERT_TRUE(loads(screen));
    screen.resize(900, 900);
    screen.show();
    ComponentCard* ffmpeg = screen.ffmpegCard();
    EXPECT_EQ(textOf(ffmpeg, "systemPackages"),
              QStringLiteral("Поставьте ffmpeg из пакетов системы (на Linux: apt install ffmpeg): тогда он найдётся по "
                             "PATH. Или укажите папку, где лежат ffmpeg и ffprobe."));
    // These labels must not exist at all, whereas the download and install buttons below still
    // exist and are merely not visible.
    for (const char* archiveOnly : {"details", "url", "unverifiable"})
        EXPECT_EQ(ffmpeg->findChild<QLabel*>(QString::fromLatin1(archiveOnly)), nullptr) << archiveOnly;
    EXPECT_FALSE(button(ffmpeg, "download")->isVisible());
    EXPECT_FALSE(button(ffmpeg, "installFromFile")->isVisible());
    EXPECT_TRUE(button(ffmpeg, "chooseFolder")->isVisible());
    EXPECT_TRUE(button(ffmpeg, "chooseFolder")->isEnabled());
    // Nor does a press that reaches the card all the same start one.
    ffmpeg->state().download();
    // Called on the state directly, past the invisible buttons: the refusal has to sit in the
    // state and not just in the widgets.
    ffmpeg->state().installFromFile();
    EXPECT_FALSE(ffmpeg->state().busy());
    // The model card still offers its archive.
    EXPECT_TRUE(button(screen.modelCard(), "installFromFile")->isVisible());
    EXPECT_EQ(textOf(screen.modelCard(), "url"), QStringLiteral("http://127.0.0.1:9/ff.zip"));
}

TEST(SetupTexts, TheWayToThePageNamesOnlyWhatThisBuildOffers)
{
    SetupComponent verifiable;
    // A size above zero and a 64-character digest are enough to count as verifiable; the default
    // component below has had neither set.
    verifiable.size = 1;
    verifiable.sha256 = QString(64, QLatin1Char('0'));
    SetupComponent unverifiable;
    // Copied from the verifiable one, so size and digest are present: systemPackages alone must
    // take away both the download and the install from a file.
    SetupComponent fromPackages = verifiable;
    fromPackages.systemPackages = QStringLiteral("на Linux: apt install ffmpeg");
    // The second argument is the Russian pronoun for the component. The sentence opens with it
    // when an archive is offered, but has it just before the word for folder when the component
    // comes from packages.
    EXPECT_EQ(setupOffer(verifiable, QStringLiteral("его")), QStringLiteral("его можно скачать, поставить из файла или указать папку."));
    EXPECT_EQ(setupOffer(unverifiable, QStringLiteral("её")), QStringLiteral("её можно поставить из файла или указать папку."));
    EXPECT_EQ(setupOffer(fromPackages, QStringLiteral("его")), QStringLiteral("можно указать его папку."));
}

} // namespace
} // namespace vantrel::media
