/*
 * Brings a component's archive to disk over HTTP and hands out its path only after size and
 * SHA-256 have matched. `run()` first checks a finished file, then measures the `.part` file,
 * fetches what is missing and renames it after a second check; one promise carries the outcome.
 * Network signals drive the middle: the status decides how `.part` is opened, data is appended,
 * and the end of the reply becomes a failure, a restart from zero or the final check. Flags reset
 * for each request tell why a reply was aborted, because Qt reports those aborts alike. Hashing
 * and reading the root certificates run in workers, while the download's own state stays on its
 * object's thread.
 */
#include "media/setup/downloader.h"

#include "diagnostics/log.h"
#include "foundation/app_root.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/formatters.h"
#include "foundation/path_kind_qt.h"
#include "media/worker_run.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslError>

#include <stdexcept>
#include <utility>

namespace vantrel::media {

namespace {

// 1 MiB, used both as the read size when hashing and as the largest block taken from the network
// at once.
constexpr qint64 kHashBuffer = 1 << 20;

// The system's proxy settings, except for the loopback host, which no proxy can reach for us.
class SystemProxies : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const QString host = query.peerHostName();
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

// Belongs only on failures that leave `.part` in place; the message for a file that failed its
// check must not carry it, since that file is deleted.
QString keptSuffix() { return QStringLiteral(". Скачанное сохранено — «Скачать» продолжит с того же места."); }

std::exception_ptr setupError(const QString& message, const QString& detail = {})
{
    return std::make_exception_ptr(SetupError(message, detail));
}

// Errors in this set are worded as "no connection to the host". `UnknownNetworkError` is in it
// without a text of its own, so `networkReason` gives it the default one.
bool isSocketLevel(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// What a failed connection means for the user; Qt's own text is English and goes to the log.
QString networkReason(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("сервер не принимает соединение");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("сервер закрыл соединение");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("адрес не найден — нет интернета или не работает DNS");
    case QNetworkReply::TimeoutError: return QStringLiteral("сервер не отвечает");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("сеть недоступна");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError: return QStringLiteral("прокси не отвечает или не пропускает соединение");
    case QNetworkReply::TooManyRedirectsError: return QStringLiteral("слишком много перенаправлений");
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError: return QStringLiteral("сервер ответил не по правилам HTTP");
    default: return QStringLiteral("сбой соединения");
    }
}

// Several OpenSSL-style findings share one text where the user's situation is the same: a
// self-signed certificate and a missing issuer both read as an issuer this computer does not
// trust.
QString certificateReason(QSslError::SslError error)
{
    switch (error) {
    case QSslError::CertificateExpired:
    case QSslError::InvalidNotAfterField: return QStringLiteral("срок действия сертификата истёк");
    case QSslError::CertificateNotYetValid:
    case QSslError::InvalidNotBeforeField: return QStringLiteral("сертификат ещё не действует");
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
        return QStringLiteral("сертификат выдан центром, которому этот компьютер не доверяет");
    case QSslError::HostNameMismatch: return QStringLiteral("сертификат выдан другому сайту");
    case QSslError::CertificateRevoked:
    case QSslError::CertificateBlacklisted: return QStringLiteral("сертификат отозван");
    case QSslError::NoPeerCertificate: return QStringLiteral("сайт не предъявил сертификат");
    default: return QStringLiteral("сертификат не прошёл проверку");
    }
}

// A file of the downloader that could not be opened or written; its reason in Russian.
std::exception_ptr fileFailure(const QFile& file)
{
    return setupError(QStringLiteral("Не записать ") + QDir::toNativeSeparators(file.fileName()) + QStringLiteral(": ")
                          + foundation::fileErrorReason(file, true) + keptSuffix(),
                      file.errorString());
}

// `mapFailure` tests `InsecureRedirectError` before it calls this, because `networkReason` has
// only its default text for that error.
bool isProtocolLevel(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolInvalidOperationError || error == QNetworkReply::TooManyRedirectsError
        || error == QNetworkReply::InsecureRedirectError;
}

// Whether the failure is the server's answer to the request itself. Any other failure may come
// after a redirect, whose status then still sits on the reply but says nothing about the cause.
bool isStatusAnswer(QNetworkReply::NetworkError error)
{
    // The comparisons rely on Qt numbering its content errors and its server errors as two
    // contiguous ranges. `ProtocolInvalidOperationError` lies outside both but is how Qt reports
    // status 400.
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProtocolInvalidOperationError;
}

// The first byte of a "bytes <first>-<last>/<total>" range; none when the header says otherwise.
std::optional<qint64> contentRangeStart(const QByteArray& header)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/(\\d+|\\*)\\s*\\z"));
    const auto match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 start = match.captured(1).toLongLong(&ok);
    // A run of digits too long for `qint64` matches the pattern but fails the conversion, and then
    // counts as no range.
    return ok ? std::optional<qint64>(start) : std::nullopt;
}

} // namespace

Downloader::Downloader(SetupComponent component, QString downloadsDir, DownloadClient client, QObject* parent)
    : QObject(parent), m_component(std::move(component)), m_downloadsDir(std::move(downloadsDir)),
      m_client(std::move(client))
{
}

// Disconnecting comes before `abort()`, which would otherwise call `onFinished` on an object being
// destroyed. A future still open is finished with `DownloadCancelled`, so whoever waits on it gets
// an answer.
Downloader::~Downloader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_started && !m_promise.future().isFinished()) {
        m_promise.setException(std::make_exception_ptr(DownloadCancelled()));
        m_promise.finish();
    }
}

QString Downloader::finalFile() const { return QDir(m_downloadsDir).filePath(m_component.fileName); }

QString Downloader::partFile() const { return finalFile() + QStringLiteral(".part"); }

// Listeners connected directly run inside this call and may call `cancel()`, so callers must not
// assume the reply is still there afterwards.
void Downloader::setProgress(std::int64_t bytes)
{
    if (bytes == m_progress)
        return;
    m_progress = bytes;
    emit progressChanged(bytes);
}

// Ends the promise, so a caller must return right after it; every path through the class ends the
// promise once, either here or with a result.
void Downloader::fail(std::exception_ptr failure)
{
    m_promise.setException(failure);
    m_promise.finish();
}

QFuture<QString> Downloader::run()
{
    // The promise can be started and finished only once, which is why an object serves a single
    // attempt.
    Q_ASSERT(!m_started);
    m_started = true;
    m_promise.start();
    // Taken before any work, since the early exits below finish the promise before `run()`
    // returns; the caller then receives a future that is already finished.
    const QFuture<QString> result = m_promise.future();
    if (!m_component.verifiable()) {
        // Nothing to check a download against: nothing is fetched, and no file is touched.
        fail(setupError(unverifiableNote()));
        return result;
    }
    if (!QDir().mkpath(m_downloadsDir)) {
        fail(std::make_exception_ptr(std::runtime_error(
            (QStringLiteral("папка ") + m_downloadsDir + QStringLiteral(" не создаётся")).toStdString())));
        return result;
    }
    if (!QFileInfo::exists(finalFile())) {
        afterFinalChecked(QStringLiteral("файла нет"));
        return result;
    }
    // Passing `this` as context runs the continuation on the downloader's thread. It takes the
    // future itself, not its value, so that an exception from hashing reaches `result()` and is
    // passed on through the promise; a continuation taking the value would be skipped.
    verifyComponentFile(m_component, finalFile())
        .then(this,
              [this](QFuture<std::optional<QString>> checked) {
                  std::optional<QString> reason;
                  try {
                      reason = checked.result();
                  } catch (...) {
                      return fail(std::current_exception());
                  }
                  afterFinalChecked(reason);
              });
    return result;
}

// An empty reason means the finished file is good and nothing is fetched; any text means there is
// no usable file.
void Downloader::afterFinalChecked(std::optional<QString> reason)
{
    if (!reason) {
        setProgress(m_component.size);
        m_promise.addResult(finalFile());
        m_promise.finish();
        return;
    }
    QFile::remove(finalFile());
    // For an archive of 1000 bytes, a `.part` of 400 is continued from 400, one of 1000 goes
    // straight to the check without a request, and one of 1200 is deleted and fetched from 0.
    std::int64_t have = QFileInfo(partFile()).exists() ? QFileInfo(partFile()).size() : 0;
    if (have > m_component.size) {
        QFile::remove(partFile());
        have = 0;
    }
    // Must precede the fetch: `onData` adds to this count and compares the sum with the archive's
    // size.
    setProgress(have);
    if (have < m_component.size)
        fetchFrom(have, [this](std::exception_ptr failure) {
            if (failure)
                return fail(failure);
            afterFetch();
        });
    else
        afterFetch();
}

void Downloader::afterFetch()
{
    // A cancelled transfer arrives here with no failure set. Returning before the check keeps the
    // incomplete `.part`, which the mismatch branch below would delete.
    if (m_cancelled)
        return fail(std::make_exception_ptr(DownloadCancelled()));
    verifyComponentFile(m_component, partFile())
        .then(this, [this](QFuture<std::optional<QString>> checked) {
            std::optional<QString> reason;
            try {
                reason = checked.result();
            } catch (...) {
                return fail(std::current_exception());
            }
            if (!reason) {
                // `QFile::rename` does not overwrite an existing file, so the target must be gone
                // first.
                QFile::remove(finalFile());
                if (!QFile::rename(partFile(), finalFile()))
                    return fail(std::make_exception_ptr(std::runtime_error(
                        (QStringLiteral("файл ") + partFile() + QStringLiteral(" не переименовывается")).toStdString())));
                m_promise.addResult(finalFile());
                m_promise.finish();
                return;
            }
            // Without this removal a full-length file with wrong content would be found again by
            // the next attempt, skip the fetch and fail the same check every time.
            QFile::remove(partFile());
            fail(setupError(QStringLiteral("Скачанный файл не тот — ") + *reason
                            + QStringLiteral(". Он удалён; попробуйте ещё раз или поставьте из файла.")));
        });
}

// Only one request may be in progress, because the members reset here describe that one.
// `m_cancelled` is deliberately not among them: a cancel made while the finished file was being
// checked takes effect here, and `done` then leads to `afterFetch`, which reports it.
void Downloader::fetchFrom(std::int64_t have, std::function<void(std::exception_ptr)> done)
{
    if (m_cancelled)
        return done(nullptr);
    m_have = have;
    m_fetchDone = std::move(done);
    m_statusDecided = false;
    m_headersSeen = false;
    m_refusedStatus.reset();
    m_restartFromZero = false;
    m_oversize = false;
    m_writeFailure = nullptr;
    m_tlsReason.clear();
    m_tlsDetail.clear();

    m_manager = new QNetworkAccessManager(this);
    // The manager takes ownership of the factory.
    m_manager->setProxyFactory(new SystemProxies);
    QNetworkRequest request{QUrl(m_component.url)};
    request.setSslConfiguration(m_client.tls);
    // One timeout covers both the wait for the server and a transfer that delivers nothing.
    request.setTransferTimeout(static_cast<int>(m_client.timeout.count()));
    // Byte ranges only make sense over the file as stored, never over a compressed transfer.
    request.setRawHeader("Accept-Encoding", "identity");
    // With 400 bytes present this sends "bytes=400-", meaning from byte 400 to the end, as
    // positions count from 0. From zero no range is sent, so a plain 200 is expected.
    if (have > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(static_cast<qint64>(have)) + "-");
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &Downloader::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &Downloader::onData);
    connect(m_reply, &QNetworkReply::finished, this, &Downloader::onFinished);
    // Only records the errors; as nothing here ignores them, the connection still fails and
    // `mapFailure` uses the texts. The log gets all of them joined, the user the reason for the
    // first.
    connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts.append(error.errorString().trimmed());
        m_tlsDetail = texts.join(QStringLiteral("; "));
        if (!errors.isEmpty())
            m_tlsReason = certificateReason(errors.first().error());
    });
}

void Downloader::onMetaData()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Redirect statuses do not count as an answer, so a timeout after a redirect but before the
    // final server replies is still reported as no answer.
    if (status.isValid() && (status.toInt() < 300 || status.toInt() >= 400))
        m_headersSeen = true;
}

// Opens the .part file as the status asks; false when the body is not to be kept.
bool Downloader::decideStatus()
{
    // The status is judged once per request; later blocks of the same body get the stored verdict.
    if (m_statusDecided)
        return !m_refusedStatus && !m_restartFromZero;
    m_statusDecided = true;
    m_headersSeen = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_file.setFileName(partFile());
    if (status == 206 && m_have > 0) {
        // A missing or malformed header gives an empty optional, which never equals `m_have`, so
        // it also leads to a restart. Appending such a body would put bytes at the wrong offset.
        if (contentRangeStart(m_reply->rawHeader("Content-Range")) != m_have) {
            // The server sent another part than the one asked for: start over without a range.
            m_restartFromZero = true;
            m_reply->abort();
            return false;
        }
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            m_writeFailure = fileFailure(m_file);
            m_reply->abort();
            return false;
        }
        return true;
    }
    // The server sends the whole file, even if a range was requested, so the old bytes are
    // truncated and the count returns to 0.
    if (status == 200) {
        setProgress(0);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_writeFailure = fileFailure(m_file);
            m_reply->abort();
            return false;
        }
        return true;
    }
    // Reached by every other status, including a 206 when no range was requested.
    m_refusedStatus = status;
    return false;
}

void Downloader::onData()
{
    // Every abort below ends the reply at once, and its finish may already start the next
    // request; so each step checks that the reply it began with is still the current one.
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    if (!decideStatus()) {
        // Discards the body of a refused answer so that it does not pile up in the reply.
        if (m_reply == reply)
            reply->readAll();
        return;
    }
    while (m_reply == reply && reply->bytesAvailable() > 0) {
        if (m_cancelled)
            return;
        const QByteArray block = reply->read(kHashBuffer);
        if (m_file.write(block) != block.size()) {
            m_writeFailure = fileFailure(m_file);
            reply->abort();
            return;
        }
        setProgress(m_progress + block.size());
        // With 900 of 1000 bytes present, a block of 150 makes 1050 and stops the transfer;
        // exactly 1000 is allowed.
        if (m_progress > m_component.size) {
            // Longer than the archive can be: the check that follows refuses it.
            m_oversize = true;
            reply->abort();
            return;
        }
    }
}

void Downloader::onFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // After a clean end, `onData` collects what is still buffered and also judges the status of an
    // empty body, for which no `readyRead` came. The flags it sets are read by the steps below.
    if (!m_cancelled && !m_oversize && !m_writeFailure && !m_restartFromZero && reply->error() == QNetworkReply::NoError)
        onData();
    else if (!m_statusDecided && !m_cancelled && isStatusAnswer(reply->error())
             && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        decideStatus(); // an error status ends the reply without a readyRead
    // Must run before `m_reply` is cleared, since it reads the error from the reply.
    std::exception_ptr failure = mapFailure();
    m_reply = nullptr;
    reply->disconnect(this);
    // Deferred deletion, because this code runs inside a signal of the reply itself.
    reply->deleteLater();
    m_manager->deleteLater();
    m_manager = nullptr;
    // The file has to be closed before the next step, which judges the archive by its size and
    // content on disk.
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
    // Happens at most once per download: the new request has `m_have` at 0, and only a 206 with
    // `m_have` above 0 can ask for a restart. The old `.part` stays until a 200 truncates it.
    if (m_restartFromZero && !m_cancelled && !failure) {
        setProgress(0);
        fetchFrom(0, std::move(m_fetchDone));
        return;
    }
    endFetch(failure);
}

// The order of tests matters. Aborts made by this class end with the same `OperationCanceledError`
// as a transfer timeout, so the flags are looked at first. An oversize body returns no failure
// because the size check in `afterFetch` rejects it, and a cancel because `afterFetch` reports it.
std::exception_ptr Downloader::mapFailure()
{
    if (m_writeFailure)
        return m_writeFailure;
    if (m_cancelled || m_oversize || m_restartFromZero)
        return nullptr;
    if (m_refusedStatus) {
        return setupError(QStringLiteral("Файл по ссылке недоступен (ответ сервера %1). Скачайте его по ссылке на "
                                         "другом компьютере и поставьте из файла.")
                              .arg(*m_refusedStatus));
    }
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::NoError)
        return nullptr;
    const QString host = QUrl(m_component.url).host();
    // Three significant digits: 30000 ms prints as 30, 1500 ms as 1.5.
    const QString seconds = QString::number(m_client.timeout.count() / 1000.0, 'g', 3);
    if (error == QNetworkReply::OperationCanceledError) {
        // Not our cancel, so the transfer timeout ended it.
        if (!m_headersSeen)
            return setupError(QStringLiteral("Нет связи с ") + host + QStringLiteral(": нет ответа ") + seconds
                              + QStringLiteral(" с") + keptSuffix());
        return setupError(QStringLiteral("Скачивание прервалось: нет данных ") + seconds + QStringLiteral(" с")
                          + keptSuffix());
    }
    if (error == QNetworkReply::SslHandshakeFailedError || !m_tlsDetail.isEmpty()) {
        const QString reason =
            m_tlsReason.isEmpty() ? QStringLiteral("защищённое соединение не установилось") : m_tlsReason;
        const QString detail = m_tlsDetail.isEmpty() ? m_reply->errorString().trimmed() : m_tlsDetail;
        return setupError(QStringLiteral("Не удалось проверить сертификат сайта загрузки: ") + reason
                              + QStringLiteral(". Так бывает, если соединение проверяет антивирус или прокси организации, "
                                               "или если на компьютере сбиты дата и время. Скачайте файл по ссылке в "
                                               "браузере и поставьте из файла."),
                          detail);
    }
    if (isSocketLevel(error))
        return setupError(QStringLiteral("Нет связи с ") + host + QStringLiteral(": ") + networkReason(error) + keptSuffix(),
                          m_reply->errorString());
    if (error == QNetworkReply::InsecureRedirectError)
        return setupError(QStringLiteral("Скачивание прервалось: перенаправление с https на http отклонено")
                          + keptSuffix());
    if (isProtocolLevel(error))
        return setupError(QStringLiteral("Скачивание прервалось: ") + networkReason(error) + keptSuffix(),
                          m_reply->errorString());
    return setupError(QStringLiteral("Скачивание прервалось: сетевая ошибка с кодом %1").arg(int(error)) + keptSuffix(),
                      m_reply->errorString());
}

void Downloader::endFetch(std::exception_ptr failure)
{
    // The callback is moved out and the member emptied before the call, so nothing is left to be
    // called twice; a moved-from `std::function` has no guaranteed state, hence the explicit null.
    auto done = std::move(m_fetchDone);
    m_fetchDone = nullptr;
    if (done)
        done(failure);
}

// With a reply in progress, `abort()` runs `onFinished` within this call and the future fails with
// `DownloadCancelled`. Otherwise the flag waits for `fetchFrom` or `afterFetch`. A check already
// running is not interrupted, and if it succeeds its result is still delivered.
void Downloader::cancel()
{
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
}

QString downloadsDir()
{
    return QDir::toNativeSeparators(QDir(foundation::AppRoot::userDir()).filePath(QStringLiteral("downloads")));
}

// A file of exactly `limit` bytes is accepted; one byte more throws.
QString sha256OfFile(const QString& path, qint64 limit)
{
    // A pipe would hold the open for ever, a device would be read without end.
    if (const std::optional<QString> notAFile = foundation::notAFileReason(path))
        throw SetupError(QStringLiteral("файл не читается: ") + *notAFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SetupError(QStringLiteral("файл ") + path + QStringLiteral(" не читается: ") + foundation::fileErrorReason(file, false),
                         file.errorString());
    const auto tooLarge = [&] {
        return SetupError(QStringLiteral("файл %1 больше %2 МБ, а архив компонента меньше: это не тот файл")
                              .arg(path)
                              .arg(foundation::formatWholeMiB(limit)));
    };
    // The size first, so that a file far too large is not read at all; the count below holds
    // when the size lies.
    if (file.size() > limit)
        throw tooLarge();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kHashBuffer, Qt::Uninitialized);
    qint64 read = 0;
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            throw SetupError(QStringLiteral("файл ") + path + QStringLiteral(" не читается: ")
                                 + foundation::fileErrorReason(file, false),
                             file.errorString());
        if (n == 0)
            break;
        read += n;
        // Tested before the block is hashed, so a file that grows while being read stops within
        // one buffer past the limit.
        if (read > limit)
            throw tooLarge();
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QFuture<QString> hashFileInBackground(const QString& path, qint64 limit)
{
    return runInWorker([path, limit] { return sha256OfFile(path, limit); });
}

std::optional<QString> noArchiveFileThere(const QString& path)
{
    if (std::optional<QString> notAFile = foundation::notAFileReason(path))
        return notAFile;
    // Either case gives the same text, as a folder is no more an archive than a missing file.
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return QStringLiteral("файла нет");
    return std::nullopt;
}

// The cheap tests run in the caller's thread and return a finished future; only a file of the
// right size is worth hashing in a worker.
QFuture<std::optional<QString>> verifyComponentFile(const SetupComponent& component, const QString& path)
{
    if (std::optional<QString> problem = noArchiveFileThere(path))
        return QtFuture::makeReadyFuture(std::move(problem));
    const QFileInfo info(path);
    if (info.size() != component.size)
        return QtFuture::makeReadyFuture(std::optional<QString>(
            QStringLiteral("размер %1 байт, а у «%2» — %3: это другой файл или он скачан не до конца")
                .arg(info.size())
                .arg(component.title)
                .arg(component.size)));
    // Copied because the continuation may run after the caller's `component` is gone.
    const QString expected = component.sha256;
    // The expected size doubles as the limit, so a file that grows after the size test fails the
    // future instead of yielding a reason; the continuation is then skipped.
    return hashFileInBackground(path, component.size).then([expected](const QString& digest) {
        // An exact text comparison: the digest is lower-case hex, so `component.sha256` has to be
        // lower-case too.
        if (digest == expected)
            return std::optional<QString>();
        return std::optional<QString>(QStringLiteral("контрольная сумма не сошлась: файл подменён или испорчен"));
    });
}

namespace {

// What a TLS context for downloads is made of; read in any thread.
struct DownloadRoots {
    QList<QSslCertificate> system;
    QList<QSslCertificate> bundle;
    QString bundleFailure; // the type name of what went wrong reading the bundle
};

// A bundle that cannot be read does not stop downloads: its failure is stored as data and the
// system roots are still returned. `fromData` signals unusable content with an empty list, hence
// the separate test.
DownloadRoots readDownloadRoots(const QString& bundlePath)
{
    DownloadRoots roots;
    roots.system = QSslConfiguration::systemCaCertificates();
    try {
        QFile bundle(bundlePath);
        if (!bundle.open(QIODevice::ReadOnly))
            throw std::runtime_error(bundle.errorString().toStdString());
        roots.bundle = QSslCertificate::fromData(bundle.readAll(), QSsl::Pem);
        if (roots.bundle.isEmpty())
            throw std::runtime_error("no certificate in the bundle");
    } catch (const std::exception& e) {
        roots.bundleFailure = diagnostics::ErrorInfo(e).type();
    }
    return roots;
}

QSslConfiguration tlsOf(const DownloadRoots& roots)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // `setCaCertificates` replaces the list and `addCaCertificates` extends it, so the order
    // matters: reversed, the bundle would be lost.
    tls.setCaCertificates(roots.system);
    tls.addCaCertificates(roots.bundle);
    if (!roots.bundleFailure.isEmpty())
        diagnostics::logWarn(QStringLiteral("setup.fetch"),
                             QStringLiteral("Набор корневых сертификатов не прочитан — только системные"),
                             diagnostics::LogData{{"error_type", roots.bundleFailure}});
    return tls;
}

} // namespace

QSslConfiguration Internal::makeDownloadTls(const QString& bundlePath) { return tlsOf(readDownloadRoots(bundlePath)); }

QFuture<QSslConfiguration> loadCaRoots()
{
    // The static is initialised once, so later calls share the same future, and a bundle failure
    // is logged once and lasts for the process. The first call needs a live `QCoreApplication`,
    // whose thread runs `tlsOf`.
    static const QFuture<QSslConfiguration> tls =
        runInWorker([] { return readDownloadRoots(QString::fromLatin1(Internal::kCaBundleResource)); })
            .then(QCoreApplication::instance(), [](const DownloadRoots& roots) { return tlsOf(roots); });
    return tls;
}

} // namespace vantrel::media
