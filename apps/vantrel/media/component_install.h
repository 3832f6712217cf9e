#pragma once

#include "media/setup_component.h"

#include <QFuture>
#include <QString>

// Unpacking of the setup archives. Both functions below are safe to run in a worker thread: they
// take every path as an argument and touch no process-wide state.
namespace vantrel::media {

// Installs the archive below userPath and returns the installed folder:
// - ffmpeg ZIP: the files ffmpeg, ffprobe (with ".exe" on Windows), LICENSE and README.txt, taken
//   from any folder of the archive, written flat into <userPath>/tools/<folder>; both programs of
//   this platform must be there, else SetupError.
// - model tar.bz2: unpacked into <userPath>/models, which must then hold <folder>.
QString unpackComponent(const SetupComponent& component, const QString& archivePath, const QString& userPath);

// Unpacks a bzip2-compressed tar into dest through a temporary a.tar in a "vantrel_tar" folder of the
// system's temporary folder, removed in every case. Only folders and regular files inside dest are
// written; links, devices, absolute names and names that climb out are skipped.
void unpackTarBz2(const QString& archivePath, const QString& dest);

// unpackComponent in a worker thread.
QFuture<QString> runUnpackInBackground(const SetupComponent& component, const QString& archivePath,
                                       const QString& userPath);

} // namespace vantrel::media
