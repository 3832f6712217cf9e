#pragma once

#include <QString>

namespace vantrel::output {

// A written intake package.
struct PackageResult {
    QString path;
    int clipCount = 0;
    qint64 bytes = 0;

    friend bool operator==(const PackageResult&, const PackageResult&) = default;
};

} // namespace vantrel::output
