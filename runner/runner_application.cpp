#include "runner_application.h"

#include <cstdio>
#include <exception>

namespace vantrel::runner {

RunnerApplication::RunnerApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

void RunnerApplication::setExceptionHandler(VantrelExceptionHandler handler, void* context)
{
    m_handler = handler;
    m_handlerContext = context;
}

bool RunnerApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        reportEscaped(error.what());
    } catch (...) {
        reportEscaped("unknown exception");
    }
    return false;
}

// Runs inside the catch block, so the handler may look at
// std::current_exception() as well.
void RunnerApplication::reportEscaped(const char* what)
{
    if (!m_handler) {
        std::fprintf(stderr, "vesk_vantrel: uncaught exception in an event handler: %s\n", what);
        return;
    }
    try {
        m_handler(m_handlerContext, what);
    } catch (...) {
        std::fprintf(stderr, "vesk_vantrel: the exception handler failed on: %s\n", what);
    }
}

} // namespace vantrel::runner
