/*
 * Runs the archive downloader against loopback HTTP and HTTPS servers and checks the returned path
 * or error text, the files left on disk and the requests the server saw. The fixture makes a
 * pseudo-random archive and a component that describes it; a test prepares a .part or final file
 * if it needs one, sets the server's handler, starts a run and turns its future into an Outcome.
 * Size and digest come from the fixture's data, so a handler that sends other bytes exercises the
 * refusals. Two further suites cover the root certificates for TLS and the size-bounded file
 * digest.
 */
#include "media/setup/downloader.h"

#include "diagnostics/testing/log_capture.h"

#include "fake_tools.h"
#include "loopback_http_server.h"
#include "setup_fixtures.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vantrel::media {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::LoopbackHttpServer;
using testing::readFile;
using testing::sha256Hex;
using testing::writeFile;
using vantrel::testing::waitUntil;

// The seed is fixed, so each call repeats the same sequence and a shorter array is a prefix of a
// longer one. randomBytes(700000) therefore begins with exactly the fixture's m_data.
QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& c : data)
        c = static_cast<char>(generator.bounded(256));
    return data;
}

// The outcome of one run: the final path, or the failure's message ("cancelled" for a cancel).
struct Outcome {
    // Set only when the future delivered a result; error then stays empty.
    std::optional<QString> path;
    QString error;
};

// googletest builds a new fixture for each test, so the temporary folder starts empty every time.
// Inside one test the folder is shared by all runs, and loops over cases have to clear it
// themselves.
class Download : public ::testing::Test
{
protected:
    // Size and digest are taken from m_data, not from what the server will send. The file name
    // also decides the names that partFile() and finalFile() expect.
    SetupComponent component(const QString& url) const
    {
        SetupComponent c;
        c.id = QStringLiteral("test-archive");
        c.title = QStringLiteral("Тестовый архив");
        c.url = url;
        c.fileName = QStringLiteral("archive.zip");
        c.size = m_data.size();
        c.sha256 = sha256Hex(m_data);
        return c;
    }
    // The fixture does not create this folder. writePart() makes it when a part is needed; a test
    // that starts with nothing on disk also checks that the downloader makes it.
    QString dir() const { return m_temp.filePath(QStringLiteral("downloads")); }
    QString partFile() const { return dir() + QStringLiteral("/archive.zip.part"); }
    QString finalFile() const { return dir() + QStringLiteral("/archive.zip"); }
    void writePart(const QByteArray& data)
    {
        QDir().mkpath(dir());
        writeFile(partFile(), data);
    }

    // Turns every way a run can end into an Outcome, so that tests compare plain values. The
    // caller must keep the downloader alive until this returns. The handler for std::exception has
    // to stay last: placed first, it would also catch any listed type derived from it and lose the
    // specific message.
    static Outcome finish(Downloader& downloader, QFuture<QString> future)
    {
        EXPECT_TRUE(testing::finishes(future)) << "download did not end";
        Outcome outcome;
        try {
            outcome.path = future.result();
        } catch (const DownloadCancelled&) {
            outcome.error = QStringLiteral("cancelled");
        } catch (const SetupError& e) {
            outcome.error = e.message();
        } catch (const std::exception& e) {
            outcome.error = QStringLiteral("other: ") + QString::fromUtf8(e.what());
        }
        Q_UNUSED(downloader);
        return outcome;
    }
    // The downloader is local, so this suits runs that are followed to their end. Tests that
    // cancel or watch progress hold their own Downloader and call finish() directly.
    Outcome run(const SetupComponent& c, DownloadClient client = {})
    {
        Downloader downloader(c, dir(), client);
        return finish(downloader, downloader.run());
    }

    QTemporaryDir m_temp;
    // 600 * 1024 + 17 is 614417 bytes. The odd tail keeps the size off any round block boundary,
    // so the last piece handled is a partial one.
    QByteArray m_data = randomBytes(600 * 1024 + 17);
};

// Each row fixes what lies on disk before the run and whether the server obeys a range. All rows
// must end with the same verified file, no .part and progress at the full 614417 bytes; they
// differ in the requests made.
TEST_F(Download, StatusRulesOfFreshResumedAndIgnoredRanges)
{
    struct Case {
        const char* name;
        // The value -2 stands for a .part that holds the whole archive, so the row need not repeat
        // its size.
        qsizetype partBytes; // -1: no .part file
        bool honourRange;
        // nullopt means that the request carried no Range header at all. The row with the
        // exact-size part never gets this far, as it makes no request.
        std::optional<QByteArray> expectedRange;
    };
    const Case cases[] = {
        {"fresh 200", -1, true, std::nullopt},
        {"resume 206", 250000, true, QByteArray("bytes=250000-")},
        {"server ignores the range", 250000, false, QByteArray("bytes=250000-")},
        {"part longer than the archive starts over", 700000, true, std::nullopt},
        {"part of the exact size is not fetched", -2, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files must go before each case. A verified final file left by the previous row
        // would be accepted without a request, and the request count below would be 0 instead of
        // 1.
        QFile::remove(partFile());
        QFile::remove(finalFile());
        // A part up to 614417 bytes is a true prefix of the archive, so it can be continued. The
        // one of 700000 bytes has the right beginning as well, and only its length shows that it
        // cannot be resumed.
        if (c.partBytes == -2)
            writePart(m_data);
        else if (c.partBytes >= 0)
            writePart(c.partBytes <= m_data.size() ? m_data.left(c.partBytes) : randomBytes(c.partBytes));
        // A new server for each case starts with an empty request list, which the counts below
        // rely on.
        LoopbackHttpServer server;
        server.setHandler([&](const HttpRequest& request) {
            return LoopbackHttpServer::serveFile(m_data, request, c.honourRange);
        });
        Downloader downloader(component(server.url()), dir());
        std::vector<qint64> progress;
        // Connected before run(), so that the early values, including a fall back to 0, are
        // recorded.
        QObject::connect(&downloader, &Downloader::progressChanged, [&](qint64 bytes) { progress.push_back(bytes); });
        const Outcome outcome = finish(downloader, downloader.run());
        ASSERT_EQ(outcome.path, finalFile()) << outcome.error.toStdString();
        EXPECT_EQ(readFile(finalFile()), m_data);
        EXPECT_FALSE(QFile::exists(partFile()));
        EXPECT_EQ(downloader.progress(), m_data.size());
        // A .part of the full size needs only the check and the move to its final name, so the
        // server must not be contacted and there is no request to inspect.
        if (c.partBytes == -2) {
            EXPECT_TRUE(server.requests().isEmpty());
            continue;
        }
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests()[0].range, c.expectedRange);
        if (!c.honourRange) { // the whole file came again: progress fell back to 0 first
            EXPECT_NE(std::find(progress.begin(), progress.end(), 0), progress.end());
        }
    }
}

// Each handler gives an answer that must not become the final file. The table pairs it with the
// message expected and with whether the bytes received may stay for a later resume.
TEST_F(Download, RefusedAnswersKeepNothingWrongAndSayWhy)
{
    struct Case {
        const char* name;
        qsizetype partBytes;
        std::function<HttpResponse(const HttpRequest&)> handler;
        // Compared as a prefix, so a row can stop before the part of the message that varies, such
        // as the byte counts. An empty text selects the comparison with the closed-connection
        // message in the loop.
        QString error;
        // True only for the broken connection: its bytes are a correct beginning of the archive
        // and the next run can continue them. After the other answers nothing may remain.
        bool partKept;
    };
    const QByteArray data = m_data;
    const Case cases[] = {
        {"404", 0, [](const HttpRequest&) { return HttpResponse{404, {}, "not here"}; },
         QStringLiteral("Файл по ссылке недоступен (ответ сервера 404). Скачайте его по ссылке на другом компьютере и "
                        "поставьте из файла."),
         false},
        {"206 to a request without a range", 0,
         [data](const HttpRequest&) {
             // The range and the ten bytes agree with each other, so the refusal rests on the
             // status: no range was requested, and a 206 is not an answer to that.
             return HttpResponse{206, {{"Content-Range", "bytes 0-9/10"}}, data.left(10)};
         },
         QStringLiteral("Файл по ссылке недоступен (ответ сервера 206). Скачайте его по ссылке на другом компьютере и "
                        "поставьте из файла."),
         false},
        {"close in mid-body", 0,
         [data](const HttpRequest&) {
             HttpResponse r{200, {}, data};
             // The body is the full 614417 bytes, but sending ends after 100000, so the client
             // sees the connection close before the announced end.
             r.sendBytes = 100000;
             return r;
         },
         QString(), true},
        {"wrong digest", 0,
         [data](const HttpRequest&) {
             QByteArray other = data;
             // XOR with a non-zero value always changes the byte. The length stays right, so only
             // the digest can reveal the difference.
             other[5000] = static_cast<char>(other[5000] ^ 0x55);
             return HttpResponse{200, {}, other};
         },
         QStringLiteral("Скачанный файл не тот — контрольная сумма не сошлась: файл подменён или испорчен. Он удалён; "
                        "попробуйте ещё раз или поставьте из файла."),
         false},
        {"longer than the archive", 0,
         [data](const HttpRequest&) { return HttpResponse{200, {}, data + randomBytes(200000)}; },
         QStringLiteral("Скачанный файл не тот — размер"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(partFile());
        QFile::remove(finalFile());
        LoopbackHttpServer server;
        server.setHandler(c.handler);
        const Outcome outcome = run(component(server.url()));
        EXPECT_FALSE(outcome.path);
        if (c.error.isEmpty()) // Qt's own English words go to the log only
            EXPECT_EQ(outcome.error.toStdString(),
                      "Нет связи с 127.0.0.1: сервер закрыл соединение. Скачанное сохранено — «Скачать» продолжит с "
                      "того же места.");
        else
            EXPECT_TRUE(outcome.error.startsWith(c.error)) << outcome.error.toStdString();
        // The final name must never appear after a refusal, while the .part survives only where
        // resuming makes sense.
        EXPECT_EQ(QFile::exists(partFile()), c.partKept);
        EXPECT_FALSE(QFile::exists(finalFile()));
    }
}

// The body offers 614417 + 4194304 bytes and then stays open. The run can report a wrong size only
// if the downloader stops by itself once the expected size is passed; waiting for the end would
// give a different error.
TEST_F(Download, OversizeIsStoppedBeforeTheWholeBodyArrives)
{
    LoopbackHttpServer server;
    // The body never ends on its own.
    server.setHandler(
        [&](const HttpRequest&) { return LoopbackHttpServer::stalledAfter(m_data + randomBytes(4 * 1024 * 1024), -1); });
    const Outcome outcome = run(component(server.url()));
    EXPECT_TRUE(outcome.error.startsWith(QStringLiteral("Скачанный файл не тот — размер "))) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.error.contains(QStringLiteral("байт, а у «Тестовый архив» — %1: это другой файл или он скачан не до конца. Он удалён")
                                           .arg(m_data.size())));
    EXPECT_FALSE(QFile::exists(partFile()));
}

// The .part has 1000 bytes, so the first request asks for bytes=1000-, but the answer covers 0-99.
// Appending those 100 bytes would corrupt the file, so the downloader must drop the answer and ask
// again without a range. The second request then brings all 614417 bytes.
TEST_F(Download, WrongContentRangeStartsOverWithoutRange)
{
    writePart(m_data.left(1000));
    LoopbackHttpServer server;
    server.setHandler([&](const HttpRequest& request) {
        if (request.range) // answers a range, but not the one asked for
            return HttpResponse{206, {{"Content-Range", "bytes 0-99/" + QByteArray::number(m_data.size())}},
                                m_data.left(100)};
        return HttpResponse{200, {}, m_data};
    });
    const Outcome outcome = run(component(server.url()));
    ASSERT_EQ(outcome.path, finalFile()) << outcome.error.toStdString();
    EXPECT_EQ(readFile(finalFile()), m_data);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].range, QByteArray("bytes=1000-"));
    EXPECT_EQ(server.requests()[1].range, std::nullopt);
}

// The 4096 bytes already on disk stay valid across a redirect, so the request to the new address
// has to repeat bytes=4096-. The handler tells the two requests apart by path.
TEST_F(Download, RedirectKeepsTheRange)
{
    writePart(m_data.left(4096));
    LoopbackHttpServer server;
    server.setHandler([&](const HttpRequest& request) {
        if (request.path == "/file.bin")
            return HttpResponse{302, {{"Location", server.url(QStringLiteral("/moved.bin")).toLatin1()}}, {}};
        return LoopbackHttpServer::serveFile(m_data, request);
    });
    const Outcome outcome = run(component(server.url()));
    ASSERT_EQ(outcome.path, finalFile()) << outcome.error.toStdString();
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].path, QByteArray("/moved.bin"));
    EXPECT_EQ(server.requests()[1].range, QByteArray("bytes=4096-"));
    EXPECT_EQ(readFile(finalFile()), m_data);
}

// The redirect itself works in both cases; what fails is the step after it, and the message must
// name that step and not a general network error.
TEST_F(Download, FailuresAfterARedirectNameTheirOwnCause)
{
    LoopbackHttpServer plain;
    LoopbackHttpServer secure(true);
    DownloadClient trusted;
    // This client accepts the test server's certificate. The https to http case needs it: without
    // it the first connection would already fail on the certificate and the redirect would never
    // be seen.
    trusted.tls = Internal::makeDownloadTls(testing::TestCertificates::get().caFile());
    struct Case {
        const char* name;
        // References, because the table only pairs the two servers in either direction; both are
        // declared before it and outlive it.
        LoopbackHttpServer& from;
        LoopbackHttpServer& to;
        DownloadClient client;
        QString start;
        QString end;
    };
    const Case cases[] = {
        {"to a host whose certificate is not trusted", plain, secure, DownloadClient{},
         QStringLiteral("Не удалось проверить сертификат сайта загрузки: "),
         QStringLiteral("Скачайте файл по ссылке в браузере и поставьте из файла.")},
        {"from https to http", secure, plain, trusted,
         QStringLiteral("Скачивание прервалось: перенаправление с https на http отклонено. Скачанное сохранено — "
                        "«Скачать» продолжит с того же места."),
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built before the lambda and captured by value, so the handler holds its own copy of the
        // address.
        const QByteArray target = c.to.url(QStringLiteral("/moved.bin")).toLatin1();
        c.from.setHandler([target](const HttpRequest&) { return HttpResponse{302, {{"Location", target}}, {}}; });
        c.to.setHandler([&](const HttpRequest& request) { return LoopbackHttpServer::serveFile(m_data, request); });
        const Outcome outcome = run(component(c.from.url()), c.client);
        EXPECT_FALSE(outcome.path);
        EXPECT_TRUE(outcome.error.startsWith(c.start)) << outcome.error.toStdString();
        EXPECT_TRUE(outcome.error.endsWith(c.end)) << outcome.error.toStdString();
    }
}

// Without a size or a digest a download could not be checked, so the run must stop before any
// request. It must also leave existing files alone: the final file here is not the archive, yet
// nothing proves that it may be replaced.
TEST_F(Download, AComponentWithoutSizeOrDigestFetchesNothingAndKeepsItsFiles)
{
    LoopbackHttpServer server;
    server.setHandler([&](const HttpRequest& request) { return LoopbackHttpServer::serveFile(m_data, request); });
    SetupComponent noSize = component(server.url());
    noSize.size = 0;
    SetupComponent noDigest = component(server.url());
    noDigest.sha256.clear();
    for (const SetupComponent& c : {noSize, noDigest}) {
        EXPECT_FALSE(c.verifiable());
        writePart(m_data.left(1000));
        writeFile(finalFile(), "an archive of the user's");
        EXPECT_EQ(run(c).error, unverifiableNote());
        EXPECT_EQ(readFile(partFile()), m_data.left(1000));
        EXPECT_EQ(readFile(finalFile()), "an archive of the user's");
    }
    EXPECT_TRUE(server.requests().isEmpty());
    // The control: the same component with both fields is verifiable, so the refusals above come
    // from the field that was removed.
    EXPECT_TRUE(component(server.url()).verifiable());
}

// The same 400 ms limit applies in two phases with different messages: no answer at all reads as a
// lost connection, silence after some data as an interrupted download. The limit appears in both
// as 0.4 seconds.
TEST_F(Download, StallsEndByTheTimeoutBeforeOrAfterTheAnswer)
{
    DownloadClient client;
    client.timeout = 400ms;
    {
        LoopbackHttpServer server;
        server.setHandler([](const HttpRequest&) {
            HttpResponse r;
            r.stallBeforeHeaders = true;
            return r;
        });
        EXPECT_EQ(run(component(server.url()), client).error,
                  QStringLiteral("Нет связи с 127.0.0.1: нет ответа 0.4 с. Скачанное сохранено — «Скачать» продолжит "
                                 "с того же места."));
    }
    {
        LoopbackHttpServer server;
        server.setHandler([&](const HttpRequest&) { return LoopbackHttpServer::stalledAfter(m_data, 50000); });
        EXPECT_EQ(run(component(server.url()), client).error,
                  QStringLiteral("Скачивание прервалось: нет данных 0.4 с. Скачанное сохранено — «Скачать» продолжит "
                                 "с того же места."));
        // Everything received before the stall must already be in the .part, or the promise to
        // continue from the same place would not hold.
        EXPECT_EQ(QFileInfo(partFile()).size(), 50000);
    }
}

TEST_F(Download, CancelKeepsThePartAndTheNextRunResumesIt)
{
    LoopbackHttpServer server;
    server.setHandler([&](const HttpRequest&) { return LoopbackHttpServer::stalledAfter(m_data, 200000); });
    Downloader first(component(server.url()), dir());
    QFuture<QString> running = first.run();
    // 200000 is all the server sends before it stalls. Waiting for that progress makes the cancel
    // hit a known state, so the .part can be compared byte for byte.
    ASSERT_TRUE(waitUntil([&] { return first.progress() >= 200000; }));
    first.cancel();
    EXPECT_EQ(finish(first, running).error, QStringLiteral("cancelled"));
    EXPECT_EQ(readFile(partFile()), m_data.left(200000));

    // The same server stays in use, so its list already holds the cancelled run's request. That is
    // why the resumed one is read with last().
    server.setHandler([&](const HttpRequest& request) { return LoopbackHttpServer::serveFile(m_data, request); });
    const Outcome resumed = run(component(server.url()));
    ASSERT_EQ(resumed.path, finalFile()) << resumed.error.toStdString();
    EXPECT_EQ(server.requests().last().range, QByteArray("bytes=200000-"));
    EXPECT_EQ(readFile(finalFile()), m_data);
}

TEST_F(Download, VerifiedFinalFileNeedsNoRequestAndAWrongOneIsReplaced)
{
    LoopbackHttpServer server;
    server.setHandler([&](const HttpRequest& request) { return LoopbackHttpServer::serveFile(m_data, request); });
    // No run has created the folder yet, and the file is written straight into it.
    QDir().mkpath(dir());
    writeFile(finalFile(), m_data);
    EXPECT_EQ(run(component(server.url())).path, finalFile());
    EXPECT_TRUE(server.requests().isEmpty());

    // The name is right but the content is not, so the file must be fetched again. The first run
    // added no request, hence a total of 1 afterwards.
    writeFile(finalFile(), QByteArray("something else"));
    EXPECT_EQ(run(component(server.url())).path, finalFile());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(readFile(finalFile()), m_data);
}

// The same server and file are tried with two clients. Only the one given the test certificate
// authority may succeed, which shows that trust comes from the configuration passed in.
TEST_F(Download, TlsTrustComesFromTheBundle)
{
    const auto& certificates = testing::TestCertificates::get();
    LoopbackHttpServer server(true);
    server.setHandler([&](const HttpRequest& request) { return LoopbackHttpServer::serveFile(m_data, request); });

    const Outcome untrusted = run(component(server.url()), DownloadClient{});
    EXPECT_TRUE(untrusted.error.startsWith(QStringLiteral("Не удалось проверить сертификат сайта загрузки: сертификат "
                                                          "выдан центром, которому этот компьютер не доверяет. ")))
        << untrusted.error.toStdString();
    EXPECT_TRUE(untrusted.error.endsWith(QStringLiteral("Скачайте файл по ссылке в браузере и поставьте из файла.")));

    // Capture starts after the refused run, so its records do not count. The check comes before
    // the next download and thus covers only the reading of the certificate file.
    diagnostics::testing::LogCapture log;
    DownloadClient trusted;
    trusted.tls = Internal::makeDownloadTls(certificates.caFile());
    EXPECT_TRUE(log.records(QStringLiteral("setup.fetch")).empty());
    const Outcome outcome = run(component(server.url()), trusted);
    ASSERT_EQ(outcome.path, finalFile()) << outcome.error.toStdString();
    EXPECT_EQ(readFile(finalFile()), m_data);
}

TEST(CaRoots, TheBundledRootsAreReadAndAnUnreadableBundleIsLogged)
{
    diagnostics::testing::LogCapture log;
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    const QSslConfiguration bundled = testing::await(loadCaRoots());
    // The bundled roots are added to the system's and do not replace them, so the total cannot be
    // smaller.
    EXPECT_GE(bundled.caCertificates().size(), system.size());
    const auto bundle = QSslCertificate::fromPath(QString::fromLatin1(Internal::kCaBundleResource));
    // Guards the loop below, which would pass without checking anything if the bundle were read as
    // an empty list.
    EXPECT_GE(bundle.size(), 5);
    for (const QSslCertificate& certificate : bundle)
        EXPECT_TRUE(bundled.caCertificates().contains(certificate));
    EXPECT_TRUE(log.records(QStringLiteral("setup.fetch")).empty());

    QTemporaryDir temp;
    const QString notPem = temp.filePath(QStringLiteral("roots.pem"));
    writeFile(notPem, "no certificates here\n");
    // A file without certificates and a missing file are treated alike: the configuration falls
    // back to the system roots and one warning is logged for each, which gives the two records
    // below.
    for (const QString& path : {notPem, temp.filePath(QStringLiteral("missing.pem"))}) {
        const QSslConfiguration fallback = Internal::makeDownloadTls(path);
        EXPECT_EQ(fallback.caCertificates().size(), system.size());
    }
    const auto warnings = log.records(QStringLiteral("setup.fetch"));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0]["level"], "WARN");
    EXPECT_EQ(warnings[0]["msg"], "Набор корневых сертификатов не прочитан — только системные");
    EXPECT_EQ(warnings[0]["data"]["error_type"], "std::runtime_error");
}

TEST(Sha256OfFile, MatchesTheDigestAcrossBufferBoundaries)
{
    QTemporaryDir temp;
    for (const qsizetype size : {qsizetype(0), qsizetype(1 << 20), qsizetype((1 << 20) * 2 + 3)}) {
        const QByteArray data = randomBytes(size);
        const QString path = temp.filePath(QString::number(size));
        writeFile(path, data);
        // The limit equals the file's size, so a file exactly at its bound must still be hashed.
        // The sizes are 0, 1048576 and 2097155 bytes: empty, exactly 1 MiB, and 3 bytes past 2
        // MiB.
        EXPECT_EQ(testing::await(hashFileInBackground(path, size)), sha256Hex(data));
    }
    EXPECT_THROW(sha256OfFile(temp.filePath(QStringLiteral("absent")), 1), SetupError);
    // No archive is larger than what it may unpack to: past that the digest stops.
    const QString longer = temp.filePath(QString::number((1 << 20) * 2 + 3));
    // The last file of the loop has 2097155 bytes, past the 1048576 allowed here.
    EXPECT_THROW(sha256OfFile(longer, 1 << 20), SetupError);
    // The bound in the message is rounded up, as in every message that refuses a file as too
    // large: a bound below a MiB is not "0 МБ".
    for (const auto& [limit, shown] : {std::pair {qint64(1000), "1"}, std::pair {qint64(1) << 20, "1"},
                                       std::pair {(qint64(1) << 20) + 1, "2"}}) {
        try {
            // The limits 1000 and 1048576 both show as 1, and 1048577 already shows as 2. Reaching
            // the next line means that nothing was thrown, which is a failure too.
            sha256OfFile(longer, limit);
            ADD_FAILURE() << limit;
        } catch (const SetupError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("файл %1 больше %2 МБ, а архив компонента меньше: это не тот файл").arg(longer, shown))
                << limit;
        }
    }
    // This device never reports an end. With a bound of 2^40 bytes, a refusal that came only after
    // reading up to it would take far too long, so the file must be turned down earlier.
    EXPECT_THROW(sha256OfFile(QStringLiteral("/dev/zero"), qint64(1) << 40), SetupError);
    // A file whose size says 0 while it holds more (the system's own files): the bytes read count.
    if (QFileInfo(QStringLiteral("/proc/self/maps")).size() == 0) {
        EXPECT_THROW(sha256OfFile(QStringLiteral("/proc/self/maps"), 16), SetupError);
    }
}

} // namespace
} // namespace vantrel::media
