#include "current_open_project.h"

namespace vantrel::app {

namespace {
std::shared_ptr<project::OpenedProject>& holder()
{
    static std::shared_ptr<project::OpenedProject> opened;
    return opened;
}
} // namespace

std::shared_ptr<project::OpenedProject> currentOpenProject()
{
    return holder();
}

void setCurrentOpenProject(std::shared_ptr<project::OpenedProject> opened)
{
    holder() = std::move(opened);
}

void clearCurrentOpenProject(const project::OpenedProject* opened)
{
    if (holder().get() == opened)
        holder().reset();
}

} // namespace vantrel::app
