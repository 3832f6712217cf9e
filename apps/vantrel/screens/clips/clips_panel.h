#pragma once

#include "screens/clips/clips_list_view.h"

#include "output/clips_panel_host.h"
#include "output/cut_state.h"
#include "output/output_controller.h"
#include "project/clip.h"
#include "project/cut_mode.h"
#include "project/editor_controller.h"

#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace vantrel::screens {

class FocusNode;
class PhrasePlayer;

// The body of the phrase panel's "Клипы" tab: the clips summary with the project's pads, the cut
// panel (cut mode, cut, pack, hand over, output folder, progress, status) and the list of clips
// with their cut states. The focus area "clips"; keys its list leaves go on to the phrase panel.
// Cut mode and project pads are written straight into the project and saved; a clip's own pads
// go through the editor.
class ClipsPanel : public QWidget, public output::ClipsPanelHost
{
    Q_OBJECT

public:
    ClipsPanel(project::EditorController* editor, PhrasePlayer* player, output::OutputController* output,
        std::function<void()> scheduleSave, QWidget* parent = nullptr);
    ~ClipsPanel() override;

    // What to do to show a clip's phrases (the phrase panel's showClipPhrases).
    std::function<void(const project::ClipRecord&)> onShowClip;

    void setOutput(output::OutputController* output);
    // Draws the panel again while it is shown; the cut states are worked out anew only when
    // something they depend on has changed.
    void refresh();
    // The clips with their cut states as they are now, shown or not (the phrase panel's strip
    // reads its clips here): worked out again only when something they depend on has changed.
    std::shared_ptr<const output::CutStates> currentStates();
    output::OutputController* output() const { return m_output; }
    project::EditorController* editor() const { return m_editor; }
    FocusNode* node() const { return m_node; }
    ClipsListView* list() const { return m_list; }

    // --- derived on every refresh
    const std::vector<project::Clip>& clips() const { return m_states->clips; }
    std::optional<QString> currentClipKey() const;
    int currentIndex() const; // -1 when there is no current clip
    std::optional<QString> encoder() const { return m_encoder; }
    output::CutState cutState(const project::Clip& clip) const;
    // The state of the clip at the index as of the last refresh.
    output::CutState stateAt(int index) const;
    QString summaryText() const;
    QString padsText() const;

    // --- operations
    void selectClipAndSeek(project::Clip clip); // by value: selecting refreshes the clips
    void playClipWithPads(project::Clip clip);
    void showClipMenu(project::Clip clip, const QPoint& globalPos);
    // The pads dialog, for the clip or, without one, for the project.
    void editPads(const project::Clip* clip);
    void setCutMode(std::optional<project::CutMode> mode);
    bool onKey(QKeyEvent* event);

    QFuture<void> cut();
    QFuture<void> pack();
    QFuture<void> handOver();
    QFuture<void> showOutput();

    // --- ClipsPanelHost
    bool isShown() const override;
    void showSnack(const QString& text) override;
    QObject* lifetime() override { return this; }

signals:
    // The project's pads or cut mode were changed here (straight into the project).
    void projectEdited();
    void menuOpened(QMenu* menu);
    void padsDialogOpened(QDialog* dialog);

protected:
    void showEvent(QShowEvent* event) override;
    // The node's focus goes on to the list. Not a focus proxy: Tab would then jump from
    // before the panel straight to the list, past the cut panel's buttons.
    void focusInEvent(QFocusEvent* event) override;

private:
    void build();
    void refreshCutPanel();
    // A selection or focus change moves only the current row.
    void currentClipChanged();
    void applyPads(const std::optional<QString>& clipKey, const QString& before, const QString& after);

    QPointer<project::EditorController> m_editor;
    QPointer<PhrasePlayer> m_player;
    QPointer<output::OutputController> m_output;
    QMetaObject::Connection m_outputConnection;
    std::function<void()> m_scheduleSave;

    // The output controller's, or without one the clips alone, all not cut.
    std::shared_ptr<const output::CutStates> m_states;
    std::optional<QString> m_encoder;
    bool m_hasTools = false;

    FocusNode* m_node = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_pads = nullptr;
    QPushButton* m_editPads = nullptr;
    QLabel* m_noTools = nullptr;
    QWidget* m_cutPanel = nullptr;
    QComboBox* m_mode = nullptr;
    QPushButton* m_cut = nullptr;
    QPushButton* m_pack = nullptr;
    QPushButton* m_handOver = nullptr;
    QPushButton* m_folder = nullptr;
    QLabel* m_fastHint = nullptr;
    QLabel* m_encoderHint = nullptr;
    QLabel* m_soundless = nullptr;
    QWidget* m_progressRow = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_empty = nullptr;
    ClipsListView* m_list = nullptr;

    friend class ClipsListView;
};

} // namespace vantrel::screens
