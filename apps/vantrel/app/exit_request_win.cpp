#include "exit_request.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>

namespace vantrel::app {

namespace {

std::atomic<ExitRequestHook*> g_hook{nullptr};

// Runs on a thread of its own; the request is queued to the UI thread. Session
// end reaches the program through Qt's own quit instead.
BOOL WINAPI onConsoleEvent(DWORD)
{
    if (ExitRequestHook* hook = g_hook.load())
        QMetaObject::invokeMethod(hook, [hook] { emit hook->exitRequested(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

ExitRequestHook::ExitRequestHook(QObject* parent)
    : QObject(parent)
{
    g_hook = this;
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

ExitRequestHook::~ExitRequestHook()
{
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    g_hook = nullptr;
}

} // namespace vantrel::app
