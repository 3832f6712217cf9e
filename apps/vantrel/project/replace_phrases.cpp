/*
 * Swaps all phrases of the open project for new drafts, or for phrases built from recognized
 * words, and reports the outcome. The editor, the document and the screen are driven in a fixed
 * order: undo step, replacement, save request, editor notice, then the screen if it is still
 * there.
 */
#include "project/replace_phrases.h"

#include "project/editor_controller.h"
#include "project/phrases_from_words.h"
#include "project/project_document.h"

#include "diagnostics/log.h"

#include <QString>

namespace vantrel::project {

// With 12, 5 and 2 the text reports 12 phrases, 3 of 5 marks moved and 2 removed; with no clips
// before, the part about moved marks is left out.
QString phrasesReplacedText(int phrases, int clipsBefore, int lost)
{
    QString text = QStringLiteral("Фраз: %1. Отменить — Ctrl+Z.").arg(phrases);
    if (clipsBefore > 0)
        text += QStringLiteral(" Отметки перенесены: %1 из %2.").arg(clipsBefore - lost).arg(clipsBefore);
    if (lost > 0)
        text += QStringLiteral(" Не нашлось фразы для %1 — они сняты.").arg(lost);
    return text;
}

void replacePhrases(const PhraseReplaceTarget& target, const PhraseDrafts& drafts, const TextSource& source)
{
    Project& project = target.editor.project();
    const int clipsBefore = int(project.clips().size());
    // Recorded even when the new phrases equal the old ones.
    target.editor.pushUndo();
    // Must follow pushUndo(), which has to see the project with its old phrases.
    const int lost = project.replacePhrases(drafts, source);
    // phrasesReplaced() does not run the editor's change callback: the save is asked for here.
    target.document.scheduleSave();
    target.editor.phrasesReplaced();
    diagnostics::logInfo(QStringLiteral("project.phrases"), QStringLiteral("Фразы заменены"),
                         {{"source", std::string(textSourceKindName(source.kind))},
                          {"phrases", project.phrases().size()},
                          {"clips", project.clips().size()},
                          {"lost", lost}});
    // The replacement and the save request are already done, so a disposed screen misses only the
    // redraw and the snack.
    if (!target.screen.isShown())
        return;
    target.screen.redraw();
    target.screen.showSnack(phrasesReplacedText(int(project.phrases().size()), clipsBefore, lost));
}

void applyRecognizedWords(const PhraseReplaceTarget& target, const RecognizedWords& words)
{
    const TextSource& current = target.editor.project().textSource();
    // A copy, so it stays intact while the project it came from is changed.
    const TextSource source = current.kind == TextSourceKind::speech ? current : TextSource {.kind = TextSourceKind::speech};
    // The defaults serve only this build: a limit or pause that is unset stays unset in the source
    // passed on.
    replacePhrases(target,
                   buildPhrasesFromWords(words, source.maxLen.value_or(kDefaultLongestPhrase),
                                         source.pause.value_or(kDefaultWordPause)),
                   source);
}

} // namespace vantrel::project
