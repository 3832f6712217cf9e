// The phrase menu and the actions it shares with the keys and the detail strip.
#include "screens/phrases/phrase_panel.h"

#include "screens/phrases/phrase_list_view.h"
#include "screens/phrases/phrase_player.h"
#include "screens/phrases/phrase_rows.h"

#include "foundation/formatters.h"
#include "foundation/messages.h"
#include "media/peaks/peaks_cache.h"
#include "media/peaks/peaks_min_max.h"
#include "project/async_flow.h"
#include "project/level_envelope.h"

#include <QMenu>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace vantrel::screens {

using project::Edge;
using project::Mark;
using project::PhraseId;
using project::PhraseList;
using project::PhrasePtr;
using project::Internal::Flow;

namespace {

// Seconds added on both sides of a phrase to get the stretch of sound read before a snap. A phrase
// at 10.0–12.5 gives 8.0–14.5; one that starts at 1.0 gives a negative start, which is clamped to
// zero where the window is used.
constexpr double kSnapAround = 2.0;

// The list must not be empty, because front() is read without a check; callers test for that
// first. Gaps between the phrases are part of the result: 3–5 and 8–9 give 3–9.
std::pair<double, double> spanOf(const PhraseList& phrases)
{
    // Start and end are searched separately, so the result doesn't depend on the order of the
    // list.
    double from = phrases.front()->start;
    double to = phrases.front()->end;
    for (const PhrasePtr& p : phrases) {
        from = std::min(from, p->start);
        to = std::max(to, p->end);
    }
    return {from, to};
}

} // namespace

// The values are the keys that runMenuChoice compares against, so a value renamed or added here
// needs the same change there. The labels are free to change.
std::vector<PhraseMenuItem> phraseMenuItems(bool several, bool corrected, bool hasPeaks, std::optional<double> position)
{
    // Labels are Cyrillic and need UTF-8, while the values added below are plain Latin-1.
    const auto pick = [several](const char* one, const char* many) { return QString::fromUtf8(several ? many : one); };
    std::vector<PhraseMenuItem> items;
    const auto add = [&](const char* value, const QString& label, bool enabled = true) {
        items.push_back({QString::fromLatin1(value), label, enabled});
    };
    const auto divider = [&] { items.push_back({}); };
    add("listen", pick("Воспроизвести фразу    Пробел", "Воспроизвести выделенное    Пробел"));
    add("clip", QStringLiteral("Послушать клип    Ctrl+Пробел"));
    divider();
    // Editing, restoring and splitting work on one phrase, so a multiple selection leaves them
    // out.
    if (!several) {
        add("text", QStringLiteral("Править текст    Enter"));
        if (corrected)
            add("restore", QStringLiteral("Вернуть текст как было"));
        add("split", QStringLiteral("Разделить по месту плеера    Ctrl+K"));
    }
    add("merge", pick("Слить со следующей    Ctrl+J", "Слить выделенные в одну    Ctrl+J"));
    add("delete", pick("Удалить фразу    Shift+Delete", "Удалить выделенные    Shift+Delete"));
    // Without peaks this item stays visible but disabled, unlike the shift items, which are left
    // out when they can't work.
    add("snap", pick("Подтянуть границы к паузам    P", "Подтянуть границы выделенных к паузам    P"), hasPeaks);
    if (position) {
        divider();
        add("shift-from", QStringLiteral("Фраза начинается сейчас (") + foundation::formatTimeLabel(*position)
                + QStringLiteral(") — сдвинуть её и все следующие"));
        add("shift-all", QStringLiteral("… — сдвинуть все фразы"));
    }
    divider();
    add("x", pick("Клип из одной фразы    X", "Каждую — отдельным клипом    X"));
    add("+", pick("В склейку    +", "Склеить в один клип    +"));
    if (!several)
        add(".", QStringLiteral("Последняя в склейке    ."));
    add("0", QStringLiteral("Снять отметку    0"));
    return items;
}

// Each sentence depends on its own counter, so they combine freely: moved 3, already 1 and one id
// without a pause give the first, second and third sentences and then the undo hint.
QString snapMessage(const project::SnapResult& result)
{
    QString text = result.moved < 1 ? QStringLiteral("Ничего не сдвинуто.")
                                    : QStringLiteral("Подтянуто к паузам: %1.").arg(result.moved);
    if (result.already > 0)
        text += QStringLiteral(" Уже на паузах: %1.").arg(result.already);
    // The words about the selection hold because snapFlow selects these ids before it shows the
    // message.
    if (!result.noPauseIds.empty())
        text += QStringLiteral(" Паузы рядом не нашлось: %1 — они выделены.").arg(result.noPauseIds.size());
    if (result.unread > 0)
        text += QStringLiteral(" Звук не прочитан: %1.").arg(result.unread);
    // Undo is offered only when there is a move to take back.
    if (result.moved > 0)
        text += QStringLiteral(" Отменить — Ctrl+Z.");
    return text;
}

QString shiftMessage(std::optional<double> applied)
{
    if (!applied)
        return QStringLiteral("Ничего не сдвинуто.");
    // Three decimals with a decimal comma. A negative number brings its own sign, so only the plus
    // is added below: 1.25 becomes +1,250 and -0.5 becomes -0,500.
    const QString number = QString::number(*applied, 'f', 3).replace(u'.', u',');
    return QStringLiteral("Сдвинуто на ") + (*applied >= 0 ? QStringLiteral("+") : QString()) + number
        + QStringLiteral(" с. Отменить — Ctrl+Z.");
}

// The player position is asked for first, since it decides which items exist; the menu is built
// when the answer comes. The choice then travels through a shared string to runMenuChoice, after
// the menu has closed.
void PhrasePanel::showContextMenu(const PhrasePtr& phrase, const QPoint& globalPos)
{
    if (isLive() || !m_editor || !phrase)
        return;
    const QPointer<PhrasePanel> self(this);
    // May run after a wait, so it holds the panel weakly and checks the state again instead of
    // relying on the checks above.
    const auto open = [self, phrase, globalPos](std::optional<double> position) {
        // Still shown after the wait for the position?
        if (!self || !self->shown() || !self->m_editor)
            return;
        PhrasePanel& p = *self;
        const std::vector<PhraseId> selected = p.m_editor->selectedIds();
        // A click inside the selection keeps it, so the menu can act on several phrases; a click
        // outside moves the selection to the clicked phrase. The position was read before this
        // call, so a seek made here doesn't change the shift label or the shift.
        if (std::find(selected.begin(), selected.end(), phrase->id) == selected.end())
            p.m_list->selectAndSeek(phrase);
        // The selection is read again because the call above may have replaced it.
        const bool several = p.m_editor->selectedIds().size() > 1;
        // Looked up anew by id, as the phrase may have been changed or removed during the wait; a
        // removed one counts as not corrected.
        const PhrasePtr current = p.m_editor->phraseById(phrase->id);
        auto* menu = new QMenu(&p);
        menu->setObjectName(QStringLiteral("phraseMenu"));
        for (const PhraseMenuItem& item : phraseMenuItems(several, current && isCorrected(*current), p.m_peaks, position)) {
            if (item.isDivider()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(item.label);
            action->setData(item.value);
            action->setEnabled(item.enabled);
        }
        // Shared by both handlers. It stays empty when the menu is dismissed, and runMenuChoice
        // ignores an empty value.
        auto chosen = std::make_shared<QString>();
        connect(menu, &QMenu::triggered, &p, [chosen](QAction* action) { *chosen = action->data().toString(); });
        // aboutToHide comes before triggered: the choice is known one turn later.
        connect(menu, &QMenu::aboutToHide, &p, [self, menu, chosen, phrase, position] {
            QTimer::singleShot(0, self, [self, menu, chosen, phrase, position] {
                menu->deleteLater();
                if (!self)
                    return;
                self->runMenuChoice(*chosen, phrase, position);
                self->focusList();
            });
        });
        // popup returns at once, so the outcome arrives through the signals connected above.
        menu->popup(globalPos);
        emit p.menuOpened(menu);
    };
    if (!m_player) {
        open(std::nullopt);
        return;
    }
    // With the panel as context, the continuation runs in the panel's thread and is dropped if the
    // panel is destroyed first.
    m_player->positionSeconds().then(this, [open](std::optional<double> position) { open(position); });
}

// Text, restore and the two shifts act on the clicked phrase; the other choices act through the
// current selection or focus.
void PhrasePanel::runMenuChoice(const QString& value, const PhrasePtr& clicked, std::optional<double> position)
{
    if (value.isEmpty() || !m_editor)
        return;
    if (value == QLatin1String("listen")) {
        playSelection();
    } else if (value == QLatin1String("clip")) {
        playSelectionWithPads();
    } else if (value == QLatin1String("text")) {
        if (const PhrasePtr phrase = m_editor->phraseById(clicked->id))
            m_list->beginEdit(phrase, PhraseListView::Field::text);
    } else if (value == QLatin1String("restore")) {
        m_editor->restoreOriginalText(clicked->id);
    } else if (value == QLatin1String("split")) {
        splitAtPlayer(std::nullopt);
    } else if (value == QLatin1String("merge")) {
        m_editor->mergeSelected();
    } else if (value == QLatin1String("shift-from") || value == QLatin1String("shift-all")) {
        // The delta is measured from the phrase's present start, so the object captured at the
        // click isn't used for it.
        const PhrasePtr phrase = m_editor->phraseById(clicked->id);
        if (!phrase || !position)
            return;
        // The position is the one shown in the menu label, even if the player has moved on since.
        // Position 12.0 and start 10.5 shift by +1.5; a position before the start gives a negative
        // delta.
        const std::optional<double> applied =
            m_editor->shiftFrom(phrase->id, value == QLatin1String("shift-all"), *position - phrase->start);
        foundation::showSnack(this, shiftMessage(applied));
    } else if (value == QLatin1String("delete")) {
        m_editor->deleteSelection();
    } else if (value == QLatin1String("snap")) {
        snapToPauses();
    } else if (value == QLatin1String("x")) {
        m_editor->markSelection(Mark::single);
    } else if (value == QLatin1String("+")) {
        m_editor->markSelection(Mark::join);
    } else if (value == QLatin1String(".")) {
        m_editor->markSelection(Mark::end);
    } else if (value == QLatin1String("0")) {
        m_editor->markSelection(Mark::none);
    }
}

// Plays one continuous range from the earliest start to the latest end, so sound between selected
// phrases is heard too.
QFuture<bool> PhrasePanel::playSelection()
{
    const PhraseList targets = m_list->targetPhrases();
    if (targets.empty() || !m_player)
        return QtFuture::makeReadyFuture(false);
    const auto [from, to] = spanOf(targets);
    return m_player->playRange(from, to).then([] { return true; });
}

// Pausing also yields true: the result says that something was done, not that playback began.
QFuture<bool> PhrasePanel::togglePlaySelection()
{
    if (m_player && m_player->isPlaying())
        return m_player->pause().then([] { return true; });
    return playSelection();
}

QFuture<bool> PhrasePanel::playSelectionWithPads()
{
    if (!m_player)
        return QtFuture::makeReadyFuture(false);
    if (m_player->isPlaying())
        return m_player->pause().then([] { return true; });
    const PhraseList targets = m_list->targetPhrases();
    if (targets.empty())
        return QtFuture::makeReadyFuture(false);
    // These bounds are the starting point; a clip found below can only widen them.
    auto [from, to] = spanOf(targets);
    // A live list has no clip to look up, so the plain selection is played with the project pads.
    const project::ClipRecordPtr record = !isLive() && m_editor ? m_editor->selectedClip() : nullptr;
    double padBefore = m_editor ? m_editor->project().padBefore() : 0.0;
    double padAfter = m_editor ? m_editor->project().padAfter() : 0.0;
    if (record) {
        // The whole clip, also when only part of it is selected.
        const QSet<PhraseId> ids(record->phraseIds.begin(), record->phraseIds.end());
        for (const PhrasePtr& p : m_editor->project().phrases()) {
            if (ids.contains(p->id)) {
                from = std::min(from, p->start);
                to = std::max(to, p->end);
            }
        }
        // A pad set on the clip wins over the project's, including an explicit zero; value_or
        // falls back only when none is set.
        padBefore = record->padBefore.value_or(padBefore);
        padAfter = record->padAfter.value_or(padAfter);
    }
    // The start can't go below zero: a start of 0.3 with a pad of 0.5 plays from 0. The end isn't
    // limited here.
    return m_player->playRange(std::max(0.0, from - padBefore), to + padAfter).then([] { return true; });
}

QFuture<bool> PhrasePanel::playFocusedClip()
{
    if (!m_player || !m_editor)
        return QtFuture::makeReadyFuture(false);
    if (m_player->isPlaying())
        return m_player->pause().then([] { return true; });
    const std::vector<project::Clip> clips = m_editor->clips();
    // The index belongs to this very vector, so both must come from the same call to clips().
    const int i = currentClipIndex(clips);
    if (i < 0)
        return QtFuture::makeReadyFuture(false);
    const project::Clip& clip = clips[std::size_t(i)];
    return m_player->playRange(std::max(0.0, clip.start - clip.padBefore), clip.end + clip.padAfter).then([] { return true; });
}

QFuture<bool> PhrasePanel::setEdgeFromPlayer(Edge edge)
{
    if (!m_editor || !m_player)
        return QtFuture::makeReadyFuture(false);
    // The phrase is chosen before the wait, so a selection change in the meantime doesn't send the
    // edge to another phrase.
    const PhrasePtr phrase = m_editor->selectionEdgePhrase(edge);
    const QPointer<project::EditorController> editor(m_editor);
    return m_player->positionSeconds().then(this, [editor, phrase, edge](std::optional<double> position) {
        if (!editor || !phrase || !position)
            return false;
        return editor->moveEdge(phrase->id, edge, *position).has_value();
    });
}

QFuture<bool> PhrasePanel::splitAtPlayer(std::optional<qsizetype> caret)
{
    if (!m_editor || !m_player)
        return QtFuture::makeReadyFuture(false);
    const PhrasePtr phrase = m_editor->focusedPhrase();
    const QPointer<PhrasePanel> self(this);
    return m_player->positionSeconds().then(this, [self, phrase, caret](std::optional<double> position) {
        if (!self || !self->m_editor || !phrase || !position)
            return false;
        // Both bounds are strict, since a cut on an edge would leave a part of no length: for a
        // phrase at 4–6, a player at exactly 6 gets the hint below instead of a split.
        if (phrase->start < *position && *position < phrase->end)
            return self->m_editor->split(phrase->id, caret, *position).has_value();
        foundation::showSnack(self, QStringLiteral("Поставьте плеер внутрь выбранной фразы — там, где её разделить."));
        return false;
    });
}

namespace {

// A coroutine that reads the sound around the phrases first and snaps them in one editor call
// afterwards. Parameters are taken by value because they must outlive the suspensions; the weak
// pointers are checked again after waits.
Flow<bool> snapFlow(QPointer<PhrasePanel> panel, QPointer<project::EditorController> editor,
    QPointer<media::PeaksCache> peaks, std::vector<PhraseId> ids, std::function<void()> done)
{
    struct Clear {
        std::function<void()> done;
        ~Clear() { done(); }
    } clear{std::move(done)}; // every way out clears the busy mark

    // Windows are plain numbers fixed before the first wait, and ids that no longer exist are
    // skipped.
    std::vector<std::pair<double, double>> windows;
    for (PhraseId id : ids)
        if (const PhrasePtr p = editor->phraseById(id))
            windows.push_back({p->start - kSnapAround, p->end + kSnapAround});
    // A set, because windows of neighbouring phrases overlap: phrases at 10–12 and 13–15 give 8–14
    // and 11–17, and a bucket in the shared part must count once. The count serves the message
    // alone; ensureRange does the reading.
    QSet<int> missing;
    for (const auto& [from, to] : windows) {
        const media::BucketRange range = media::bucketIndices(std::max(0.0, from), to);
        for (int b = range.first; b <= range.last; ++b)
            if (!missing.contains(b) && !peaks->bucket(b) && !peaks->isReadingFile(b)) // a file read is quick
                missing.insert(b);
    }
    if (missing.size() > 2)
        foundation::showSnack(panel, QStringLiteral("Читаю звук: кусков %1…").arg(missing.size()));
    for (const auto& [from, to] : windows) {
        // Checked before each window, since the previous wait may have seen the panel closed or
        // the peaks destroyed. Hiding the panel stops further reading.
        if (!panel || !panel->isVisible() || !peaks)
            co_return false;
        co_await peaks->ensureRange(std::max(0.0, from), to);
    }
    // The loop's check comes before its wait, so the state after the last one has to be tested
    // here, the editor included.
    if (!panel || !panel->isVisible() || !editor || !peaks)
        co_return false;
    const project::SnapResult result = editor->snapPhrasesToPauses(ids, project::levelSourceOf(*peaks));
    // With no failures the user's selection is left as it was.
    if (!result.noPauseIds.empty())
        editor->selectIds(result.noPauseIds);
    foundation::showSnack(panel, snapMessage(result));
    co_return true;
}

} // namespace

// Missing peaks are explained to the user; a run already under way or an empty selection just
// gives false.
QFuture<bool> PhrasePanel::snapToPauses()
{
    if (!m_peaks) {
        foundation::showSnack(this, QStringLiteral("Без ffmpeg звук не прочитать — подтянуть к паузам нечем."));
        return QtFuture::makeReadyFuture(false);
    }
    if (m_snapBusy || !m_editor)
        return QtFuture::makeReadyFuture(false);
    std::vector<PhraseId> ids = m_editor->selectedIds();
    if (ids.empty())
        return QtFuture::makeReadyFuture(false);
    // Set before the flow starts, because the flow clears it when it ends; set afterwards, it
    // could stay on if the flow finished at once.
    m_snapBusy = true;
    const QPointer<PhrasePanel> self(this);
    // The callback can run after the panel is gone, hence the weak pointer.
    return snapFlow(self, m_editor, m_peaks, std::move(ids), [self] {
        if (self)
            self->m_snapBusy = false;
    }).future();
}

} // namespace vantrel::screens
