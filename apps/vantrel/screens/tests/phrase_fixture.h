#pragma once

#include "screens/phrases/phrase_list_view.h"
#include "screens/phrases/phrase_player.h"

#include "project/editor_controller.h"
#include "project/project.h"

#include <QFuture>

#include <memory>
#include <vector>

namespace vantrel::screens::testing {

// A player that pauses at once and remembers what it was asked.
class FakePlayer : public PhrasePlayer
{
public:
    QFuture<void> pause() override
    {
        calls.push_back("pause");
        setPlaying(false);
        return QtFuture::makeReadyFuture();
    }
    void seek(double seconds) override
    {
        calls.push_back("seek");
        // Negative targets are logged as 0, so a seek to a start less the pad can be compared with
        // 0.0.
        seeks.push_back(std::max(0.0, seconds));
    }
    QFuture<void> playRange(double from, double to) override
    {
        calls.push_back("playRange");
        ranges.push_back({from, to});
        setPlaying(true);
        return QtFuture::makeReadyFuture();
    }
    QFuture<std::optional<double>> positionSeconds() override
    {
        calls.push_back("position");
        return QtFuture::makeReadyFuture(position);
    }
    bool isPlaying() const override { return m_playing; }

    void setPlaying(bool playing)
    {
        // Without a change no signal goes out: a second pause logs its call but emits nothing.
        if (playing == m_playing)
            return;
        m_playing = playing;
        emit playingChanged(playing);
    }
    // Takes seconds and emits microseconds, so at(1.5) sends 1500000. The answer of
    // positionSeconds stays as it was.
    void at(double seconds) { emit positionChanged(qint64(seconds * 1'000'000)); }

    std::vector<std::string> calls;
    std::vector<double> seeks;
    std::vector<std::pair<double, double>> ranges;
    std::optional<double> position; // what positionSeconds answers

private:
    bool m_playing = false;
};

struct Row {
    project::PhraseId id;
    double start;
    double end;
    QString text;
};

inline project::PhraseList phrases(const std::vector<Row>& rows)
{
    project::PhraseList list;
    for (const Row& r : rows)
        list.push_back(project::makePhrase({r.id, r.start, r.end, r.text, std::nullopt}));
    return list;
}

// n phrases of one second with half a second between them.
inline project::PhraseList evenPhrases(int n, const QString& text = QStringLiteral("фраза"))
{
    // Ids start at 1 and list indexes at 0: phrase 2 has index 1 and runs from 1.7 to 2.7.
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back({i, 1.5 * (i - 1) + 0.2, 1.5 * (i - 1) + 1.2, text + u' ' + QString::number(i)});
    return phrases(rows);
}

struct ProjectUnderEdit {
    explicit ProjectUnderEdit(project::PhraseList list, std::vector<std::vector<project::PhraseId>> clips = {})
    {
        project::ClipRecordList records;
        for (auto& ids : clips)
            records.push_back(project::makeClipRecord({project::newClipKey(), ids, std::nullopt, std::nullopt}));
        project::VideoRef video{QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")};
        project = std::make_unique<project::Project>(video, std::nullopt,
            project::ProjectFields{.phrases = std::move(list), .clips = std::move(records)});
        // The callback holds this, so the object must not move while the editor lives. The editor
        // is declared after the project it works on and is therefore destroyed first.
        editor = std::make_unique<project::EditorController>(*project, [this] { ++saves; });
    }

    std::unique_ptr<project::Project> project;
    std::unique_ptr<project::EditorController> editor;
    int saves = 0;
};

} // namespace vantrel::screens::testing
