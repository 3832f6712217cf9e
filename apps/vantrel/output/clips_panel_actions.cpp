/*
 * Carries out the clips panel's buttons: cutting, packing, handing the package over and showing it
 * in the file manager. The first three need a controller and the current media tools, and return a
 * finished future without them. Their work runs on the controller, whose continuations report
 * through the host's snack. The panel may be closed meanwhile, so HostGuard is asked again
 * whenever a result arrives. handOver and showOutput both rely on currentPackage to tell whether
 * the last package can still be used.
 */
#include "output/clips_panel_actions.h"

#include "media/tools/tools_notifier.h"
#include "output/clips_panel_host.h"
#include "output/hand_over.h"
#include "output/output_controller.h"

#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace vantrel::output {

namespace {

// The host when it still exists and is on screen, else null.
struct HostGuard {
    // ClipsPanelHost is no QObject and cannot be watched itself; this follows the object that dies
    // with it.
    QPointer<QObject> alive;
    ClipsPanelHost* host = nullptr;

    explicit HostGuard(ClipsPanelHost* h) : alive(h ? h->lifetime() : nullptr), host(h) {}
    // alive must be tested first: once it is null, host may point to a destroyed panel. A null
    // host gives a null alive too.
    ClipsPanelHost* shown() const { return alive && host->isShown() ? host : nullptr; }
};

} // namespace

QFuture<void> cutAction(OutputController* controller, ClipsPanelHost* host)
{
    const auto tools = media::currentMediaTools();
    if (!controller || !tools)
        return QtFuture::makeReadyFuture();
    const HostGuard guard(host);
    QPointer<OutputController> self(controller);
    // The controller is the context, so the continuation runs in its thread and is dropped if it
    // is destroyed first.
    return controller->cutClips(*tools).then(controller, [guard, self](bool ok) {
        ClipsPanelHost* shown = guard.shown();
        if (!ok || !shown || !self)
            return;
        // A total of 0 means that no clip was due, which gets its own wording.
        const QString text = self->total() > 0
            ? QStringLiteral("Нарезано клипов: %1.").arg(self->done())
            : QStringLiteral("Нарезано клипов: %1 — всё уже было нарезано.").arg(self->done());
        shown->showSnack(text);
    });
}

std::optional<PackageResult> currentPackage(const OutputController& controller)
{
    const auto& last = controller.lastPackage();
    if (!last)
        return std::nullopt;
    const QFileInfo file(last->path);
    // Only the size is compared, which avoids reading a large package on a button press.
    if (!file.isFile() || file.size() != last->bytes)
        return std::nullopt;
    return last;
}

QFuture<void> packAction(OutputController* controller, ClipsPanelHost* host)
{
    const auto tools = media::currentMediaTools();
    if (!controller || !tools)
        return QtFuture::makeReadyFuture();
    const HostGuard guard(host);
    return controller->buildPackage(*tools).then(controller, [guard](const std::optional<PackageResult>& result) {
        ClipsPanelHost* shown = guard.shown();
        if (!shown || !result)
            return;
        // Bytes are divided by 1024 * 1024: 2621440 is shown as 2.5.
        shown->showSnack(QStringLiteral("Пакет собран: ") + QFileInfo(result->path).fileName()
                         + QStringLiteral(", клипов ") + QString::number(result->clipCount) + QStringLiteral(", ")
                         + QString::number(double(result->bytes) / 1048576.0, 'f', 1) + QStringLiteral(" МБ."));
    });
}

QFuture<void> handOver(OutputController* controller, ClipsPanelHost* host)
{
    const auto tools = media::currentMediaTools();
    if (!controller || !tools)
        return QtFuture::makeReadyFuture();
    const HostGuard guard(host);
    // QPromise can only be moved, while handTo is copied into a continuation and captured again
    // inside it; the shared pointer lets all of them finish the same promise.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto handTo = [guard, promise, controller = QPointer<OutputController>(controller)](
                      const std::optional<PackageResult>& package) {
        // Every way out of handTo has to finish the promise, or whoever waits for the returned
        // future would go on waiting.
        if (!guard.shown() || !package || !controller) {
            promise->finish();
            return;
        }
        handOverPackage(package->path).then(controller, [guard, promise](const HandOver& way) {
            // Asked a second time, since the panel may have closed during the handing over; the
            // promise is finished either way.
            if (ClipsPanelHost* shown = guard.shown()) {
                if (!way.ok())
                    shown->showSnack(QStringLiteral("Пакет не передан: ") + way.error + QLatin1Char('.'));
                else if (way.via == QLatin1String("family"))
                    shown->showSnack(QStringLiteral("Пакет передан в ВЕСК — дальше ворота приёма в его окне."));
                else
                    shown->showSnack(QStringLiteral("Пакет открыт программой, назначенной для .veskpkg, — обычно это "
                                                    "ВЕСК: его установщик заводит эту связь."));
            }
            promise->finish();
        });
    };
    // A package still intact on disk is handed over at once; otherwise the build's result,
    // possibly none, goes through the same handTo.
    if (const auto package = currentPackage(*controller))
        handTo(package);
    else
        controller->buildPackage(*tools).then(controller, handTo);
    return promise->future();
}

QFuture<void> showOutput(OutputController* controller)
{
    if (!controller)
        return QtFuture::makeReadyFuture();
    // A package that is gone or has another size counts as none, and the clips folder is shown
    // instead.
    const auto package = currentPackage(*controller);
    return showInExplorer(package ? package->path : controller->clipsFolder());
}

} // namespace vantrel::output
