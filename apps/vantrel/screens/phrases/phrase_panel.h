#pragma once

#include "media/peaks/peaks_cache.h"
#include "project/clip.h"
#include "project/edge.h"
#include "project/editor_controller.h"
#include "project/snap_result.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace vantrel::output {
class OutputController;
}

namespace vantrel::screens {

class ClipsPanel;
class ElidedLabel;
class FocusNode;
class PhraseListView;
class PhrasePlayer;

// What the project screen hands the phrase panel.
struct PhrasePanelInputs {
    project::EditorController* editor = nullptr;
    PhrasePlayer* player = nullptr;
    media::PeaksCache* peaks = nullptr; // none without ffmpeg or without an audio track
    output::OutputController* output = nullptr;
    double frameStep = 0.04;            // one video frame; 0.04 when the rate is unknown
    // Runs after the panel changed the project directly (cut mode, project pads): the document's save.
    std::function<void()> scheduleSave;
};

// One item of the phrase menu; a divider has an empty value.
struct PhraseMenuItem {
    QString value;
    QString label;
    bool enabled = true;
    bool isDivider() const { return value.isEmpty(); }
};

// The phrase menu for one or several selected phrases; the two shift items only when the
// player position is known.
std::vector<PhraseMenuItem> phraseMenuItems(bool several, bool corrected, bool hasPeaks, std::optional<double> position);
// What a snap run reports.
QString snapMessage(const project::SnapResult& result);
// What a shift reports: the delta applied, none when nothing moved.
QString shiftMessage(std::optional<double> applied);

// The project screen's phrase column: the detail strip, the toolbar with the tabs "Фразы" and
// "Клипы", and the phrase list or the clips panel. The whole column is the focus area "phrases",
// whose handler onKey is the list's keyboard map; keys the search field, the inline editor or
// the clips list leave reach it. Every change of phrases and marks goes through the editor.
class PhrasePanel : public QWidget
{
    Q_OBJECT

public:
    explicit PhrasePanel(PhrasePanelInputs inputs, QWidget* parent = nullptr);
    ~PhrasePanel() override;

    // --- inputs that change while the panel lives
    // Present while recognition runs or is stopping: the read-only live list.
    void setLivePhrases(std::optional<project::PhraseList> phrases);
    void setPeaks(media::PeaksCache* peaks);
    void setOutput(output::OutputController* output);
    void setFrameStep(double seconds);

    // --- state
    bool clipsTab() const { return m_clipsTab; }
    bool markedOnly() const { return m_markedOnly; }
    QString searchText() const;
    bool snapBusy() const { return m_snapBusy; }
    bool isLive() const;
    double frameStep() const;

    PhraseListView* list() const { return m_list; }
    ClipsPanel* clipsPanel() const { return m_clips; }
    QLineEdit* searchField() const { return m_search; }
    FocusNode* node() const { return m_node; }
    void focusList();
    // The list of the tab shown (phrases or clips) takes the focus: its keys, Ctrl+Z among them,
    // work at once.
    void focusShownList();

    // --- what the strip and toolbar show
    QString stripSummary() const;
    QString countText() const;

    // --- keys
    bool onKey(QKeyEvent* event);
    bool onSearchKey(QKeyEvent* event);

    // --- navigation and tabs
    void moveFocus(int delta, bool extend);
    void moveClip(int delta);
    void nudgeSelectionEdge(project::Edge edge, double step);
    void selectAllVisible();
    void onTabChanged(bool showClips);
    void showClipPhrases(const project::ClipRecord& record);
    void showKeysHelp();

    // --- the phrase menu and actions; each future ends when its last player or audio step has
    void showContextMenu(const project::PhrasePtr& phrase, const QPoint& globalPos);
    QFuture<bool> playSelection();
    QFuture<bool> togglePlaySelection();
    QFuture<bool> playSelectionWithPads();
    QFuture<bool> playFocusedClip();
    // The clip to show or play: the index into clips, or -1.
    int currentClipIndex(const std::vector<project::Clip>& clips) const;
    QFuture<bool> setEdgeFromPlayer(project::Edge edge);
    QFuture<bool> splitAtPlayer(std::optional<qsizetype> caret);
    QFuture<bool> snapToPauses();

signals:
    // A context menu has been opened (tests find it through this).
    void menuOpened(QMenu* menu);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildStrip();
    void buildToolbar();
    void refresh();
    void refreshStrip();
    // Gives the list the focus at the next turn of the event loop, then runs `then`.
    void focusListSoon(std::function<void()> then = {});
    void setSearchText(const QString& text);
    void pauseThenSeek(double seconds);
    std::optional<project::PhraseId> focusedVisibleId() const;
    bool shown() const;
    void runMenuChoice(const QString& value, const project::PhrasePtr& clicked, std::optional<double> position);

    PhrasePanelInputs m_in;
    QPointer<project::EditorController> m_editor;
    QPointer<PhrasePlayer> m_player;
    QPointer<media::PeaksCache> m_peaks;

    bool m_clipsTab = false;
    bool m_markedOnly = false;
    bool m_snapBusy = false;
    bool m_focusedOnce = false;

    FocusNode* m_node = nullptr;
    PhraseListView* m_list = nullptr;
    ClipsPanel* m_clips = nullptr;
    QStackedWidget* m_body = nullptr;

    QWidget* m_phraseStrip = nullptr;
    QWidget* m_clipStrip = nullptr;
    ElidedLabel* m_summary = nullptr;
    QAbstractButton* m_phrasesTabButton = nullptr;
    QAbstractButton* m_clipsTabButton = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_phraseTools = nullptr;
    QWidget* m_clipsGap = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_searchClear = nullptr;
    QCheckBox* m_marked = nullptr;
    QToolButton* m_undo = nullptr;
    QToolButton* m_redo = nullptr;
};

} // namespace vantrel::screens
