#pragma once

#include "project/clip_record.h"
#include "project/edge.h"
#include "project/phrase.h"
#include "screens/waveform/wave_window.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;

namespace vantrel::media {
class PeaksCache;
class PlayerSession;
} // namespace vantrel::media

namespace vantrel::project {
class EditorController;
}

namespace vantrel::screens {

// The waveform strip over the phrase list: the audio, phrases, the padded clip span, a ruler,
// the playback position and the two handles of the selection, in a window around it. A click
// moves the player, a handle drag moves a phrase edge, other drags and the wheel scroll,
// Ctrl+wheel and the tool strip zoom. It keeps no project data of its own.
class WaveformPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 170;

    WaveformPanel(project::EditorController& editor, media::PlayerSession& session, media::PeaksCache* cache,
                  std::optional<double> duration, QWidget* parent = nullptr);
    ~WaveformPanel() override;

    // Another audio track's cache; the same one again changes nothing.
    void setPeaksCache(media::PeaksCache* cache);
    // While recognition runs: the read-only live list and its focused phrase. The panel then
    // shows that phrase (or none) among the live phrases and edits nothing.
    void setLive(std::optional<project::PhraseList> phrases, std::optional<project::PhraseId> focusedId);
    bool isLive() const { return m_live.has_value(); }
    // The phrases the window and the handles are about, as of the last rebuild.
    const std::vector<project::PhrasePtr>& shownPhrases() const { return m_selection.selected; }

    std::optional<WaveWindow> viewWindow() const { return m_viewWindow; }
    bool isManualWindow() const { return m_manualWindow; }
    // The message the panel shows, centred or in its corner; empty when none.
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Selection {
        std::vector<project::PhrasePtr> selected;
        std::vector<project::PhrasePtr> clipPhrases;
        project::ClipRecordPtr clip;
        QString key;
        double a = 0, e = 0;
        double spanStart = 0, spanEnd = 0;
        double padBefore = 0, padAfter = 0;
    };
    class ToolStrip;

    void rebuild();
    // One rebuild at the next turn of the event loop, however many notifications come before it.
    void rebuildSoon();
    Selection currentSelection() const;
    void settleWindow(const Selection& selection);
    double timeAt(double x) const;
    void setWindowByUser(WaveWindow window);
    void zoomAroundCentre(double factor);
    void backToSelection();
    void beginDrag(double pressX);
    void moveHandle(double x);
    void endDrag();
    void seekAfterPause(double seconds);
    void updateCursor();
    void listenTo(media::PeaksCache* cache);

    project::EditorController& m_editor;
    QPointer<media::PlayerSession> m_session;
    QPointer<media::PeaksCache> m_cache;
    std::optional<double> m_duration;
    ToolStrip* m_tools;
    std::optional<project::PhraseList> m_live;
    std::optional<project::PhraseId> m_liveFocusedId;

    double m_playbackPosition = 0;
    std::optional<WaveWindow> m_viewWindow;
    QString m_selectionKey;
    bool m_manualWindow = false;
    bool m_rebuildQueued = false;
    std::optional<project::Edge> m_draggedEdge;
    std::optional<project::PhraseId> m_draggedPhrase;
    std::optional<double> m_panStartX;
    std::optional<WaveWindow> m_panStartWindow;
    bool m_nearEdge = false;
    std::optional<double> m_pressX;
    bool m_dragging = false;
    QPoint m_wheelRest; // angle delta below a whole notch, kept for the next event
    Selection m_selection;
    std::vector<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_cacheConnection;
    QMetaObject::Connection m_cacheFailConnection;
};

} // namespace vantrel::screens
