// Shows the phrase panel over a project with clips, some cut, one changed since its cut and
// some never cut, for a look under a real display (not a test). "--clips" opens the clips tab,
// "--keys" the keys help.
// Everything lives in a temporary folder; a small script stands in for ffmpeg.
#include "phrase_fixture.h"

#include "screens/phrases/phrase_panel.h"

#include "media/tools/tools_notifier.h"
#include "output/output_controller.h"
#include "project/clip.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vantrel;
using namespace vantrel::screens::testing;

namespace {

QString writeExecutable(const QString& path, const QByteArray& body)
{
    QFile file(path);
    (void)file.open(QIODevice::WriteOnly);
    file.write(body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool clipsTab = app.arguments().contains(QStringLiteral("--clips"));
    QTemporaryDir temp;
    const QDir root(temp.path());
    QDir().mkpath(root.filePath(QStringLiteral("project")));
    const QString video = root.filePath(QStringLiteral("Лекция о городе.mp4"));
    writeExecutable(video, "video");

    media::MediaTools tools;
    tools.ffmpeg = writeExecutable(root.filePath(QStringLiteral("ffmpeg")), "#!/bin/sh\nfor a; do out=$a; done\nprintf clip > \"$out\"\n");
    tools.ffprobe = root.filePath(QStringLiteral("ffprobe"));
    tools.version = QStringLiteral("ffmpeg version 5.1.6");
    tools.encoders = {QStringLiteral("libx264")};
    media::toolsNotifier().store(media::toolsNotifier().beginSearch(), tools);

    const QStringList texts = {QStringLiteral("Добрый вечер, сегодня мы поговорим о том, как устроен город."),
        QStringLiteral("Ёлка стояла на площади с самого утра."), QStringLiteral("Это важно."),
        QStringLiteral("Когда мы приехали, рынок уже закрывался, и продавцы складывали товар в большие ящики."),
        QStringLiteral("Да."), QStringLiteral("Посмотрите на карту: дорога идёт через лес и выходит к реке.")};
    std::vector<Row> rows;
    for (int i = 1; i <= 60; ++i)
        rows.push_back({i, 2.5 * (i - 1) + 0.3, 2.5 * (i - 1) + 2.4, texts[(i * 5) % texts.size()]});
    ProjectUnderEdit doc(phrases(rows), {{2}, {4, 5, 6}, {8}, {10, 11}});
    doc.project->setVideo(project::VideoRef{video});

    FakePlayer player;
    output::CutSource source;
    source.videoPath = video;
    output::OutputController output(output::OutputEditor::of(*doc.editor), [] {}, [source] { return source; },
        root.filePath(QStringLiteral("project")));
    screens::PhrasePanel panel({doc.editor.get(), &player, nullptr, &output, 0.04, [] {}});
    panel.resize(900, 640);
    panel.setWindowTitle(QStringLiteral("Фразы и клипы"));

    // Cut the first four clips, then change one and add two that were never cut.
    output.cutClips(tools).then(&panel, [&](bool) {
        doc.editor->moveEdge(8, project::Edge::end, 20.3);
        doc.editor->setMark({14, 15}, project::Mark::join);
        doc.editor->setMark({16}, project::Mark::end);
        doc.editor->setMark({20}, project::Mark::single);
        doc.editor->setClipPads(doc.project->clips().back()->key, 0.2, 1.0);
        if (clipsTab) {
            panel.onTabChanged(true);
            doc.editor->selectClip(*doc.project->clips()[1]);
        } else {
            doc.editor->selectOnly(5);
            doc.editor->selectRangeTo(6, {4, 5, 6});
        }
        panel.show();
        if (app.arguments().contains(QStringLiteral("--keys")))
            panel.showKeysHelp();
    });
    return app.exec();
}
