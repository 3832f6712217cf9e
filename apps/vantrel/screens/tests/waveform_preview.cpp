// The waveform panel over a speech-like track made with ffmpeg, with a phrase of a clip selected,
// for screenshots; prints "ready" once the peaks are in. Not run by the tests.
#include "screens/waveform/waveform_panel.h"

#include "media/peaks/peaks_cache.h"
#include "media/player/player_session.h"
#include "media/testing/fake_player.h"
#include "media/testing/manual_player_clock.h"
#include "project/editor_controller.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <cstdio>

using namespace vantrel;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QTemporaryDir temp;
    const QString track = temp.filePath(QStringLiteral("речь.mkv"));
    // Syllable-like bursts with pauses between words.
    const int made = QProcess::execute(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc='0.8*sin(2*PI*(160+40*sin(2*PI*0.3*t))*t)*pow(abs(sin(2*PI*2.1*t)),2)*gt(sin(2*PI*0.23*t)+0.35,0)"
         "*(0.4+0.6*abs(sin(2*PI*0.11*t)))':s=8000:d=60",
         "-c:a", "flac", track});
    if (made != 0)
        return 1;

    project::PhraseList phrases;
    const std::tuple<int, double, double, const char*> rows[] = {
        {1, 10.2, 11.9, "Добрый день."}, {2, 12.3, 14.6, "Сегодня мы посмотрим"}, {3, 14.9, 17.2, "как устроена волна"},
        {4, 17.8, 19.9, "и где стоят фразы."}, {5, 21.0, 23.4, "Вот и всё."}};
    for (const auto& [id, start, end, text] : rows)
        phrases.push_back(project::makePhrase({id, start, end, QString::fromUtf8(text), std::nullopt}));
    project::ClipRecordList clips{project::makeClipRecord({project::newClipKey(), {2, 3, 4}, std::nullopt, std::nullopt})};
    project::Project project(project::VideoRef{track, 1, {}, QStringLiteral("p")}, std::nullopt,
                             project::ProjectFields{.phrases = phrases, .clips = clips});
    project::EditorController editor(project, [] {});
    auto player = std::make_unique<media::testing::FakePlayer>();
    media::testing::FakePlayer* fake = player.get();
    media::PlayerSession session(std::move(player), std::make_shared<media::testing::ManualPlayerClock>());
    media::MediaTools tools;
    tools.ffmpeg = QStringLiteral("ffmpeg");
    media::PeaksCache cache(1, tools, track, temp.path());

    screens::WaveformPanel panel(editor, session, &cache, 60.0);
    panel.setWindowTitle(QStringLiteral("Волна"));
    panel.resize(1280, screens::WaveformPanel::kHeight);
    panel.move(0, 0);
    panel.show();
    editor.selectOnly(3);
    fake->reportPosition(15'600'000);

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (panel.message().isEmpty()) {
            poll.stop();
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    poll.start(100);
    return app.exec();
}
