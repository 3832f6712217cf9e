/*
 * Walks a Project once from top to bottom and copies it into an insertion-ordered JSON tree, so
 * the order of the assignments is the order of the members in the dump. Two local helpers serve
 * the rest: one turns texts into UTF-8, the other turns a text source into an object. Values that
 * are not set leave their member out instead of writing null.
 */
#pragma once

#include "project/project.h"
#include "project/project_json.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vantrel::project::testing {

// The members of the project file in their order, built as a JSON tree: the reference the
// streaming writer is checked and measured against.
inline nlohmann::ordered_json projectToJson(const Project& project)
{
    using Json = nlohmann::ordered_json;
    const auto utf8 = [](const QString& s) { return s.toStdString(); };
    const auto textSource = [&](const TextSource& s) {
        Json j = Json::object();
        j["kind"] = std::string(textSourceKindName(s.kind));
        if (s.ordinal)
            j["ordinal"] = *s.ordinal;
        if (s.path)
            j["path"] = utf8(*s.path);
        // Unlike its neighbours the offset has no unset state, so zero is what leaves it out; an
        // ordinal that is set to 0 is still written.
        if (s.offset != 0)
            j["offset"] = s.offset;
        if (s.model)
            j["model"] = utf8(*s.model);
        if (s.pause)
            j["pause"] = *s.pause;
        if (s.maxLen)
            j["max_len"] = *s.maxLen;
        return j;
    };

    Json j = Json::object();
    j["format"] = std::string(kProjectFormat);
    j["version"] = kProjectVersion;
    j["created"] = project.created().toIsoString();
    const VideoRef& v = project.video();
    j["video"] = Json {{"path", utf8(v.path)}, {"size", v.size}, {"modified", v.modified.toIsoString()},
                       {"print", utf8(v.print)}};
    if (const auto& a = project.audio())
        j["audio"] = Json {{"ordinal", a->ordinal}, {"stream_index", a->streamIndex}};
    j["text_source"] = textSource(project.textSource());
    if (const auto& pf = project.phrasesFrom())
        j["phrases_from"] = textSource(*pf);
    j["fact"] = Json {{"title", utf8(project.factTitle())}, {"prefix", utf8(project.factPrefix())}};
    j["cut"] = Json {{"pad_before", project.padBefore()},
                     {"pad_after", project.padAfter()},
                     {"mode", std::string(cutModeName(project.cutMode()))}};

    // Starts as an explicit array, so a project without phrases gives [] and not the null of a
    // default Json. The clips below do the same.
    Json phrases = Json::array();
    for (const PhrasePtr& p : project.phrases()) {
        Json o {{"id", p->id}, {"start", p->start}, {"end", p->end}, {"text", utf8(p->text)}};
        if (p->originalText)
            o["original_text"] = utf8(*p->originalText);
        phrases.push_back(std::move(o));
    }
    j["phrases"] = std::move(phrases);

    Json clips = Json::array();
    for (const ClipRecordPtr& c : project.clips()) {
        Json o {{"key", utf8(c->key)}, {"phrases", c->phraseIds}};
        if (c->padBefore)
            o["pad_before"] = *c->padBefore;
        if (c->padAfter)
            o["pad_after"] = *c->padAfter;
        clips.push_back(std::move(o));
    }
    j["clips"] = std::move(clips);

    // Phrases and clips are written even when empty, but a project without cuts has no "cuts"
    // member at all.
    if (!project.cuts().isEmpty()) {
        Json cuts = Json::object();
        // Cuts form an object under the clip keys, in the order in which the map is walked.
        for (const auto& [key, r] : project.cuts())
            cuts[utf8(key)] = Json {{"file", utf8(r.file)},
                                    {"from", r.from},
                                    {"to", r.to},
                                    {"mode", std::string(cutModeName(r.mode))},
                                    {"encoder", utf8(r.encoder)},
                                    {"audio_ordinal", r.audioOrdinal},
                                    {"title", utf8(r.title)},
                                    {"size", r.size},
                                    {"at", r.at.toIsoString()}};
        j["cuts"] = std::move(cuts);
    }
    return j;
}

} // namespace vantrel::project::testing
