/*
 * Drives the download, installation and folder choice behind one component card. A download passes
 * from download through startDownload to installComponent; a picked file passes from
 * installFromFile through a check to the same installComponent. Steps that follow a wait run on
 * the application object's thread and reach the card through shown, so work under way can end
 * without it. Each path has to clear the mark it set (m_starting, m_choosing, m_installing or the
 * downloader) and emit changed, or the card goes on showing work that has ended.
 */
#include "media/setup/component_card_state.h"

#include "diagnostics/log.h"
#include "foundation/app_root.h"
#include "foundation/file_error_reason_qt.h"
#include "media/setup/component_install.h"
#include "media/setup/speech_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

namespace vantrel::media {

namespace {

using diagnostics::LogData;

const QString kFetch = QStringLiteral("setup.fetch");
const QString kInstall = QStringLiteral("setup.install");

// The context of the continuations: they run on the application object's thread and are not tied
// to the card's life, so logging and installation go on after it is gone.
QObject* uiContext() { return QCoreApplication::instance(); }

// Rethrows the exception being handled to sort it by type, so it may be called only inside a catch
// block; with no active exception, a bare throw ends the program.
QString failureText()
{
    try {
        throw;
    } catch (const SetupError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return foundation::exceptionText(e);
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

// What a library or the system said about the failure, which only the log keeps.
QString failureDetail()
{
    try {
        throw;
    } catch (const SetupError& e) {
        return e.detail();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

struct Failure {
    QString text;
    // Empty when there is nothing to add; the log record then has no "detail" entry.
    QString detail;
};

// Both calls look at the same active exception, so this too belongs inside a catch block. The
// result is a plain value that can outlive the handler.
Failure currentFailure() { return {failureText(), failureDetail()}; }

// The stand-in for the size and digest check in a build that has neither: only a missing file is
// refused here; what the archive holds decides at installation. The log keeps what was installed.
QFuture<std::optional<QString>> noteUnverified(const SetupComponent& component, const QString& path)
{
    if (std::optional<QString> problem = noArchiveFileThere(path))
        return QtFuture::makeReadyFuture(std::move(problem));
    // Size and id are taken before the hashing starts, since the component reference may not last
    // until the continuation runs.
    const qint64 size = QFileInfo(path).size();
    const QString id = component.id;
    // An empty optional means no objection, the same form of answer that verifyComponentFile gives
    // to installFromFile. A failed hashing is not caught here and reaches the caller's
    // continuation as an exception.
    return hashFileInBackground(path, largestArchive(component.kind)).then(uiContext(), [id, size](const QString& digest) {
        // Two halves of 32 hex digits, which the log keeps as identifiers; in one piece a run of ten
        // decimal digits inside it would be masked like a telephone number. A colon, unlike a space,
        // is no part of a telephone number, so digits meeting at the join are kept too.
        diagnostics::logWarn(QStringLiteral("setup.verify"),
                             QStringLiteral("Архив не сверен: в сборке нет его размера и контрольной суммы"),
                             LogData{{"id", id}, {"size", size}, {"digest", digest.left(32) + QLatin1Char(':') + digest.mid(32)}});
        return std::optional<QString>();
    });
}

// Deleted through the event loop, so that a continuation holding the last reference never deletes
// the object inside one of its own calls.
std::shared_ptr<Downloader> makeDownloader(const SetupComponent& component, const ComponentCardEnv& env,
                                           DownloadClient client)
{
    return std::shared_ptr<Downloader>(new Downloader(component, env.downloadsDir, std::move(client)),
                                       [](Downloader* d) { d->deleteLater(); });
}

} // namespace

ComponentCardState::ComponentCardState(SetupComponent component, ComponentCardEnv env, QObject* parent)
    : QObject(parent), m_component(std::move(component)), m_env(std::move(env))
{
}

// Covers a state that is destroyed on its own, without a card that disposed of it before.
ComponentCardState::~ComponentCardState() { dispose(); }

// The QPointer alone is not enough: between dispose and the deletion of the object it is still
// set. The raw pointer is meant for use at once; after another wait, ask again.
ComponentCardState* ComponentCardState::shown(const QPointer<ComponentCardState>& card)
{
    return card && !card->m_disposed ? card.data() : nullptr;
}

void ComponentCardState::dispose()
{
    if (m_disposed)
        return;
    // Set before the cancel, so that whatever reacts to it during the call already finds the card
    // disposed.
    m_disposed = true;
    if (m_downloader)
        m_downloader->cancel();
}

// Null means that no download runs. The old downloader is disconnected because the continuation in
// startDownload may still hold it, and its late progress would otherwise move the bar.
void ComponentCardState::setDownloader(std::shared_ptr<Downloader> downloader)
{
    if (m_downloader)
        disconnect(m_downloader.get(), nullptr, this, nullptr);
    m_downloader = std::move(downloader);
    if (m_downloader)
        connect(m_downloader.get(), &Downloader::progressChanged, this, &ComponentCardState::progressChanged);
    emit changed();
}

void ComponentCardState::setInstalling(bool installing)
{
    m_installing = installing;
    emit changed();
}

void ComponentCardState::setChoosing(bool choosing)
{
    m_choosing = choosing;
    emit changed();
}

void ComponentCardState::setMessage(std::optional<QString> message)
{
    m_message = std::move(message);
    emit changed();
}

// Only asks for the end. The downloader stays on the card until its future finishes and the
// continuation in startDownload drops it.
void ComponentCardState::cancelDownload()
{
    if (m_downloader)
        m_downloader->cancel();
}

void ComponentCardState::download()
{
    // A call that does not fit the current state is ignored without a message.
    if (busy() || m_disposed || !m_component.verifiable() || !m_component.offersArchive())
        return;
    // Marks the time between the click and the existence of a downloader, while the client may
    // still be loading.
    m_starting = true;
    emit changed();
    // Without a factory, a default client comes as a finished future, so that both cases go on
    // through the same continuation.
    QFuture<DownloadClient> client = m_env.client ? m_env.client() : QtFuture::makeReadyFuture(DownloadClient{});
    QPointer<ComponentCardState> card(this);
    // Taking the future and not its value makes the continuation run after a failure too, so
    // m_starting is cleared either way.
    client.then(uiContext(), [card](QFuture<DownloadClient> made) {
        auto* c = shown(card);
        if (!c)
            return;
        c->m_starting = false; // the download's own state follows at once
        DownloadClient trust;
        try {
            trust = made.result();
        } catch (...) {
            // The system's own trust still serves.
        }
        c->startDownload(std::move(trust));
    });
}

void ComponentCardState::startDownload(DownloadClient client)
{
    // The continuation below holds this shared pointer as well, so the downloader outlives its
    // removal from the card and can still be asked for its progress.
    auto downloader = makeDownloader(m_component, m_env, std::move(client));
    // Cleared before setDownloader, whose changed signal then shows the new download and the
    // missing message in one redraw.
    m_message.reset();
    setDownloader(downloader);

    QElapsedTimer stopwatch;
    stopwatch.start();
    // Looked at before run starts, so that the number is what an earlier attempt left behind.
    const QFileInfo part(downloader->partFile());
    const qint64 resumeFrom = part.exists() ? part.size() : 0;
    const QString id = m_component.id;
    diagnostics::logInfo(kFetch, QStringLiteral("Скачивание начато"), LogData{{"id", id}, {"resume_from", resumeFrom}});

    QPointer<ComponentCardState> card(this);
    // Copies for the continuation: if the card closes just as the download completes, the archive
    // is still installed without it.
    const SetupComponent component = m_component;
    const ComponentCardEnv env = m_env;
    downloader->run().then(uiContext(), [card, downloader, stopwatch, component, env](QFuture<QString> done) {
        const QString id = component.id;
        // Takes the downloader off the card in each outcome, before a message is set or the
        // installation starts. Does nothing once the card is gone.
        const auto drop = [&] {
            if (auto* c = shown(card))
                c->setDownloader(nullptr);
        };
        try {
            const QString archive = done.result();
            diagnostics::logInfo(kFetch, QStringLiteral("Скачано и сверено"),
                                 LogData{{"id", id}, {"ms", stopwatch.elapsed()}});
            drop();
            // true lets installComponent delete the archive after unpacking, as the download
            // itself put it there.
            installComponent(card, component, env, archive, true);
        } catch (const DownloadCancelled&) {
            // A cancel is the user's own wish, so it is logged as information and leaves no
            // message on the card.
            diagnostics::logInfo(kFetch, QStringLiteral("Скачивание отменено"),
                                 LogData{{"id", id}, {"bytes", downloader->progress()}});
            drop();
        } catch (const SetupError& e) {
            // A SetupError carries a message fit to show as it stands and is logged as a warning;
            // other exceptions below are logged as errors and shown with a lead-in and advice.
            LogData data{{"id", id}, {"error", e.message()}};
            if (!e.detail().isEmpty())
                data["detail"] = e.detail();
            diagnostics::logWarn(kFetch, QStringLiteral("Скачать не вышло"), data);
            drop();
            if (auto* c = shown(card))
                c->setMessage(e.message());
        } catch (...) {
            const QString text = failureText();
            diagnostics::logError(kFetch, QStringLiteral("Скачать не вышло"),
                                  diagnostics::ErrorInfo::fromCurrentException(), QString(), LogData{{"id", id}});
            drop();
            if (auto* c = shown(card))
                c->setMessage(QStringLiteral("Скачать не вышло: ") + text
                              + QStringLiteral(". Скачанное сохранено. Можно скачать файл по ссылке в браузере и "
                                               "поставить из файла."));
        }
    });
}

// Gets what it needs as arguments and works without a card: unpacking, deleting the archive,
// setting the model folder and calling onChanged go on when the card has gone. Only the flag and
// the message need it.
void ComponentCardState::installComponent(QPointer<ComponentCardState> card, const SetupComponent& component,
                                          const ComponentCardEnv& env, const QString& archive, bool deleteArchive)
{
    if (auto* c = shown(card))
        c->setInstalling(true);
    const QString id = component.id;
    // The common last step for success and failure. The message is written straight to the member,
    // so that the changed signal of setInstalling shows it together with the end of the work.
    const auto finish = [card, id](std::optional<Failure> failure) {
        if (failure) {
            LogData data{{"id", id}, {"error", failure->text}};
            if (!failure->detail.isEmpty())
                data["detail"] = failure->detail;
            diagnostics::logError(kInstall, QStringLiteral("Поставить не вышло"), data);
        }
        if (auto* c = shown(card)) {
            if (failure)
                c->m_message = QStringLiteral("Поставить не вышло: ") + failure->text;
            c->setInstalling(false);
        }
    };
    runUnpackInBackground(component, archive, env.userDir, env.limits, env.checkModel)
        .then(uiContext(), [component, env, archive, deleteArchive, finish](QFuture<QString> unpacked) {
            try {
                const QString folder = unpacked.result();
                diagnostics::logInfo(kInstall, QStringLiteral("Поставлено"), LogData{{"id", component.id}});
                if (deleteArchive)
                    QFile::remove(archive);
                // Done before onChanged, so that whatever it refreshes already finds the new model
                // folder.
                if (component.kind == FetchKind::modelTarBz2)
                    setSpeechModelFolder(folder);
                if (!env.onChanged)
                    return finish(std::nullopt);
                // The card stays in its installing state until the refresh has ended, and a failed
                // refresh is reported like a failed installation.
                env.onChanged().then(uiContext(), [finish](QFuture<void> refreshed) {
                    try {
                        // The future has already finished, so this does not block; it is called to
                        // rethrow an exception the refresh may have stored.
                        refreshed.waitForFinished();
                        finish(std::nullopt);
                    } catch (...) {
                        finish(currentFailure());
                    }
                });
            } catch (...) {
                finish(currentFailure());
            }
        });
}

void ComponentCardState::installFromFile()
{
    if (busy() || m_disposed || !m_env.pickFile || !m_component.offersArchive())
        return;
    QPointer<ComponentCardState> card(this);
    const SetupComponent component = m_component;
    const ComponentCardEnv env = m_env;
    // Set before the picker is called, because the callback clears the flag and may come at any
    // time from then on.
    setChoosing(true);
    m_env.pickFile(QStringLiteral("Файл ") + component.fileName, [card, component, env](std::optional<QString> path) {
        auto* c = shown(card);
        if (!c)
            return;
        // The card stayed busy while the dialog was open, so nothing else has started meanwhile.
        c->m_choosing = false;
        // No path means the dialog was closed without a choice: the card becomes usable again and
        // keeps its earlier message.
        if (!path) {
            emit c->changed();
            return;
        }
        c->m_message.reset();
        // The installing state begins with the check, so the card does not look idle between
        // dialog and unpacking. The signal from this call also makes the cleared m_choosing
        // visible.
        c->setInstalling(true);
        const QString id = component.id;
        // Both branches answer alike: empty for a file that may be installed, otherwise the reason
        // against it.
        QFuture<std::optional<QString>> check =
            component.verifiable() ? verifyComponentFile(component, *path) : noteUnverified(component, *path);
        check
            .then(uiContext(), [card, component, env, path, id](QFuture<std::optional<QString>> checked) {
                std::optional<QString> reason;
                try {
                    reason = checked.result();
                } catch (...) {
                    // The file could not even be read: end the busy state and say why.
                    const QString text = failureText();
                    diagnostics::logWarn(kInstall, QStringLiteral("Файл для установки не проверен"),
                                         LogData{{"id", id}, {"error", text}, {"detail", failureDetail()}});
                    if (auto* c = shown(card)) {
                        c->m_message = QStringLiteral("Поставить не вышло: ") + text;
                        c->setInstalling(false);
                    }
                    return;
                }
                // false, because this archive is the user's own file and has to stay where it is.
                if (!reason)
                    return installComponent(card, component, env, *path, false);
                diagnostics::logWarn(kInstall, QStringLiteral("Файл для установки не тот"), LogData{{"id", id}});
                if (auto* c = shown(card)) {
                    c->m_message = QStringLiteral("Этот файл не годится: ") + *reason + QStringLiteral(". Нужен ")
                        + component.fileName + QLatin1Char('.');
                    c->setInstalling(false);
                }
            });
    });
}

void ComponentCardState::chooseFolder()
{
    if (busy() || m_disposed || !m_env.folderAction)
        return;
    QPointer<ComponentCardState> card(this);
    const auto onChanged = m_env.onChanged;
    setChoosing(true);
    m_env.folderAction().then(uiContext(), [card, onChanged](QFuture<std::optional<QString>> chosen) {
        std::optional<QString> message;
        try {
            message = chosen.result();
        } catch (...) {
            // A failure becomes a message like a refusal does, so the code below ends the choosing
            // state in both cases.
            message = failureText();
        }
        // Once the card is gone, onChanged is not called either, unlike in installComponent.
        auto* c = shown(card);
        if (!c)
            return;
        c->m_choosing = false;
        // Replaces the earlier message, or clears it when there is none. Its changed signal also
        // covers the flag cleared just above.
        c->setMessage(message);
        // Started but not waited for: the choosing state is already over while the refresh runs.
        if (onChanged)
            onChanged();
    });
}

// Turns a dialog that answers by callback into a future. The callback shares the promise and keeps
// it alive until the answer comes, so pickFolder has to call it exactly once, even on a cancel;
// otherwise the future never finishes. The result is the text to show, and it is empty both for an
// accepted folder and for a cancelled dialog.
QFuture<std::optional<QString>> pickModelFolder(FolderDialog pickFolder)
{
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    pickFolder(QStringLiteral("Папка модели"), [promise](std::optional<QString> folder) {
        std::optional<QString> message;
        try {
            // A cancelled dialog does not touch the current model folder. A false answer gets the
            // list of needed files, while a SetupError brings its own reason.
            if (folder && !setSpeechModelFolder(*folder))
                message = QStringLiteral("В папке нет модели: нужны encoder…onnx, decoder…onnx, joiner…onnx и tokens.txt.");
        } catch (const SetupError& refused) {
            diagnostics::logWarn(kInstall, QStringLiteral("Модель в папке не подходит"),
                                 LogData{{"error", refused.message()}});
            message = refused.message() + QLatin1Char('.');
        }
        promise->addResult(message);
        promise->finish();
    });
    return promise->future();
}

} // namespace vantrel::media
