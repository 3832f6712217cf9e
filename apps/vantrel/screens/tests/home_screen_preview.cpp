// Shows the home screen with a few recent projects and a found ffmpeg, for a look under a real
// display (not a test). Everything lives in a temporary folder.
#include "screens/home_screen.h"

#include "foundation/device_prefs.h"
#include "foundation/device_prefs_store.h"
#include "foundation/navigator.h"
#include "foundation/preferences.h"
#include "media/tools/tools_notifier.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>

using namespace vantrel;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QDir root(temp.path());
    // Installed before anything is saved, so that the work folder and the recent list go to the
    // temporary folder.
    foundation::Preferences::installStore(
        std::make_shared<foundation::DevicePrefsStore>(root.filePath(QStringLiteral("device-prefs.json"))));
    (void)foundation::saveWorkRoot(root.filePath(QStringLiteral("Вантрел")));
    // The second folder has a number that its file name lacks, so the two differ in that entry.
    for (const char* name : {"Интервью с архитектором/Интервью с архитектором.vantrel",
                             "Лекция о городе (2)/Лекция о городе.vantrel", "Репортаж с рынка/Репортаж с рынка.vantrel"}) {
        const QString file = root.filePath(QStringLiteral("Вантрел/") + QString::fromUtf8(name));
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        (void)out.open(QIODevice::WriteOnly);
        // The file is created first because the screen passes over recent projects whose file is
        // missing. The newest entry is listed first, so the last name here ends up on top.
        foundation::addRecentProject(file);
    }
    media::MediaTools tools;
    tools.version = QStringLiteral("ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers");
    tools.encoders = {QStringLiteral("libx264"), QStringLiteral("h264_vaapi")};
    // Stored before the screen exists, so it starts with a finished search. The findTools callback
    // below can then be empty: a screen that finds an ended search does not start another.
    media::toolsNotifier().store(media::toolsNotifier().beginSearch(), tools);

    QMainWindow window;
    screens::HomeEnv env;
    env.findTools = [] {};
    window.setCentralWidget(new foundation::PageStack(new screens::HomeScreen(std::move(env))));
    window.resize(1100, 720);
    window.setWindowTitle(QStringLiteral("ВЕСК.Вантрел"));
    window.show();
    return app.exec();
}
