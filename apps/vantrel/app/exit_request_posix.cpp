#include "exit_request.h"

#include <QSocketNotifier>

#include <csignal>
#include <iterator>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::app {

namespace {

int g_pipe[2] = {-1, -1};

// A closed terminal sends SIGHUP: the same orderly end as a stop asked for, so the last edit is saved.
constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};
bool g_hooked[std::size(kExitSignals)] = {};

// Only async-signal-safe work here; the event loop picks the byte up.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

ExitRequestHook::ExitRequestHook(QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        emit exitRequested();
    });
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kExitSignals); ++i) {
        // Started under nohup: the terminal's end is not the program's.
        struct sigaction before = {};
        if (kExitSignals[i] == SIGHUP && ::sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        g_hooked[i] = ::sigaction(kExitSignals[i], &action, nullptr) == 0;
    }
}

ExitRequestHook::~ExitRequestHook()
{
    if (g_pipe[0] < 0)
        return;
    for (size_t i = 0; i < std::size(kExitSignals); ++i) {
        if (std::exchange(g_hooked[i], false))
            std::signal(kExitSignals[i], SIG_DFL);
    }
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

} // namespace vantrel::app
