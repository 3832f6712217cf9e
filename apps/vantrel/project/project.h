#pragma once

#include "project/audio_ref.h"
#include "project/clip_record.h"
#include "project/cut_map.h"
#include "project/cut_mode.h"
#include "project/local_date_time.h"
#include "project/phrase.h"
#include "project/phrase_draft.h"
#include "project/text_source.h"
#include "project/video_ref.h"

#include <QString>

#include <optional>
#include <utility>

namespace vantrel::project {

inline constexpr double kDefaultPadBefore = 0.4;
inline constexpr double kDefaultPadAfter = 0.7;
// A pad longer than a day is longer than any video and would carry a cut past what ffmpeg's
// times and millisecond roundings hold.
inline constexpr double kLongestPad = 86400;

// A pad a clip can be cut with: a finite number from 0 to kLongestPad.
inline bool isUsablePad(double seconds)
{
    return seconds >= 0 && seconds <= kLongestPad;
}

// The fields of a project other than its video and audio, each with its default; pass the ones
// you need by name: Project(video, audio, {.padBefore = 0.3, .phrases = list}).
struct ProjectFields {
    TextSource textSource {};
    std::optional<TextSource> phrasesFrom {};
    QString factTitle {};
    QString factPrefix {};
    double padBefore = kDefaultPadBefore;
    double padAfter = kDefaultPadAfter;
    CutMode cutMode = CutMode::exact;
    PhraseList phrases {};
    ClipRecordList clips {};
    CutMap cuts {};
    std::optional<LocalDateTime> created {}; // none: the moment of construction
};

// One video's project: the one mutable object of the model, changed in place on the UI thread
// and saved by its ProjectDocument after every change. Lists taken in are the project's own
// copies; their phrases and clip records are shared immutable values.
class Project
{
public:
    Project(VideoRef video, std::optional<AudioRef> audio, ProjectFields fields = {});

    const VideoRef& video() const { return m_video; }
    void setVideo(VideoRef video) { m_video = std::move(video); }
    const std::optional<AudioRef>& audio() const { return m_audio; }
    void setAudio(std::optional<AudioRef> audio) { m_audio = audio; }
    const TextSource& textSource() const { return m_textSource; }
    void setTextSource(TextSource source) { m_textSource = std::move(source); }
    const std::optional<TextSource>& phrasesFrom() const { return m_phrasesFrom; }
    void setPhrasesFrom(std::optional<TextSource> source) { m_phrasesFrom = std::move(source); }
    const QString& factTitle() const { return m_factTitle; }
    void setFactTitle(QString title) { m_factTitle = std::move(title); }
    const QString& factPrefix() const { return m_factPrefix; }
    void setFactPrefix(QString prefix) { m_factPrefix = std::move(prefix); }
    double padBefore() const { return m_padBefore; }
    void setPadBefore(double seconds) { m_padBefore = seconds; }
    double padAfter() const { return m_padAfter; }
    void setPadAfter(double seconds) { m_padAfter = seconds; }
    CutMode cutMode() const { return m_cutMode; }
    void setCutMode(CutMode mode) { m_cutMode = mode; }
    const PhraseList& phrases() const { return m_phrases; }
    void setPhrases(PhraseList phrases) { m_phrases = std::move(phrases); }
    // Puts the list in and hands back the one it replaces.
    PhraseList exchangePhrases(PhraseList phrases) { return std::exchange(m_phrases, std::move(phrases)); }
    const ClipRecordList& clips() const { return m_clips; }
    void setClips(ClipRecordList clips) { m_clips = std::move(clips); }
    ClipRecordList exchangeClips(ClipRecordList clips) { return std::exchange(m_clips, std::move(clips)); }
    const CutMap& cuts() const { return m_cuts; }
    CutMap& cuts() { return m_cuts; }
    const LocalDateTime& created() const { return m_created; }

    // The first phrase with the id, or null.
    PhrasePtr phraseById(PhraseId id) const;

    // Sets the phrases made from the drafts, moves the clip records onto them by time and notes
    // the source as phrasesFrom (textSource stays). Returns the number of records that were lost.
    int replacePhrases(const PhraseDrafts& drafts, const TextSource& source);

    // Equal content: phrases and clip records compared by value.
    friend bool operator==(const Project& a, const Project& b);

private:
    VideoRef m_video;
    std::optional<AudioRef> m_audio {};
    TextSource m_textSource {};
    std::optional<TextSource> m_phrasesFrom {};
    QString m_factTitle {};
    QString m_factPrefix {};
    double m_padBefore = kDefaultPadBefore;
    double m_padAfter = kDefaultPadAfter;
    CutMode m_cutMode = CutMode::exact;
    PhraseList m_phrases {};
    ClipRecordList m_clips {};
    CutMap m_cuts {};
    LocalDateTime m_created {};
};

} // namespace vantrel::project
