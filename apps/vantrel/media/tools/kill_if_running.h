#pragma once

class QProcess;

namespace vantrel::media {

// Sends the terminate signal to a child that has not ended yet and returns at once, without
// waiting for it to end. Nothing happens for a process that is not running (or is null).
void killIfRunning(QProcess* process);

} // namespace vantrel::media
