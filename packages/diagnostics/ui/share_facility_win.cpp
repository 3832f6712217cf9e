#include "diagnostics/ui/share_facility.h"

#include "diagnostics/mapi_mail_win.h"

#include <QObject>
#include <QPromise>
#include <QThread>

#include <memory>

namespace vantrel::diagnostics::ui {

QFuture<MailHandover> handOverByMail(const MailDraft& draft)
{
    auto promise = std::make_shared<QPromise<MailHandover>>();
    promise->start();
    QFuture<MailHandover> future = promise->future();
    // The mail program's window stays for as long as the user writes: a thread of its own
    // rather than one of the shared pool's.
    QThread* thread = QThread::create([promise, draft] {
        promise->addResult(sendMailWithDialog(draft));
        promise->finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return future;
}

} // namespace vantrel::diagnostics::ui
