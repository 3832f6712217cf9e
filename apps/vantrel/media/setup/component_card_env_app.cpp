// A component card as the application runs it: its folders, the download trust and the file dialog.
#include "media/setup/component_card_state.h"

#include "foundation/app_root.h"
#include "foundation/file_picker.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

namespace vantrel::media {

// folderAction and onChanged are not assigned here. While folderAction is empty, chooseFolder
// returns without doing anything, so a caller that wants it has to set it.
ComponentCardEnv appComponentCardEnv()
{
    ComponentCardEnv env;
    env.downloadsDir = downloadsDir();
    env.userDir = foundation::AppRoot::userDir();
    env.checkModel = speechModelCheck();
    // Called for each download. If loading the roots fails, the exception passes through then, and
    // the download goes on with a default client.
    env.client = [] {
        return loadCaRoots().then([](const QSslConfiguration& tls) {
            DownloadClient client;
            client.tls = tls;
            return client;
        });
    };
    env.pickFile = [](const QString& title, std::function<void(std::optional<QString>)> done) {
        QFileDialog* dialog = foundation::newFilePicker(QApplication::activeWindow(), title);
        dialog->setFileMode(QFileDialog::ExistingFile);
        // finished comes after a choice as well as after a cancel. The flag, shared by both
        // handlers and set first on a choice, keeps done to one call.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
            *answered = true;
            done(file);
        });
        QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
            if (!*answered)
                done(std::nullopt);
        });
        dialog->open();
    };
    return env;
}

} // namespace vantrel::media
