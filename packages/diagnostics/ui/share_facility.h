#pragma once

#include "diagnostics/mail_draft.h"

#include <QFuture>

namespace vantrel::diagnostics::ui {

// Hands the draft to the system's mail program (share_facility_*.cpp) and never waits for it on
// the calling thread; the future tells how the hand-over went.
QFuture<MailHandover> handOverByMail(const MailDraft& draft);

} // namespace vantrel::diagnostics::ui
