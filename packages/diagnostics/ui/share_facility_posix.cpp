/*
 * Runs xdg-email with the draft as arguments and turns its exit into a MailHandover. The call
 * returns at once with a future; the process's signals complete it later, so the calling thread
 * needs a running event loop. Error output is gathered on the way, and the one finish lambda
 * reports the outcome and disposes of the process.
 */
#include "diagnostics/ui/share_facility.h"

#include <QProcess>
#include <QPromise>
#include <QStandardPaths>

#include <memory>

namespace vantrel::diagnostics::ui {

namespace {

// Both limits are in bytes: the first bounds the error output held in memory, the second the part
// of its last line that goes into the outcome.
constexpr qsizetype kErrorTail = 4000;
constexpr qsizetype kSaidAtMost = 500;

QFuture<MailHandover> ready(MailHandover outcome)
{
    QPromise<MailHandover> promise;
    promise.start();
    promise.addResult(std::move(outcome));
    promise.finish();
    return promise.future();
}

// Its last line: xdg-email names every browser it tried first.
std::string lastLine(const QByteArray& errors)
{
    // Trimmed first, or a closing newline would make the last line empty: "a\nb\n" gives "b".
    // Without a newline lastIndexOf is -1, and mid(0) takes the whole text.
    const QByteArray text = errors.trimmed();
    return text.mid(text.lastIndexOf('\n') + 1).left(kSaidAtMost).toStdString();
}

// xdg-email's own exit codes: 3 is "a required tool could not be found".
MailHandover outcomeOf(QProcess::ExitStatus status, int code, const QByteArray& errors)
{
    const std::string said = lastLine(errors);
    if (status != QProcess::NormalExit)
        return {MailHandoverResult::refused, "xdg-email crashed: " + said};
    if (code == 0)
        return {MailHandoverResult::handedOver, {}};
    return {code == 3 ? MailHandoverResult::noMailProgram : MailHandoverResult::refused,
            "xdg-email exited " + std::to_string(code) + ": " + said};
}

} // namespace

QFuture<MailHandover> handOverByMail(const MailDraft& draft)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty())
        return ready({MailHandoverResult::noMailProgram, "xdg-email is not installed"});

    auto promise = std::make_shared<QPromise<MailHandover>>();
    promise->start();
    QFuture<MailHandover> future = promise->future();
    // No parent: xdg-email may run the mail program in its place, which must outlive the page.
    auto* process = new QProcess;
    auto errors = std::make_shared<QByteArray>();
    // The first outcome wins, and later calls do nothing. deleteLater is needed because this runs
    // inside a signal of the process itself, which has no parent to delete it.
    const auto finish = [process, promise](MailHandover outcome) {
        if (promise->future().isFinished())
            return;
        promise->addResult(std::move(outcome));
        promise->finish();
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, errors] {
        *errors += process->readAllStandardError();
        if (errors->size() > kErrorTail)
            *errors = errors->right(kErrorTail);
    });
    QObject::connect(process, &QProcess::finished, process, [process, errors, finish](int code, QProcess::ExitStatus status) {
        *errors += process->readAllStandardError();
        // Takes in what arrived since the last read, so the closing line that explains the exit is
        // not missed.
        finish(outcomeOf(status, code, errors->right(kErrorTail)));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        // A process that never started emits no finished signal, so the future would stay open
        // without this. Other errors are passed over here; a crash also emits finished.
        if (error == QProcess::FailedToStart)
            finish({MailHandoverResult::noMailProgram, "xdg-email does not start: " + process->errorString().toStdString()});
    });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // The texts are Russian whatever the locale says.
    process->start(program, {QStringLiteral("--utf8"), QStringLiteral("--subject"), QString::fromStdString(draft.subject),
                             QStringLiteral("--body"), QString::fromStdString(draft.body), QStringLiteral("--attach"),
                             QString::fromStdString(draft.attachment)});
    return future;
}

} // namespace vantrel::diagnostics::ui
