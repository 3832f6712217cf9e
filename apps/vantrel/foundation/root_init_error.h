#pragma once

#include <QString>

#include <optional>

namespace vantrel::foundation {

// The first root check that failed; the start-up failure screen shows all four.
struct RootInitError {
    QString path; // the folder or file concerned
    QString title;
    QString message;
    std::optional<QString> detail;
};

} // namespace vantrel::foundation
