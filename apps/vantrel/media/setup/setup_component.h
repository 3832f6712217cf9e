#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace vantrel::media {

enum class FetchKind { ffmpegZip, modelTarBz2 };

// One thing the setup page can fetch and install. Address, size, digest, the ffmpeg title and the
// source notes are settings of the build.
struct SetupComponent {
    QString id;
    QString title;
    QString url;
    QString fileName;
    std::int64_t size = 0;
    QString sha256; // 64 lower-case hex digits
    QString licence;
    QString sourceNote;
    FetchKind kind = FetchKind::ffmpegZip;
    QString folder; // what installation creates
    // Where this system's own packages provide the component, how to get it there ("на Linux:
    // apt install ffmpeg"): no archive of the build fits this system, so its card offers only the
    // folder choice. Empty elsewhere.
    QString systemPackages;

    // A build without the archive's size or digest cannot check a file against it: such a
    // component is not downloaded, and a chosen archive is judged by what it holds.
    bool verifiable() const { return size > 0 && !sha256.isEmpty(); }
    bool offersArchive() const { return systemPackages.isEmpty(); }
};

const SetupComponent& ffmpegComponent();
const SetupComponent& speechModelComponent();

// What the card of a component that is not verifiable says instead of offering a download.
QString unverifiableNote();

// What the card of a component from the system's packages says instead of offering an archive.
QString systemPackagesNote(const SetupComponent& component);

// The end of "В окне «Подготовка» …" for a text that sends the user there: only what this build
// offers for the component, e.g. "его можно скачать, поставить из файла или указать папку." with
// the pronoun "его".
QString setupOffer(const SetupComponent& component, const QString& pronoun);

// A failure whose text is the final Russian message for the user; detail keeps what a library
// or the system said about it, for the log only.
class SetupError : public std::runtime_error
{
public:
    explicit SetupError(const QString& message, QString detail = {})
        : std::runtime_error(message.toStdString()), m_message(message), m_detail(std::move(detail))
    {
    }
    const QString& message() const { return m_message; }
    const QString& detail() const { return m_detail; }

private:
    QString m_message;
    QString m_detail;
};

// The download was cancelled; carries no message.
class DownloadCancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "download cancelled"; }
};

} // namespace vantrel::media
