#pragma once

#include "output/package_result.h"

#include <QFuture>

#include <optional>

namespace vantrel::output {

class ClipsPanelHost;
class OutputController;

// The clips panel's cut button: cuts what is due with the current tools and reports how many
// clips were cut. Nothing happens without tools; a failed or stopped run shows only its status.
QFuture<void> cutAction(OutputController* controller, ClipsPanelHost* host);

// The pack button: cuts what is due, writes the package and reports its name, clips and size.
QFuture<void> packAction(OutputController* controller, ClipsPanelHost* host);

// "Передать в ВЕСК": hands over the last package, or builds one first when there is none or
// it has changed on disk since.
QFuture<void> handOver(OutputController* controller, ClipsPanelHost* host);

// The folder button: selects the package in the file manager, else the clips folder.
QFuture<void> showOutput(OutputController* controller);

// The last package when its file is still there with the size it was written with.
std::optional<PackageResult> currentPackage(const OutputController& controller);

} // namespace vantrel::output
