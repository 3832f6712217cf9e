#pragma once

#include <utility>

namespace vantrel::media {

// What keeps a libmpv handle to the program: no configuration files, no scripts (the on-screen
// controller, statistics, console, the ytdl hook, automatic profiles), no key bindings and no
// on-screen messages of its own. Every handle the program makes sets them; an option that an
// older libmpv lacks is no failure.
inline constexpr std::pair<const char*, const char*> kQuietMpvOptions[] = {
    {"terminal", "no"},
    {"config", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"osc", "no"},
    {"osd-level", "0"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
};

} // namespace vantrel::media
