#include "runner_platform.h"

namespace vantrel::runner {

// No instance mutex, console or COM step outside Windows.
void prepareProcess() {}

void finishProcess() {}

std::vector<std::string> programArguments(int argc, char** argv)
{
    std::vector<std::string> result;
    for (int i = 1; i < argc; ++i)
        result.emplace_back(argv[i]);
    return result;
}

} // namespace vantrel::runner
