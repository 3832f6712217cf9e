#pragma once

#include "project/opened_project.h"

#include <memory>

namespace vantrel::app {

// The project that the project screen shows, so that closing the window can
// save it at once. The screen publishes it on start and clears it on disposal.
std::shared_ptr<project::OpenedProject> currentOpenProject();
void setCurrentOpenProject(std::shared_ptr<project::OpenedProject> opened);
// Clears the holder only while it still holds this project.
void clearCurrentOpenProject(const project::OpenedProject* opened);

} // namespace vantrel::app
