#pragma once

#include "screens/phrases/phrase_player.h"

#include <QFuture>

#include <optional>

namespace vantrel::bench {

// A player that plays nothing: the benchmarks measure the panels, not playback.
class IdlePlayer : public screens::PhrasePlayer
{
public:
    QFuture<void> pause() override { return QtFuture::makeReadyFuture(); }
    void seek(double) override {}
    QFuture<void> playRange(double, double) override { return QtFuture::makeReadyFuture(); }
    QFuture<std::optional<double>> positionSeconds() override { return QtFuture::makeReadyFuture(std::optional<double>()); }
    bool isPlaying() const override { return false; }
};

} // namespace vantrel::bench
