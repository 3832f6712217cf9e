#pragma once

class QProcess;

namespace vantrel::media {

// Starts the process, once start() is called, in a process group of its own (a job object on
// Windows) that the process object holds: the process and whatever it starts end when the object
// goes, and when this program ends, also by a kill or a crash. Call once, before start(); start
// it on a thread that outlives it (see platform::ProcessGroup::leadNewGroup).
void startInOwnGroup(QProcess& process);

} // namespace vantrel::media
