#pragma once

// What the runner does around the UI that differs between platforms.

#include <string>
#include <vector>

namespace vantrel::runner {

// Before anything else: on Windows the instance mutex, the console and COM;
// nothing on Linux.
void prepareProcess();
// After the event loop: on Windows COM is uninitialised.
void finishProcess();

// The program's arguments as UTF-8, without the program path. Windows reads
// its own command line; elsewhere argv is taken as it is.
std::vector<std::string> programArguments(int argc, char** argv);

} // namespace vantrel::runner
