#include "project/project.h"
#include "project/clip.h"
#include "project/clip_remap.h"
#include "project/phrases_from_words.h"

#include <QHash>

#include <algorithm>

namespace vantrel::project {

Project::Project(VideoRef video, std::optional<AudioRef> audio, ProjectFields fields)
    : m_video(std::move(video)),
      m_audio(audio),
      m_textSource(std::move(fields.textSource)),
      m_phrasesFrom(std::move(fields.phrasesFrom)),
      m_factTitle(std::move(fields.factTitle)),
      m_factPrefix(std::move(fields.factPrefix)),
      m_padBefore(fields.padBefore),
      m_padAfter(fields.padAfter),
      m_cutMode(fields.cutMode),
      m_phrases(std::move(fields.phrases)),
      m_clips(std::move(fields.clips)),
      m_cuts(std::move(fields.cuts)),
      m_created(fields.created ? *fields.created : LocalDateTime::now())
{
}

PhrasePtr Project::phraseById(PhraseId id) const
{
    for (const PhrasePtr& p : m_phrases)
        if (p->id == id)
            return p;
    return nullptr;
}

int Project::replacePhrases(const PhraseDrafts& drafts, const TextSource& source)
{
    PhraseList phrases = phrasesFromDrafts(drafts);
    RemapResult remapped = remapClipMarks(m_phrases, m_clips, phrases);
    setPhrases(std::move(phrases));
    setClips(std::move(remapped.clips));
    setPhrasesFrom(source);
    return remapped.lost;
}

namespace {

template <typename Ptr>
bool sameValues(const std::vector<Ptr>& a, const std::vector<Ptr>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Ptr& x, const Ptr& y) { return x == y || (x && y && *x == *y); });
}

} // namespace

bool operator==(const Project& a, const Project& b)
{
    return a.m_video == b.m_video && a.m_audio == b.m_audio && a.m_textSource == b.m_textSource
           && a.m_phrasesFrom == b.m_phrasesFrom && a.m_factTitle == b.m_factTitle && a.m_factPrefix == b.m_factPrefix
           && a.m_padBefore == b.m_padBefore && a.m_padAfter == b.m_padAfter && a.m_cutMode == b.m_cutMode
           && sameValues(a.m_phrases, b.m_phrases) && sameValues(a.m_clips, b.m_clips) && a.m_cuts == b.m_cuts
           && a.m_created == b.m_created;
}

std::vector<Clip> deriveClips(const Project& project)
{
    QHash<PhraseId, const Phrase*> byId;
    byId.reserve(qsizetype(project.phrases().size()));
    for (const PhrasePtr& p : project.phrases())
        if (!byId.contains(p->id))
            byId.insert(p->id, p.get()); // the first phrase with an id wins

    std::vector<Clip> clips;
    clips.reserve(project.clips().size());
    std::vector<const Phrase*> found;
    for (const ClipRecordPtr& record : project.clips()) {
        found.clear();
        for (PhraseId id : record->phraseIds) {
            const auto it = byId.constFind(id);
            if (it != byId.constEnd())
                found.push_back(*it);
        }
        if (found.empty())
            continue;
        std::stable_sort(found.begin(), found.end(), [](const Phrase* a, const Phrase* b) { return a->start < b->start; });
        Clip clip;
        clip.record = record;
        clip.start = found.front()->start;
        clip.end = found.front()->end;
        for (const Phrase* p : found) {
            clip.start = std::min(clip.start, p->start);
            clip.end = std::max(clip.end, p->end);
            if (p != found.front())
                clip.text += QLatin1Char(' ');
            clip.text += p->text;
        }
        clip.padBefore = record->padBefore.value_or(project.padBefore());
        clip.padAfter = record->padAfter.value_or(project.padAfter());
        clips.push_back(std::move(clip));
    }
    std::stable_sort(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) { return a.start < b.start; });
    return clips;
}

} // namespace vantrel::project
