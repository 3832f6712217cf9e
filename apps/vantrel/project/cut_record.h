#pragma once

#include "project/cut_mode.h"
#include "project/local_date_time.h"

#include <QString>

namespace vantrel::project {

// The last cut of a clip, made by the clip output once the clip file is written.
struct CutRecord {
    QString file {};    // name inside the project's clips folder
    double from = 0; // cut range, pads included
    double to = 0;
    CutMode mode = CutMode::exact;
    QString encoder {};
    int audioOrdinal = 1;
    QString title {};   // the clip's text at cutting time
    qint64 size = 0; // bytes
    LocalDateTime at {};

    friend bool operator==(const CutRecord&, const CutRecord&) = default;
};

} // namespace vantrel::project
