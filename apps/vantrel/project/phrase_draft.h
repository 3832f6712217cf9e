#pragma once

#include <QString>

#include <vector>

namespace vantrel::project {

// A phrase to be, from a new source: it gets its id when it joins the project.
struct PhraseDraft {
    double start = 0;
    double end = 0;
    QString text {};

    friend bool operator==(const PhraseDraft&, const PhraseDraft&) = default;
};

using PhraseDrafts = std::vector<PhraseDraft>;

} // namespace vantrel::project
