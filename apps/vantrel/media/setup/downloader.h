#pragma once

#include "media/setup/setup_component.h"

#include <QFile>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vantrel::media {

// How a download reaches the server: the trust for TLS and the longest wait for the server's answer
// or for the next data of the body.
struct DownloadClient {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    std::chrono::milliseconds timeout{30000};
};

// Fetches one component's archive into <downloads>/<fileName>, growing <fileName>.part and resuming
// it with a range request. One object per attempt, used on the UI thread only.
class Downloader : public QObject
{
    Q_OBJECT
public:
    Downloader(SetupComponent component, QString downloadsDir, DownloadClient client = {},
               QObject* parent = nullptr);
    ~Downloader() override;

    const SetupComponent& component() const { return m_component; }
    QString finalFile() const;
    QString partFile() const;
    // Bytes of the archive present so far.
    std::int64_t progress() const { return m_progress; }
    bool cancelled() const { return m_cancelled; }

    // The path of the verified archive. Fails with SetupError, DownloadCancelled or, for what
    // nobody foresaw, another exception. Call once.
    QFuture<QString> run();
    // Stops the transfer in progress; the .part file stays. Safe at any time.
    void cancel();

signals:
    void progressChanged(qint64 bytes);

private:
    void afterFinalChecked(std::optional<QString> reason);
    void fetchFrom(std::int64_t have, std::function<void(std::exception_ptr)> done);
    void onMetaData();
    void onData();
    void onFinished();
    bool decideStatus();
    std::exception_ptr mapFailure();
    void endFetch(std::exception_ptr failure);
    void afterFetch();
    void setProgress(std::int64_t bytes);
    void fail(std::exception_ptr failure);

    SetupComponent m_component;
    QString m_downloadsDir;
    DownloadClient m_client;
    std::int64_t m_progress = 0;
    bool m_cancelled = false;
    bool m_started = false;
    QPromise<QString> m_promise;

    // The request in progress.
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    std::int64_t m_have = 0;
    std::function<void(std::exception_ptr)> m_fetchDone;
    bool m_statusDecided = false;
    bool m_headersSeen = false;
    std::optional<int> m_refusedStatus;
    bool m_restartFromZero = false;
    bool m_oversize = false;
    std::exception_ptr m_writeFailure;
    QString m_tlsReason; // in Russian, for the user
    QString m_tlsDetail; // the library's words, for the log
};

// <root>/user/downloads.
QString downloadsDir();

// Why a file chosen as a component's archive is none to look into: nothing or a folder there
// ("файла нет"), or no file at all (a pipe, a device); none for a file.
std::optional<QString> noArchiveFileThere(const QString& path);

// None when the file is the component's archive (size, then SHA-256), else the Russian reason.
// A file that cannot be read while it is hashed fails the future.
QFuture<std::optional<QString>> verifyComponentFile(const SetupComponent& component, const QString& path);

// The SHA-256 of a file as 64 lower-case hex digits, read 1 MiB at a time. Throws SetupError when
// the file cannot be read, is no file (a pipe, a device) or holds more than limit bytes.
QString sha256OfFile(const QString& path, qint64 limit);
// sha256OfFile in a worker thread.
QFuture<QString> hashFileInBackground(const QString& path, qint64 limit);

// The TLS trust for downloads: the system roots plus the bundled assets/tls/ca-roots.pem. Read in a
// worker at the first call (the system store takes a while) and kept for the process; the future
// finishes on the UI thread.
QFuture<QSslConfiguration> loadCaRoots();

namespace Internal {
// The same for any bundle, made anew and at once on every call (tests hand in their own CA).
QSslConfiguration makeDownloadTls(const QString& bundlePath);
inline constexpr const char* kCaBundleResource = ":/assets/tls/ca-roots.pem";
} // namespace Internal

} // namespace vantrel::media
