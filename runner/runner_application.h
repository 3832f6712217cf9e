#pragma once

#include "app/vantrel_host.h"

#include <QApplication>

namespace vantrel::runner {

// The application object of the program. Exceptions must not unwind through
// Qt's event dispatch; those that escape an event handler end here and go to
// the handler that app registers.
class RunnerApplication : public QApplication
{
    Q_OBJECT

public:
    RunnerApplication(int& argc, char** argv);

    void setExceptionHandler(VantrelExceptionHandler handler, void* context);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void reportEscaped(const char* what);

    VantrelExceptionHandler m_handler = nullptr;
    void* m_handlerContext = nullptr;
};

} // namespace vantrel::runner
