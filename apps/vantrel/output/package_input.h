#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

namespace vantrel::output {

// One clip of a package, taken from the project on the UI thread.
struct PackageClip {
    QString path;  // <project folder>/clips/<file of its cut record>
    QString key;
    double start = 0; // padded start, not rounded
    QString text;
    QString description;
};

// Everything the package worker needs; a plain copyable value.
struct PackageInput {
    QString videoName; // with extension
    qint64 videoSize = 0;
    QDateTime videoModified;
    QString eventTitle;
    std::vector<PackageClip> clips;
    QString targetPath;
};

} // namespace vantrel::output
