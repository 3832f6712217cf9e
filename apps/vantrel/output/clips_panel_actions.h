#pragma once

#include <QFuture>

namespace vantrel::output {

class ClipsPanelHost;
class OutputController;

// The clips panel's cut button: cuts what is due with the current tools and reports how many
// clips were cut. Nothing happens without tools; a failed or stopped run shows only its status.
QFuture<void> cutAction(OutputController* controller, ClipsPanelHost* host);

} // namespace vantrel::output
