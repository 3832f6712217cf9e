#pragma once

#include <QWidget>

namespace vantrel::app {

// The first page of the main shell. For now it carries only its title and
// subtitle; its actions and lists join it later.
class HomeScreen : public QWidget
{
    Q_OBJECT

public:
    HomeScreen();
};

} // namespace vantrel::app
