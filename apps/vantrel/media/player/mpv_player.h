#pragma once

#include "media/player/player.h"

#include <memory>

namespace vantrel::media {

struct MpvPlayerConfig
{
    // libmpv's "ao"; empty leaves the choice to libmpv ("null" plays to no device).
    QString audioOutput;
};

// The player over libmpv, with its video rendered in software into images. Needs the numeric
// locale "C" (see ensurePlayerLibrary). Throws PlayerError when libmpv cannot be set up.
std::unique_ptr<Player> createMpvPlayer(const MpvPlayerConfig& config = {});

} // namespace vantrel::media
