#include "output/clips_panel_actions.h"

#include "media/tools_notifier.h"
#include "output/clips_panel_host.h"
#include "output/output_controller.h"

#include <QPointer>

namespace vantrel::output {

namespace {

QFuture<void> nothing()
{
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

// The host when it still exists and is on screen, else null.
struct HostGuard {
    QPointer<QObject> alive;
    ClipsPanelHost* host = nullptr;

    explicit HostGuard(ClipsPanelHost* h) : alive(h ? h->lifetime() : nullptr), host(h) {}
    ClipsPanelHost* shown() const { return alive && host->isShown() ? host : nullptr; }
};

} // namespace

QFuture<void> cutAction(OutputController* controller, ClipsPanelHost* host)
{
    const auto tools = media::currentMediaTools();
    if (!controller || !tools)
        return nothing();
    const HostGuard guard(host);
    QPointer<OutputController> self(controller);
    return controller->cutClips(*tools).then(controller, [guard, self](bool ok) {
        ClipsPanelHost* shown = guard.shown();
        if (!ok || !shown || !self)
            return;
        const QString text = self->total() > 0
            ? QStringLiteral("Нарезано клипов: %1.").arg(self->done())
            : QStringLiteral("Нарезано клипов: %1 — всё уже было нарезано.").arg(self->done());
        shown->showSnack(text);
    });
}

} // namespace vantrel::output
