#pragma once

#include <QFuture>

#include <memory>

namespace vantrel::foundation {

// What the shutdown needs of the project on screen.
class OpenProject
{
public:
    virtual ~OpenProject() = default;
    // Writes unsaved changes at once, or waits for the write under way; the
    // project logs its own failures.
    virtual QFuture<void> saveNow() = 0;
    // Asks the project's worker threads (speech recognition) to stop and finishes once they
    // have ended: the objects that own them are destroyed when the program ends.
    virtual QFuture<void> stopWorkers() { return QtFuture::makeReadyFuture(); }
};

// The project that the project screen shows, so that closing the window can
// save it at once. The screen publishes it on start and clears it on disposal;
// only the shutdown reads it. UI thread only.
std::shared_ptr<OpenProject> currentOpenProject();
void setCurrentOpenProject(std::shared_ptr<OpenProject> opened);
// Clears the holder only while it still holds this project.
void clearCurrentOpenProject(const OpenProject* opened);

} // namespace vantrel::foundation
