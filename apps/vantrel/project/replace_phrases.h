#pragma once

#include "project/phrase_draft.h"
#include "project/recognized_word.h"
#include "project/text_source.h"

#include <QString>

namespace vantrel::project {

class EditorController;
class ProjectDocument;

// What the phrase replacement needs of the project screen.
class PhraseScreen
{
public:
    virtual ~PhraseScreen() = default;
    // The screen has not been disposed.
    virtual bool isShown() const = 0;
    virtual void redraw() = 0;
    virtual void showSnack(const QString& text) = 0;
};

// The open project as the replacement works on it: the editor over the document's project.
struct PhraseReplaceTarget {
    EditorController& editor;
    ProjectDocument& document;
    PhraseScreen& screen;
};

// Replaces every phrase with the drafts as one undo step, moving the clip marks by time, and
// saves 3 s later; logs "project.phrases" and, while the screen is shown, redraws it and tells
// the user what became of the marks.
void replacePhrases(const PhraseReplaceTarget& target, const PhraseDrafts& drafts, const TextSource& source);

// The snack text after a replacement: "Фраз: 12. Отменить — Ctrl+Z." and what happened to the marks.
QString phrasesReplacedText(int phrases, int clipsBefore, int lost);

// The end of a recognition run: phrases from the final words with the pause and longest phrase of
// the project's speech source (a new speech source when the current one is another kind).
void applyRecognizedWords(const PhraseReplaceTarget& target, const RecognizedWords& words);

} // namespace vantrel::project
