#pragma once

#include "media/setup/component_install.h"
#include "media/setup/downloader.h"
#include "media/setup/setup_component.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vantrel::media {

// What a component card's flows take from outside; the setup page fills it, tests hand in fakes.
struct ComponentCardEnv {
    QString downloadsDir;
    QString userDir;
    std::function<QFuture<DownloadClient>()> client; // the TLS trust and timeouts of a download; none: defaults
    // The file dialog with the title; done gets none when the user cancels.
    std::function<void(const QString& title, std::function<void(std::optional<QString>)> done)> pickFile;
    // Lets the user point to a folder; the message for the card, or none.
    std::function<QFuture<std::optional<QString>>()> folderAction;
    // Refreshes the setup page after an installation or a folder choice; may run after the page is gone.
    std::function<QFuture<void>()> onChanged;
    UnpackLimits limits;
    SpeechModelCheck checkModel; // the recogniser's check of a model nobody vouches for
};

// The application's own wiring of a card (downloads folder, user folder, loadCaRoots, the file
// dialog); folderAction and onChanged are left to the page.
ComponentCardEnv appComponentCardEnv();

// The state of one component card: its running download, whether an installation runs, and the
// last failure or hint. The flows it starts outlive it: a download is cancelled when the card is
// disposed, an installation goes on to its end; neither touches the card once it is gone.
class ComponentCardState : public QObject
{
    Q_OBJECT
public:
    ComponentCardState(SetupComponent component, ComponentCardEnv env, QObject* parent = nullptr);
    ~ComponentCardState() override;

    const SetupComponent& component() const { return m_component; }
    // The running download, or null.
    Downloader* downloader() const { return m_downloader.get(); }
    bool installing() const { return m_installing; }
    const std::optional<QString>& message() const { return m_message; }
    // One flow at a time: from the press of a button until its flow has ended, a download that
    // still waits for the TLS trust and an open file or folder choice included.
    bool busy() const { return m_downloader || m_installing || m_starting || m_choosing; }

    // The card's buttons; each does nothing while the card is busy (cancel excepted). A component
    // that is not verifiable is never downloaded, one from the system's packages never installed.
    void download();
    void cancelDownload();
    void installFromFile();
    void chooseFolder();

    // The card goes away: a running download is cancelled and no flow updates it any more.
    void dispose();
    bool disposed() const { return m_disposed; }

signals:
    void changed();
    void progressChanged(qint64 bytes);

private:
    void startDownload(DownloadClient client);
    void setDownloader(std::shared_ptr<Downloader> downloader);
    void setInstalling(bool installing);
    void setMessage(std::optional<QString> message);
    void setChoosing(bool choosing);
    static void installComponent(QPointer<ComponentCardState> card, const SetupComponent& component,
                                 const ComponentCardEnv& env, const QString& archive, bool deleteArchive);
    static ComponentCardState* shown(const QPointer<ComponentCardState>& card);

    SetupComponent m_component;
    ComponentCardEnv m_env;
    std::shared_ptr<Downloader> m_downloader;
    bool m_installing = false;
    std::optional<QString> m_message;
    bool m_disposed = false;
    bool m_starting = false; // a press of "Скачать" waits for the TLS trust
    bool m_choosing = false; // the file or folder choice is open, or the folder is being tried
};

// The model card's folder action: the folder dialog "Папка модели", then setSpeechModelFolder. The
// message when the folder holds no model or the check refuses it (its reason); none when the
// model is taken or the user cancelled.
using FolderDialog = std::function<void(const QString& title, std::function<void(std::optional<QString>)> done)>;
QFuture<std::optional<QString>> pickModelFolder(FolderDialog pickFolder);

} // namespace vantrel::media
