/*
 * Runs a media probe and turns its future into one that carries an optional: the probe when it
 * worked, an empty optional when it failed with a ProbeError. The continuation runs on the
 * application object's thread. The promise is shared with the dialog's continuation, so after a
 * shown error the caller's future finishes only once the dialog's own future has.
 */
#include "media/probe/media_probe.h"

#include "foundation/messages.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <memory>

namespace vantrel::media {

QFuture<std::optional<MediaProbe>> probeMediaOrShow(QWidget* screen, const MediaTools& tools, const QString& path,
                                                    std::chrono::milliseconds limit)
{
    auto promise = std::make_shared<QPromise<std::optional<MediaProbe>>>();
    promise->start();
    // QPointer is null both for a screen never given and for one destroyed since, so this flag
    // tells them apart: without it, a call with no screen would never show its error.
    const bool hadScreen = screen != nullptr;
    QPointer<QWidget> guard(screen);
    probeMedia(tools, path, limit)
        .then(QCoreApplication::instance(), [promise, hadScreen, guard](QFuture<MediaProbe> probed) {
            try {
                promise->addResult(std::optional<MediaProbe>(probed.result()));
                promise->finish();
            } catch (const ProbeError& e) {
                // A screen that has gone away shows nothing more.
                if (hadScreen && !guard) {
                    promise->addResult(std::optional<MediaProbe>());
                    promise->finish();
                    return;
                }
                foundation::showMessageDialog(guard, QStringLiteral("Файл не разобран"), e.message())
                    .then(QCoreApplication::instance(), [promise](QFuture<void>) {
                        promise->addResult(std::optional<MediaProbe>());
                        promise->finish();
                    });
            } catch (...) {
                // Other failures reach the caller as an exception and not as an empty result.
                promise->setException(std::current_exception());
                promise->finish();
            }
        });
    return promise->future();
}

} // namespace vantrel::media
