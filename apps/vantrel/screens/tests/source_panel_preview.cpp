// Shows the source panel with its text source panel in one state, for a look under a real
// display (not a test): subtitles, extract, speech, running, nomodel.
#include "screens/source/source_panel.h"
#include "screens/source/text_source_panel.h"

#include "media/player/player_session.h"
#include "media/testing/fake_player.h"
#include "media/testing/manual_player_clock.h"
#include "project/editor_controller.h"
#include "project/opened_project.h"
#include "project/project_document.h"
#include "project/replace_phrases.h"
#include "sources/testing/fake_recognizer_launcher.h"
#include "sources/transcription_runner.h"
#include "sources/words_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

using namespace vantrel;

namespace {

// Passed to replacePhrases as the screen to redraw. It is declared before the panel and the
// callbacks capture it by reference, so a redraw can be asked for while no panel exists yet.
class Screen : public project::PhraseScreen
{
public:
    // Not owned. Null until main has built the SourcePanel, which is why redraw tests it first.
    screens::SourcePanel* panel = nullptr;
    bool isShown() const override { return true; }
    void redraw() override
    {
        if (panel)
            panel->refresh();
    }
    void showSnack(const QString&) override {}
};

// A title left out stays unset, so the track label drops that part instead of showing a blank one.
media::AudioStreamInfo audio(int index, int ordinal, const char* codec, int channels, const char* language,
                             std::optional<QString> title = {})
{
    media::AudioStreamInfo a;
    a.streamIndex = index;
    a.ordinal = ordinal;
    a.codec = QString::fromUtf8(codec);
    a.channels = channels;
    a.language = QString::fromUtf8(language);
    a.title = title;
    return a;
}

media::SubtitleStreamInfo subtitles(int ordinal, const char* codec, const char* language)
{
    media::SubtitleStreamInfo s;
    s.ordinal = ordinal;
    s.codec = QString::fromUtf8(codec);
    s.language = QString::fromUtf8(language);
    return s;
}

// Replaces whatever the file held. The owner's execute bit is added because one of the files is a
// shell script that has to be run as a program; the others get it too. The QFile closes on return,
// so the bytes are on disk before the caller goes on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // An unknown state is not refused: it falls through the branches below and shows a speech
    // source with a model present and nothing started.
    const QString state = argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("subtitles");
    // Removed with its contents when main returns. It is declared ahead of the objects that hold
    // paths into it, so it outlives them.
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Лекция о городе.mkv"));
    write(video, {});
    QDir().mkpath(dir.filePath(QStringLiteral("project")));
    const QString srt = dir.filePath(QStringLiteral("Лекция о городе.ru.srt"));
    write(srt, "1\n00:00:01,000 --> 00:00:03,000\nДобрый вечер.\n\n2\n00:00:03,500 --> 00:00:06,000\nСегодня о городе.\n");
    const QString ffmpeg = dir.filePath(QStringLiteral("ffmpeg"));
    write(ffmpeg, "#!/bin/sh\nprintf 'out_time_us=760000000\\nprogress=continue\\n' >&2\n"
                           "printf '1\\n00:12:39,000 --> 00:12:40,000\\nИ тогда мы поехали дальше, через весь город, к "
                           "реке, где нас уже ждали с самого утра и до позднего вечера\\n\\n'\nsleep 600\n");

    media::MediaProbe probe;
    probe.formatName = QStringLiteral("matroska,webm");
    probe.duration = 6310;
    // Non-zero in one state, so the start time line can be seen both present and absent.
    probe.startTime = state == QLatin1String("subtitles") ? 1.4 : 0;
    media::VideoStreamInfo v;
    v.codec = QStringLiteral("h264");
    v.width = 1920;
    v.height = 1080;
    v.fps = 25;
    probe.video = v;
    probe.audio = {audio(1, 1, "aac", 2, "rus"), audio(2, 2, "ac3", 6, "eng", QStringLiteral("Оригинал"))};
    // One text track and one picture track, because the panel lists the two kinds differently.
    probe.subtitles = {subtitles(1, "subrip", "rus"), subtitles(2, "hdmv_pgs_subtitle", "eng")};

    project::TextSource source;
    if (state == QLatin1String("subtitles"))
        source = {.kind = project::TextSourceKind::subtitleFile, .path = srt};
    else if (state == QLatin1String("extract"))
        source = {.kind = project::TextSourceKind::subtitleTrack, .ordinal = 1};
    else
        source = {.kind = project::TextSourceKind::speech};

    project::OpenedProject opened;
    // The save function calls done at once and writes nothing, so edits made while looking never
    // reach the disk.
    opened.document = std::make_shared<project::ProjectDocument>(
        std::make_unique<project::Project>(project::VideoRef{video, 0, {}, QStringLiteral("p")}, project::AudioRef{1, 1},
                                           project::ProjectFields{.textSource = source, .factPrefix = QStringLiteral("Петров, 1998.")}),
        dir.filePath(QStringLiteral("project/Лекция о городе.vantrel")), project::Scheduler::system(),
        [](QObject*, const QString&, std::string, std::function<void(QString)> done) { done(QString()); });
    opened.probe = probe;
    opened.sidecars = {{srt, QStringLiteral("ru")}};
    project::EditorController editor(opened.document->project(), [] {});
    media::PlayerSession player(std::make_unique<media::testing::FakePlayer>(),
                                std::make_shared<media::testing::ManualPlayerClock>());
    // Shared with the runner. main keeps its own pointer so that it can script the run later
    // through onStart.
    auto launcher = std::make_shared<sources::testing::FakeRecognizerLauncher>();
    sources::TranscriptionRunner runner(project::WordsLocation::of(opened.document->projectFolder(), video), probe.duration,
                                        launcher);
    // Leaves a recognition that stopped part way: a header, then one window from 280 to 300 s of
    // the 6310. It is written before the text panel is built, so the panel finds it from the
    // start.
    if (state == QLatin1String("speech")) {
        sources::writePartialHeader(runner.location(), sources::WordsHeader{});
        sources::appendPartialWindow(runner.location(), {{299, 299.5, " слово"}}, 280, 300);
    }

    Screen screen;
    screens::TextSourcePanelEnv env;
    const bool withModel = state != QLatin1String("nomodel");
    // ffmpeg is captured by value and dir below by reference; dir lives until main ends, after the
    // panel has gone.
    env.tools = [ffmpeg] {
        media::MediaTools tools;
        tools.ffmpeg = ffmpeg;
        return std::optional(tools);
    };
    env.findModel = [withModel, &dir] {
        return withModel ? std::optional(media::SpeechModelPaths{dir.path(), "e", "d", "j", "t"}) : std::nullopt;
    };
    // The callbacks reach editor, opened and screen by reference, so those must stay declared
    // above the panels. New phrases go through replacePhrases, which gets the screen along with
    // the editor and document.
    auto* text = new screens::TextSourcePanel(
        opened, runner, player, editor,
        [&](const project::PhraseDrafts& drafts, const project::TextSource& from) {
            project::replacePhrases({editor, *opened.document, screen}, drafts, from);
        },
        [&] { screen.redraw(); }, env);
    screens::SourcePanel panel(opened.document->project(), probe, opened.sidecars, [](int) {}, [&] { screen.redraw(); }, text);
    // From here a settings change travels from the panel's callback through screen.redraw back to
    // panel.refresh. Before this assignment a redraw does nothing.
    screen.panel = &panel;
    panel.resize(440, 980);
    panel.setWindowTitle(QStringLiteral("Источник"));
    panel.show();

    // Called directly, after show, while the two other actions below wait for the event loop.
    if (state == QLatin1String("subtitles") || state == QLatin1String("extract"))
        text->takeSubtitles();
    // The timer can fire only once exec is running, so the click lands on a panel that is already
    // on screen.
    if (state == QLatin1String("speech"))
        QTimer::singleShot(100, &app, [text] { text->findChild<QPushButton*>(QStringLiteral("details"))->click(); });
    if (state == QLatin1String("running")) {
        // Set before startRecognition is called, so the fake run has its script when it starts. It
        // reports ready and one window with a single word and no ending, which leaves the run in
        // progress.
        launcher->onStart = [](sources::testing::FakeRecognizerRun& run) {
            run.ready();
            run.window(0, 1820, {{1.0, 1.5, " раз"}});
        };
        QTimer::singleShot(100, &app, [text] { text->startRecognition(); });
    }
    return app.exec();
}
