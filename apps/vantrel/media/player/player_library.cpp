/*
 * Checks once per process that libmpv is usable: the loaded library's API version is compared with
 * the headers', then a throwaway handle is configured, initialised and destroyed. Failed checks go
 * through fail(), which prints and throws, so the ready flag is set only when the whole sequence
 * has succeeded.
 */
#include "player_library.h"

#include "media/player/mpv_quiet_options.h"

#include <mpv/client.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantrel::media {

namespace {

bool g_ready = false;

struct HandleDeleter {
    void operator()(mpv_handle* handle) const { mpv_terminate_destroy(handle); }
};

[[noreturn]] void fail(const std::string& reason)
{
    std::printf("ВЕСК.Вантрел: не удалось загрузить проигрыватель (libmpv): %s\n", reason.c_str());
    std::fflush(stdout);
    throw std::runtime_error("libmpv: " + reason);
}

void setOption(mpv_handle* handle, const char* name, const char* value)
{
    const int error = mpv_set_option_string(handle, name, value);
    if (error < 0)
        fail(std::string("параметр ") + name + ": " + mpv_error_string(error));
}

} // namespace

mpv_handle* Internal::makeCheckHandle()
{
    // mpv_create returns null for a numeric locale other than "C".
    std::unique_ptr<mpv_handle, HandleDeleter> handle(mpv_create());
    if (!handle)
        fail("не удалось создать проигрыватель (нужна числовая локаль \"C\")");
    // A refusal of one of these three options is fatal; the quiet options below are set without
    // looking at the result.
    setOption(handle.get(), "vo", "null");
    setOption(handle.get(), "ao", "null");
    setOption(handle.get(), "idle", "yes");
    // Made like the player's own: its built-in scripts would cost the start-up tens of milliseconds.
    for (const auto& [name, value] : kQuietMpvOptions)
        mpv_set_option_string(handle.get(), name, value);
    const int error = mpv_initialize(handle.get());
    if (error < 0)
        fail(mpv_error_string(error));
    // Ownership passes to the caller only here; a throw from an earlier step destroys the handle.
    return handle.release();
}

void ensurePlayerLibrary()
{
    if (g_ready)
        return;
    const unsigned long loaded = mpv_client_api_version();
    // The high 16 bits hold the major number and the low 16 the minor, so 0x00020005 reads as 2.5.
    // The major must match exactly, while a newer minor is accepted.
    if ((loaded >> 16) != MPV_CLIENT_API_VERSION >> 16)
        fail("версия " + std::to_string(loaded >> 16) + "." + std::to_string(loaded & 0xffff)
            + " не совпадает с нужной " + std::to_string(MPV_CLIENT_API_VERSION >> 16) + ".x");
    if ((loaded & 0xffff) < (MPV_CLIENT_API_VERSION & 0xffff))
        fail("версия " + std::to_string(loaded >> 16) + "." + std::to_string(loaded & 0xffff)
            + " старее нужной " + std::to_string(MPV_CLIENT_API_VERSION >> 16) + "."
            + std::to_string(MPV_CLIENT_API_VERSION & 0xffff));
    std::unique_ptr<mpv_handle, HandleDeleter> handle(Internal::makeCheckHandle());
    g_ready = true;
}

} // namespace vantrel::media
