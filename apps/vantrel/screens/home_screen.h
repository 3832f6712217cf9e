#pragma once

#include "ui/page.h"

namespace vantrel::screens {

// The first page of the main shell. For now it carries only its title and
// subtitle; its actions and lists join it later.
class HomeScreen : public ui::Page
{
    Q_OBJECT

public:
    HomeScreen();
};

} // namespace vantrel::screens
