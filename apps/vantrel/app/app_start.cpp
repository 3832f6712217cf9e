#include "app_start.h"

#include "home_screen.h"
#include "window_manager.h"

#include <QMainWindow>

#include <cstdio>

namespace vantrel::app {

void startApp(QMainWindow* window, const QStringList&)
{
    auto* windows = new WindowManager(window, window);
    window->setCentralWidget(new HomeScreen);
    windows->setTitle(QStringLiteral("ВЕСК.Вантрел"));
    windows->show();
}

void onEscapedException(const char* what)
{
    std::fprintf(stderr, "ВЕСК.Вантрел: необработанная ошибка: %s\n", what);
}

} // namespace vantrel::app
