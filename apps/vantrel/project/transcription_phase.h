#pragma once

namespace vantrel::project {

// Where a speech recognition run of the open project stands. While it is running or stopping
// the phrase list shows the phrases built so far from the words received.
enum class TranscriptionPhase { idle, running, stopping, done, failed };

} // namespace vantrel::project
