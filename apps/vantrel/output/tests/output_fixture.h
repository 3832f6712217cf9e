#pragma once

#include "output/clips_panel_host.h"
#include "output/output_controller.h"
#include "mp4_bytes.h"
#include "project/clip.h"
#include "project/project.h"
#include "project/video_fingerprint.h"
#include "test_event_loop.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace vantrel::output::testing {

// Numbers must not take the decimal comma of the user's locale.
inline void useRussianLocale()
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

inline QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

inline QString writeScript(const QString& path, const QString& body)
{
    writeFile(path, ("#!/bin/sh\n" + body + "\n").toUtf8());
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

template <typename T>
T await(QFuture<T> future, int timeoutMs = 60000)
{
    return vantrel::testing::awaitResult(future, timeoutMs);
}

// Behaviour is chosen by the clip title: "fail-blank", "fail-code", "no-output", "slow", "big", "no-trailer"
// (what ffmpeg leaves on a full disk, exit code 0 all the same); anything
// else writes the output (the boxes of an hour's clip with video and sound, then "clip <title>"),
// held back while the file "<log>.hold" exists. Every run logs its start and end with nanoseconds.
inline QString fakeFfmpegBody(const QString& log, const QString& head)
{
    return QStringLiteral(R"(log='%1'
head='%2'
for a; do out=$a; done
title=""
for a; do case "$a" in title=*) title="${a#title=}";; esac; done
echo "start $(date +%s%N) $title" >> "$log"
case "$title" in
  *fail-blank*) echo "первая строка" >&2; echo "Conversion failed!" >&2; printf '   \n' >&2; exit 3;;
  *fail-code*) exit 7;;
  *no-output*) exit 0;;
  *no-trailer*) head -c 61440 /dev/zero > "$out"; echo "Error writing trailer of $out: No space left on device" >&2; exit 0;;
  *slow*) printf x > "$out"; echo $$ > "$log.pid"; exec sleep 20;;
  *big*) { cat "$head"; printf clip; head -c 4369062 /dev/zero; } > "$out"; exit 0;;
esac
while [ -e "$log.hold" ]; do sleep 0.01; done
{ cat "$head"; printf 'clip %s' "$title"; } > "$out"
echo "end $(date +%s%N) $title" >> "$log"
exit 0)")
        .arg(log, head);
}

// The fake ffmpeg and ffprobe in <folder>/ffmpeg and <folder>/ffprobe, with the H.264 encoder libx264.
// The clips it writes need no ffprobe; every run of it is logged in "<log>.probe" and fails.
inline media::MediaTools fakeTools(const QString& folder, const QString& log)
{
    const QString head = writeFile(QDir(folder).filePath(QStringLiteral("clip-head")),
                                   mp4Type() + mp4Movie({{"vide", 90000, 3600000}, {"soun", 168750, 3600000}}, 3600000)
                                       + bigEndian(0, 4) + "mdat");
    media::MediaTools tools;
    tools.ffmpeg = writeScript(QDir(folder).filePath(QStringLiteral("ffmpeg")), fakeFfmpegBody(log, head));
    tools.ffprobe = writeScript(QDir(folder).filePath(QStringLiteral("ffprobe")),
                                QStringLiteral("echo \"$@\" >> '%1.probe'; exit 1").arg(log));
    tools.encoders = {QStringLiteral("libx264")};
    return tools;
}

// The runs of the fake ffmpeg that its log holds; none before the first.
inline int ffmpegStarts(const QString& log)
{
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("start ")) : 0;
}

// Writes over the file in place, as cp does, and moves its time on so that it differs from the
// time recorded when the file was first written.
inline void overwriteInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    file.write(bytes);
    file.flush();
    ASSERT_TRUE(file.setFileTime(QFileInfo(path).lastModified().addSecs(10), QFileDevice::FileModificationTime));
}

// Why a cut or a package is refused when another file lies at the path of the project's video.
inline QString videoReplacedReason(const QString& videoName)
{
    return QStringLiteral("проект сделан для «%1», но по прежнему пути теперь другой файл. Вернитесь на главный экран "
                          "и откройте проект снова: программа спросит, где видео проекта.")
        .arg(videoName);
}

// The same when nothing lies there.
inline QString videoMissingReason(const QString& videoName)
{
    return QStringLiteral("проект сделан для «%1», но по прежнему пути его нет. Вернитесь на главный экран и откройте "
                          "проект снова: программа спросит, где видео проекта.")
        .arg(videoName);
}

// The clips panel as the actions see it: shown (unless a test says otherwise), its snacks kept.
class TestHost : public QObject, public ClipsPanelHost
{
public:
    bool isShown() const override { return shown; }
    void showSnack(const QString& text) override { snacks << text; }
    QObject* lifetime() override { return this; }
    bool shown = true;
    QStringList snacks;
};

// A project in a temporary folder with one phrase per clip; the video file is whatever the test puts there.
class ProjectFixture
{
public:
    explicit ProjectFixture(const QString& videoName = QStringLiteral("lecture.mp4"))
    {
        useRussianLocale();
        m_videoPath = QDir(m_dir.path()).filePath(videoName);
        m_projectFolder = QDir(m_dir.path()).filePath(QStringLiteral("project"));
        QDir().mkpath(m_projectFolder);
        m_project = std::make_unique<project::Project>(project::VideoRef {m_videoPath}, std::nullopt);
        m_source.videoPath = m_videoPath;
    }

    // Adds a phrase and a clip made of it; returns the clip key.
    QString addClip(double start, double end, const QString& text, const QString& key = {})
    {
        const project::PhraseId id = project::PhraseId(m_project->phrases().size() + 1);
        project::PhraseList phrases = m_project->phrases();
        phrases.push_back(project::makePhrase({id, start, end, text}));
        m_project->setPhrases(phrases);
        project::ClipRecordList clips = m_project->clips();
        const QString clipKey = key.isEmpty() ? project::newClipKey() : key;
        clips.push_back(project::makeClipRecord({clipKey, {id}, std::nullopt, std::nullopt}));
        m_project->setClips(clips);
        return clipKey;
    }

    void setPhraseText(const QString& key, const QString& text)
    {
        project::PhraseList phrases;
        const project::PhraseId id = clipRecord(key)->phraseIds.front();
        for (const auto& phrase : m_project->phrases())
            phrases.push_back(phrase->id == id ? project::makePhrase(phrase->copyWith({}, {}, text)) : phrase);
        m_project->setPhrases(phrases);
    }

    void movePhrase(const QString& key, double start, double end)
    {
        project::PhraseList phrases;
        const project::PhraseId id = clipRecord(key)->phraseIds.front();
        for (const auto& phrase : m_project->phrases())
            phrases.push_back(phrase->id == id ? project::makePhrase(phrase->copyWith(start, end)) : phrase);
        m_project->setPhrases(phrases);
    }

    project::ClipRecordPtr clipRecord(const QString& key) const
    {
        for (const auto& record : m_project->clips())
            if (record->key == key)
                return record;
        return nullptr;
    }

    project::Clip clip(const QString& key) const
    {
        for (const auto& c : project::deriveClips(*m_project))
            if (c.record->key == key)
                return c;
        ADD_FAILURE() << "no clip " << key.toStdString();
        return {};
    }

    std::unique_ptr<OutputController> makeController()
    {
        // A project made here by hand stands for one opened with its video as the video is now.
        if (m_project->video().print.isEmpty() && QFileInfo(m_project->video().path).isFile())
            recordVideo();
        OutputEditor editor {[this]() -> project::Project& { return *m_project; },
                             [this] { return project::deriveClips(*m_project); }};
        return std::make_unique<OutputController>(
            editor, [this] { ++m_saves; }, [this] { return m_source; }, m_projectFolder, m_scheduler);
    }

    QString path(const QString& relative) const { return QDir(m_dir.path()).filePath(relative); }
    QString clipPath(const QString& fileName) const
    {
        return QDir(m_projectFolder).filePath(QStringLiteral("clips/") + fileName);
    }
    QStringList clipFiles() const
    {
        return QDir(QDir(m_projectFolder).filePath(QStringLiteral("clips"))).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir m_dir;
    QString m_videoPath;
    QString m_projectFolder;
    std::unique_ptr<project::Project> m_project;
    CutSource m_source {};
    int m_saves = 0;
    std::shared_ptr<project::Scheduler> m_scheduler = project::Scheduler::system();

    // The project's video record made from its file, as opening a video makes it.
    void recordVideo()
    {
        m_project->setVideo(vantrel::testing::awaitResult(project::makeVideoRef(m_project->video().path)));
    }

    void setSource(CutSource source) { m_source = std::move(source); }
    void useVideo(const QString& path)
    {
        m_videoPath = path;
        m_project->setVideo(project::VideoRef {path});
        m_source.videoPath = path;
    }
};

} // namespace vantrel::output::testing
