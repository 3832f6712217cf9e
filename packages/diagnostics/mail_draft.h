#pragma once

#include <string>

namespace vantrel::diagnostics {

// A new message for the system's mail program to show: its subject, its text and one file
// attached. UTF-8 throughout; the file by its full path.
struct MailDraft {
    std::string subject;
    std::string body;
    std::string attachment;
};

enum class MailHandoverResult {
    handedOver,    // the mail program shows the message
    cancelled,     // the user closed the mail program's window without sending
    noMailProgram, // there is none to hand it to
    refused,       // there is one, and it failed
};

struct MailHandover {
    MailHandoverResult result = MailHandoverResult::refused;
    std::string detail; // what went wrong, for the log
};

} // namespace vantrel::diagnostics
