#pragma once

struct mpv_handle;

namespace vantrel::media {

// Loads and initialises libmpv once per process, with no display or sound
// device, so that a broken installation stops the start-up rather than the
// first playback. On failure prints the reason in Russian to standard output
// and throws std::runtime_error; a later call tries again.
void ensurePlayerLibrary();

namespace Internal {
// The initialised handle the check makes and destroys, for tests: the caller owns it
// (mpv_terminate_destroy). Fails as ensurePlayerLibrary does.
mpv_handle* makeCheckHandle();
} // namespace Internal

} // namespace vantrel::media
