#include "current_open_project.h"

namespace vantrel::foundation {

namespace {
std::shared_ptr<OpenProject>& holder()
{
    static std::shared_ptr<OpenProject> opened;
    return opened;
}
} // namespace

std::shared_ptr<OpenProject> currentOpenProject()
{
    return holder();
}

void setCurrentOpenProject(std::shared_ptr<OpenProject> opened)
{
    holder() = std::move(opened);
}

void clearCurrentOpenProject(const OpenProject* opened)
{
    if (holder().get() == opened)
        holder().reset();
}

} // namespace vantrel::foundation
