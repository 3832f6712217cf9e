#pragma once

#include <filesystem>
#include <string>

namespace vantrel::diagnostics {

enum class PublishOutcome { published, taken, failed };

struct PublishResult {
    PublishOutcome outcome = PublishOutcome::failed;
    std::string error; // English, for the log; empty unless failed
};

// Gives the finished file `part` the name `target` in one step, but only when no file of that
// name exists: an existing target is never replaced (taken) and `part` stays where it was.
PublishResult publishWithoutReplacing(const std::filesystem::path& part, const std::filesystem::path& target);

} // namespace vantrel::diagnostics
