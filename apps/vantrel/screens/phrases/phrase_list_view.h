#pragma once

#include "project/editor_controller.h"
#include "screens/phrases/phrase_rows.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>

#include <functional>
#include <optional>

class QLineEdit;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace vantrel::screens {

class FocusNode;
class PhrasePlayer;

// The phrase list: the project's phrases (or, while recognition runs, the
// read-only live list) as painted rows of varying height. Only the inline
// editor and the focused row's four nudge buttons are widgets. Selection and
// edits go through the EditorController; the live list keeps its own
// selection so that live ids never select project phrases.
//
// The list handles no keys itself: every key press is ignored and passes to
// the enclosing focus area (the phrase panel's "phrases" node).
class PhraseListView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    enum class Field { text, start, end };

    PhraseListView(project::EditorController* editor, PhrasePlayer* player, QWidget* parent = nullptr);
    ~PhraseListView() override;

    // --- inputs
    void setFrameStep(double seconds); // 0.04 when not above 0
    double frameStep() const { return m_frameStep; }
    // Present while recognition runs or is stopping; a longer or shorter list
    // than before jumps to the bottom.
    void setLivePhrases(std::optional<project::PhraseList> phrases);
    bool isLive() const { return m_live.has_value(); }
    const std::optional<project::PhraseList>& livePhrases() const { return m_live; }
    void setSearchText(const QString& text);
    void setMarkedOnly(bool markedOnly);

    // --- what the panel's keys, strip and menu read
    const project::PhraseList& visiblePhrases() const { return m_visible; }
    project::PhraseList targetPhrases() const;
    std::optional<int> positionIndex() const { return m_positionIndex; }
    bool isPlaying() const { return m_playing; }
    // The live list's own focus (none on the project's list).
    std::optional<project::PhraseId> liveFocusedId() const { return m_liveFocusedId; }
    void selectLive(project::PhraseId id);
    int rowHeight(const project::Phrase& phrase) { return m_heights.height(phrase); }
    const RowHeights& heights() const { return m_heights; }
    // Wide enough for the text to keep its least width, with a few rows.
    QSize minimumSizeHint() const override;

    // --- actions
    void selectAndSeek(const project::PhrasePtr& phrase);
    void seekToPhrase(const project::Phrase& phrase);
    void scrollToPhrase(project::PhraseId id);
    void scrollToIndex(int index);
    void beginEdit(const project::PhrasePtr& phrase, Field field);
    // refocus false: the focus went elsewhere on its own (a click outside).
    void commitEdit(bool refocus = true);
    void cancelEdit();
    bool isEditing() const { return m_editingId.has_value(); }
    QLineEdit* editor() const { return m_edit; }

    // --- hooks the phrase menu and split actions fill
    void setContextMenuHook(std::function<void(const project::PhrasePtr&, const QPoint& globalPos)> hook);
    void setSplitHook(std::function<void(std::optional<qsizetype> caret)> hook);

    // The centred text shown instead of rows when no phrase is visible.
    QString emptyText() const;

    // Index of the visible row at a viewport y, or none.
    std::optional<int> rowAt(int y) const;
    QRect rowRect(int index) const; // in viewport coordinates
    // Paints what the viewport shows; paintEvent calls it.
    void paintContents(QPainter& painter, const QRect& exposed);

signals:
    // The live list's own focus changed (also when the live list went away).
    void liveFocusChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const project::PhraseList& baseList() const;
    void refresh();   // visible phrases, brackets, heights, scroll range, widgets
    void relayout();  // heights and row tops only
    void placeWidgets();
    void onPosition(qint64 microseconds);
    void onPlaying(bool playing);
    void nudge(project::Edge edge, int direction);
    void pauseThenSeek(double seconds);
    void focusList();
    bool onEditKey(QKeyEvent* event);
    int contentHeight() const { return m_tops.empty() ? 0 : m_tops.back(); }
    QRect cellRect(int index, Field field) const;
    void paintRow(QPainter& painter, const QRect& rect, const project::Phrase& phrase, int index);
    void paintEmpty(QPainter& painter);
    QColor fadedBackground(project::PhraseId id, const QColor& target);
    // The phrase's text folded for search, folded again only when the text changed.
    const QString& foldedText(const project::Phrase& phrase);

    QPointer<project::EditorController> m_editor;
    QPointer<PhrasePlayer> m_player;
    double m_frameStep = 0.04;
    std::optional<project::PhraseList> m_live;
    QString m_query;
    bool m_markedOnly = false;
    struct Folded {
        QString text;
        QString folded;
    };
    QHash<project::PhraseId, Folded> m_folded;

    project::PhraseList m_visible;
    std::vector<int> m_tops; // m_tops[i]: top of row i; one more entry: the content height
    QHash<project::PhraseId, BraceSeg> m_braces;
    RowHeights m_heights;
    std::optional<int> m_positionIndex;
    bool m_playing = false;
    std::optional<project::PhraseId> m_liveFocusedId;

    std::optional<project::PhraseId> m_editingId;
    Field m_editingField = Field::text;
    QLineEdit* m_edit = nullptr;
    FocusNode* m_editNode = nullptr;
    QToolButton* m_nudges[4] = {};
    QVariantAnimation* m_scroll = nullptr;

    struct Fade {
        QColor from;
        QColor to;
        qint64 startMs = 0;
    };
    QHash<project::PhraseId, Fade> m_fades;
    QElapsedTimer m_clock;
    QTimer* m_fadeTimer = nullptr;

    std::function<void(const project::PhrasePtr&, const QPoint&)> m_contextMenuHook;
    std::function<void(std::optional<qsizetype>)> m_splitHook;
};

} // namespace vantrel::screens
