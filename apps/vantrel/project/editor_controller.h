#pragma once

#include "project/action_key.h"
#include "project/background_release.h"
#include "project/clip.h"
#include "project/edge.h"
#include "project/level_envelope.h"
#include "project/mark.h"
#include "project/project.h"
#include "project/scheduler.h"
#include "project/snap_result.h"
#include "project/undo_entry.h"

#include <QHash>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::project {

inline constexpr int kUndoLimit = 300;
inline constexpr std::chrono::milliseconds kCoalesceWindow {1200};
inline constexpr double kMinPhraseLength = 0.05;

// The one entry point for changes of an open project's phrases and clip records. Holds the
// selection, the undo and redo history and the cached clip marks; after every change it runs
// onChanged (the document's scheduleSave) and emits changed(). UI thread only.
//
// Selection operations emit only focusedIdChanged() and selectionChanged(), never changed();
// selectionChanged() fires on every assignment of a selection, even an equal one.
class EditorController : public QObject
{
    Q_OBJECT

public:
    EditorController(Project& project, std::function<void()> onChanged,
                     std::shared_ptr<Scheduler> scheduler = Scheduler::system(), QObject* parent = nullptr);
    ~EditorController() override;

    Project& project() { return m_project; }
    const Project& project() const { return m_project; }

    // --- selection state
    std::optional<PhraseId> focusedId() const { return m_focusedId; }
    // In insertion order.
    const std::vector<PhraseId>& selection() const { return m_selection; }
    std::optional<PhraseId> anchorId() const { return m_anchorId; }

    void selectOnly(PhraseId id);
    // The range from the anchor (else the focus, else id) to id within orderedIds, the ids as the
    // caller shows them; selectOnly(id) when either end is not among them.
    void selectRangeTo(PhraseId id, const std::vector<PhraseId>& orderedIds);
    void toggleSelected(PhraseId id);
    void selectClip(const ClipRecord& record);
    void selectIds(const std::vector<PhraseId>& ids);
    // Forgets ids of phrases that no longer exist.
    void pruneSelection();

    // --- queries
    // Ids of the phrases that are selected or focused, in phrase-list order.
    std::vector<PhraseId> selectedIds() const;
    PhrasePtr phraseById(std::optional<PhraseId> id) const;
    PhrasePtr focusedPhrase() const { return phraseById(m_focusedId); }
    PhrasePtr selectionEdgePhrase(Edge edge) const;
    int indexOfPhrase(PhraseId id) const;
    ClipRecordPtr clipOfPhrase(PhraseId id) const;
    ClipRecordPtr selectedClip() const;
    ClipRecordPtr selectedWholeClip() const;
    // The derived clips, computed anew on every call.
    std::vector<Clip> clips() const { return deriveClips(m_project); }

    // --- history
    // Records the state before an edit; an equal key within 1.2 s joins the newest step.
    void pushUndo(std::optional<ActionKey> key = std::nullopt);
    void undo();
    void redo();
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    int undoDepth() const { return int(m_undo.size()); }
    int redoDepth() const { return int(m_redo.size()); }
    // After the phrase list was replaced outside the edit frame: clears the marks, prunes the
    // selection and emits changed(); does not run onChanged.
    void phrasesReplaced();
    // Drops every connection to the controller's signals; it notifies nobody afterwards.
    void dispose();
    // Moves on with every change of the phrases or clip records, before changed() is emitted.
    quint64 revision() const { return m_revision; }

    // --- clip marks
    const MarkMap& marks();
    static MarkMap marksFromClips(const std::vector<PhraseId>& orderedIds, const ClipRecordList& records);
    static bool marksEqual(const MarkMap& a, const MarkMap& b);
    // Sets the mark on the phrases and regroups the clip records; one undo step.
    void setMark(const std::vector<PhraseId>& ids, Mark mark);
    static ClipRecordList regroupClips(const std::vector<PhraseId>& orderedIds, const MarkMap& marks,
                                       const ClipRecordList& oldRecords);
    void unmarkClip(const QString& key);
    void setClipPads(const QString& key, std::optional<double> padBefore, std::optional<double> padAfter);
    // Replaces (or with none drops) the id in every record; no undo step, no notification.
    void replaceIdInClips(PhraseId id, std::optional<PhraseId> replacement);
    // The same for many ids in one pass over the records: the result equals one
    // replaceIdInClips per entry, in any order.
    void replaceIdsInClips(const QHash<PhraseId, std::optional<PhraseId>>& replacements);
    void markSelection(Mark mark) { setMark(selectedIds(), mark); }

    // --- phrase edits
    // The moved edge's new time; none when no phrase has the id or the time is not finite.
    std::optional<double> moveEdge(PhraseId id, Edge edge, double time, std::optional<ActionKey> key = std::nullopt);
    std::optional<double> nudgeEdge(PhraseId id, Edge edge, double delta);
    // The delta applied (limited so that the first moved phrase starts at 0 or later); none when
    // nothing moved, and then no undo step is recorded.
    std::optional<double> shiftFrom(PhraseId id, bool all, double delta);
    bool mergeSelected();
    bool mergeWithNext(PhraseId id);
    // The new phrase's id, or none. The caret counts UTF-16 units into the text.
    std::optional<PhraseId> split(PhraseId id, std::optional<qsizetype> caret, double time);
    static std::pair<QString, QString> splitPhraseText(const QString& text, std::optional<qsizetype> caret, double ratio);
    void deletePhrases(const std::vector<PhraseId>& ids);
    void deleteSelection();
    void setText(PhraseId id, const QString& text);
    void restoreOriginalText(PhraseId id);
    // Moves the edges of the phrases with the ids onto the pauses around them (one undo step;
    // a run that moves nothing records nothing and saves nothing). Levels gives the envelope of
    // a time range; the caller has loaded the peaks it needs.
    SnapResult snapPhrasesToPauses(const std::vector<PhraseId>& ids, const LevelSource& levels);

signals:
    void changed();
    void focusedIdChanged();
    void selectionChanged();

private:
    UndoEntry snapshot() const;
    void restoreFrom(std::deque<UndoEntry>& from, std::deque<UndoEntry>& to);
    // pushUndo's history rule, and the part that drops what it ends.
    bool joinsNewestStep(const std::optional<ActionKey>& key);
    void pushStep(UndoEntry entry);
    // The undo step of one of the controller's own edits. Nothing is copied yet: a list the edit
    // replaces moves into the step (putPhrases, putClips), and the lists it left alone are copied
    // when the step ends (endStep, run by finishEdit).
    void beginStep(std::optional<ActionKey> key = std::nullopt);
    void putPhrases(PhraseList phrases);
    void putClips(ClipRecordList clips);
    void endStep();
    // The end of every edit: marks cleared, onChanged run, listeners told.
    void finishEdit();
    void announceChange();
    void setFocusedId(std::optional<PhraseId> id);
    void setSelection(std::vector<PhraseId> ids);
    std::vector<PhraseId> phraseIds() const;
    static void sortPhrases(PhraseList& phrases);
    // Merges the phrases from index first to index last into the one at first.
    void mergeRange(PhraseList& phrases, size_t first, size_t last);

    Project& m_project;
    std::function<void()> m_onChanged;
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<PhraseId> m_focusedId;
    std::vector<PhraseId> m_selection;
    std::optional<PhraseId> m_anchorId;
    std::deque<UndoEntry> m_undo;
    std::deque<UndoEntry> m_redo;
    // The newest undo step still waits for the lists the edit being made leaves alone.
    struct OpenStep {
        bool phrases = false;
        bool clips = false;
    };
    std::optional<OpenStep> m_openStep;
    // Steps and lists the edit being made dropped; freed once it is over.
    ReleaseLater m_dropped;
    std::optional<ActionKey> m_lastActionKey;
    std::chrono::steady_clock::time_point m_lastActionAt {};
    std::optional<MarkMap> m_marksCache;
    quint64 m_revision = 0;
    bool m_disposed = false;
};

} // namespace vantrel::project
