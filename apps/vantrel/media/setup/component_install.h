#pragma once

#include "media/setup/setup_component.h"
#include "media/setup/speech_model.h"
#include "media/tools/tools_search.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

// Unpacking of the setup archives. Both functions below are safe to run in a worker thread: they
// take every path as an argument and touch no process-wide state.
namespace vantrel::media {

// How much one installation may write: well above the real archives, so that a small file that
// expands without end stops early; and never more than the disk has free.
struct UnpackLimits {
    std::int64_t ffmpegZip = std::int64_t{1} << 30;   // 1 GiB of programs
    std::int64_t modelTarBz2 = std::int64_t{4} << 30; // 4 GiB of model
    // Free bytes of the disk that holds the folder; the file system's own figure when not set.
    std::function<std::int64_t(const QString& folder)> freeSpace;
    // How long each program of an ffmpeg archive may take to answer -version.
    std::chrono::milliseconds toolRunLimit = kToolRunLimit;
};

// No archive is larger than what it may unpack to: a chosen file beyond that is refused before it
// ends (a device never does).
std::int64_t largestArchive(FetchKind kind, const UnpackLimits& limits = {});

// Installs the archive below userPath and returns the installed folder:
// - ffmpeg ZIP: the files ffmpeg, ffprobe (with ".exe" on Windows), LICENSE and README.txt, taken
//   from any folder of the archive, make the folder <userPath>/tools/<folder>; both programs of
//   this platform must be there, else SetupError.
// - model tar.bz2: unpacked, its folder <folder> becomes <userPath>/models/<folder>.
// Either way the archive is unpacked beside the installation, into a hidden folder the lookups
// pass over, and the new folder takes the old one's place only once it is whole; a failure leaves
// the old installation as it was and removes what was unpacked. A component that is not
// verifiable is judged by what it holds: both its programs must answer -version with their own
// version line, and its model files must not be empty and must pass checkModel.
QString unpackComponent(const SetupComponent& component, const QString& archivePath, const QString& userPath,
                        const UnpackLimits& limits = {}, const SpeechModelCheck& checkModel = {});

// Unpacks a bzip2-compressed tar into dest through a temporary a.tar in a "vantrel_tar" folder of the
// system's temporary folder, removed in every case. Only folders and regular files inside dest are
// written; links, devices, absolute names and names that climb out are skipped. Stops with
// SetupError when what it writes, holes of sparse entries included, grows past
// limits.modelTarBz2 or the free space, and when a name cannot be a file here.
void unpackTarBz2(const QString& archivePath, const QString& dest, const UnpackLimits& limits = {});

// unpackComponent in a worker thread.
QFuture<QString> runUnpackInBackground(const SetupComponent& component, const QString& archivePath,
                                       const QString& userPath, const UnpackLimits& limits = {},
                                       const SpeechModelCheck& checkModel = {});

namespace Internal {

// Puts the folder fresh in the place of target: at once where the system can swap two folders,
// else by moving target aside first and back when fresh cannot follow. On success fresh is gone
// or holds the old installation; on failure (SetupError) target is as it was.
void replaceFolder(const QString& fresh, const QString& target, const QString& aside);

} // namespace Internal

} // namespace vantrel::media
