#pragma once

#include "foundation/root_init_error.h"

#include <QWidget>

#include <functional>

namespace vantrel::screens {

// The only page when the application root cannot be used: what failed, the
// folder concerned and, when there is one, the detail; "Закрыть" ends the
// program with code 0.
class RootFailureScreen : public QWidget
{
    Q_OBJECT

public:
    RootFailureScreen(foundation::RootInitError error, std::function<void(int)> exitProcess);

    const foundation::RootInitError& error() const { return m_error; }

private:
    foundation::RootInitError m_error;
};

} // namespace vantrel::screens
