#pragma once

#include <QString>

namespace vantrel::project {

// The file name without its last extension ("a.b.mp4" gives "a.b"; ".hidden" stays whole).
QString videoBaseName(const QString& videoPath);

// <folder>/<video file name without extension>.vantrel
QString projectFilePath(const QString& videoPath, const QString& folder);

} // namespace vantrel::project
