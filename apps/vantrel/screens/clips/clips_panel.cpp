/*
 * Builds the clips tab and keeps its summary, pads, cut controls and list in step with the editor,
 * the output controller and the ffmpeg tools. Their signals lead to refresh(), which takes a
 * snapshot of clips and cut states into m_states and rewrites the widgets from it. Clicks, keys,
 * the menu and the dialog act on the editor, the player or the output, and mostly find their clip
 * again by its key, because a refresh can replace the snapshot at that moment. While the panel is
 * hidden refresh() does nothing, and showEvent() catches up. Editor, player and output may each be
 * null.
 */
#include "screens/clips/clips_panel.h"

#include "screens/keys/button_keys.h"
#include "screens/keys/focus_node.h"
#include "screens/keys/keep_focus.h"
#include "screens/phrases/phrase_player.h"

#include "foundation/formatters.h"
#include "foundation/messages.h"
#include "media/tools/tool_platform.h"
#include "media/tools/tools_notifier.h"
#include "output/clips_panel_actions.h"
#include "output/output_controller.h"
#include "ui/dialog_fit.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vantrel::screens {

using output::CutState;
using project::Clip;
using project::CutMode;

namespace {

// A pads field: trimmed, a comma read as a point; not a number, below 0 or past a day is no value.
std::optional<double> padValue(const QString& text)
{
    QString t = text.trimmed();
    t.replace(u',', u'.');
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !project::isUsablePad(value))
        return std::nullopt;
    return value;
}

QPushButton* actionButton(ui::Icon icon, const QString& name)
{
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setIcon(ui::icon(icon));
    return button;
}

QPushButton* textButton(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFlat(true);
    return button;
}

} // namespace

ClipsPanel::ClipsPanel(project::EditorController* editor, PhrasePlayer* player, output::OutputController* output,
    std::function<void()> scheduleSave, QWidget* parent)
    : QWidget(parent), m_editor(editor), m_player(player), m_scheduleSave(std::move(scheduleSave)),
      m_states(std::make_shared<output::CutStates>())
{
    setObjectName(QStringLiteral("clipsPanel"));
    // The widgets have to exist before the signals are connected and before setOutput() below,
    // since refresh() writes to them without null checks.
    build();
    keepMapKeys(this);
    m_node = new FocusNode(this, QStringLiteral("clips"), [this](QKeyEvent* e) { return onKey(e); });
    if (m_editor) {
        connect(m_editor, &project::EditorController::changed, this, &ClipsPanel::refresh);
        // A move of the selection or the focus changes only which row is current, so it gets a
        // repaint and not a new look at the clip files.
        connect(m_editor, &project::EditorController::selectionChanged, this, &ClipsPanel::currentClipChanged);
        connect(m_editor, &project::EditorController::focusedIdChanged, this, &ClipsPanel::currentClipChanged);
    }
    // When ffmpeg appears or goes away, the cut controls and the line that says it is missing
    // trade places.
    connect(&media::toolsNotifier(), &media::ToolsNotifier::changed, this, &ClipsPanel::refresh);
    setOutput(output);
}

ClipsPanel::~ClipsPanel() = default;

void ClipsPanel::setOutput(output::OutputController* output)
{
    // The same output with a live connection needs nothing. A null output has no connection, so it
    // passes this test and still refreshes.
    if (output == m_output && m_outputConnection)
        return;
    // Without this the former output would go on refreshing the panel. An empty connection, as on
    // the first call, is simply ignored.
    disconnect(m_outputConnection);
    m_output = output;
    if (output)
        m_outputConnection = connect(output, &output::OutputController::changed, this, &ClipsPanel::refresh);
    refresh();
}

void ClipsPanel::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The pads with their button end the row; when both halves do not fit they stack.
    auto* summaryRow = new QWidget;
    summaryRow->setObjectName(QStringLiteral("clipsSummaryRow"));
    auto* summaryFlow = new ui::FlowLayout(summaryRow, ui::spacing::m, ui::spacing::xs);
    summaryFlow->setContentsMargins(ui::spacing::m, ui::spacing::s, ui::spacing::m, ui::spacing::s);
    // Index 1 is the second item added to the flow, the box with the pads and their button.
    summaryFlow->setRightAlignedFrom(1);
    m_summary = ui::label(QString());
    m_summary->setObjectName(QStringLiteral("clipsSummary"));
    m_summary->setWordWrap(false);
    auto* padsBox = new QWidget;
    auto* padsRow = new QHBoxLayout(padsBox);
    padsRow->setContentsMargins(0, 0, 0, 0);
    padsRow->setSpacing(ui::spacing::xs);
    m_pads = ui::label(QString());
    m_pads->setObjectName(QStringLiteral("projectPads"));
    m_pads->setWordWrap(false);
    m_editPads = textButton(QStringLiteral("Изменить…"), QStringLiteral("editProjectPads"));
    // A null clip stands for the project's own pads.
    connect(m_editPads, &QPushButton::clicked, this, [this] { editPads(nullptr); });
    padsRow->addWidget(m_pads);
    padsRow->addWidget(m_editPads);
    summaryFlow->addWidget(m_summary);
    summaryFlow->addWidget(padsBox);
    column->addWidget(summaryRow);

    auto* cutBox = new QWidget;
    auto* cutColumn = new QVBoxLayout(cutBox);
    cutColumn->setContentsMargins(ui::spacing::m, 0, ui::spacing::m, ui::spacing::s);
    cutColumn->setSpacing(ui::spacing::s);
    m_noTools = ui::label(QStringLiteral("Без ffmpeg нарезать нечем."));
    m_noTools->setObjectName(QStringLiteral("noTools"));
    cutColumn->addWidget(m_noTools);

    m_cutPanel = new QWidget;
    m_cutPanel->setObjectName(QStringLiteral("cutPanel"));
    auto* cutRows = new QVBoxLayout(m_cutPanel);
    cutRows->setContentsMargins(0, 0, 0, 0);
    cutRows->setSpacing(ui::spacing::s);
    auto* controls = new QWidget;
    auto* flow = new ui::FlowLayout(controls, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    m_mode = new QComboBox;
    m_mode->setObjectName(QStringLiteral("cutMode"));
    // A standard item model, because refreshCutPanel() needs to disable a single entry. The first
    // entry is left empty here, as its text depends on the encoder found. The row order matters: 0
    // is exact and 1 is fast, here and in refreshCutPanel().
    auto* model = new QStandardItemModel(m_mode);
    model->appendRow(new QStandardItem);
    model->appendRow(new QStandardItem(QStringLiteral("Быстро (по ключевым кадрам)")));
    m_mode->setModel(model);
    // activated comes only from the user's choice, not from setCurrentIndex(). With
    // currentIndexChanged a refresh that corrects the index would be taken for an edit of the
    // project.
    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        setCutMode(index == 0 ? std::optional(CutMode::exact) : index == 1 ? std::optional(CutMode::fast) : std::nullopt);
    });
    // This button and the folder button get their texts from refreshCutPanel(), as both depend on
    // what has been cut or packed.
    m_cut = actionButton(ui::Icon::Scissors, QStringLiteral("cutClips"));
    m_pack = actionButton(ui::Icon::Package, QStringLiteral("buildPackage"));
    m_pack->setText(QStringLiteral("Собрать пакет"));
    m_handOver = actionButton(ui::Icon::Send, QStringLiteral("handOver"));
    m_handOver->setText(QStringLiteral("Передать в ВЕСК"));
    m_folder = actionButton(ui::Icon::Folder, QStringLiteral("showOutput"));
    connect(m_cut, &QPushButton::clicked, this, [this] { cut(); });
    connect(m_pack, &QPushButton::clicked, this, [this] { pack(); });
    connect(m_handOver, &QPushButton::clicked, this, [this] { handOver(); });
    connect(m_folder, &QPushButton::clicked, this, [this] { showOutput(); });
    for (QWidget* w : {static_cast<QWidget*>(m_mode), static_cast<QWidget*>(m_cut), static_cast<QWidget*>(m_pack),
             static_cast<QWidget*>(m_handOver), static_cast<QWidget*>(m_folder)})
        flow->addWidget(w);
    cutRows->addWidget(controls);

    m_fastHint = ui::label(QStringLiteral("Быстрая нарезка не перекодирует: клип начнётся с ближайшего ключевого кадра, "
                                          "то есть раньше на долю секунды или на несколько секунд."),
        ui::TextRole::Small);
    m_fastHint->setObjectName(QStringLiteral("fastHint"));
    m_encoderHint = ui::label(QString(), ui::TextRole::Small);
    m_encoderHint->setObjectName(QStringLiteral("encoderHint"));
    cutRows->addWidget(m_fastHint);
    cutRows->addWidget(m_encoderHint);
    m_soundless = ui::label(QString(), ui::TextRole::Small);
    m_soundless->setObjectName(QStringLiteral("soundlessVideo"));
    ui::setTextColor(m_soundless, ui::colors().error);
    cutRows->addWidget(m_soundless);

    m_progressRow = new QWidget;
    m_progressRow->setObjectName(QStringLiteral("cutProgress"));
    auto* progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setTextVisible(false);
    m_progressText = ui::label(QString());
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_progressText->setWordWrap(false);
    m_stop = textButton(QStringLiteral("Остановить"), QStringLiteral("stopCut"));
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // The output is read at the click, since setOutput() may have replaced it after the button
        // was built.
        if (m_output)
            m_output->stop();
    });
    progress->addWidget(m_progress, 1);
    progress->addWidget(m_progressText);
    progress->addWidget(m_stop);
    cutRows->addWidget(m_progressRow);

    m_status = ui::label(QString());
    m_status->setObjectName(QStringLiteral("outputStatus"));
    cutRows->addWidget(m_status);
    cutColumn->addWidget(m_cutPanel);
    column->addWidget(cutBox);

    column->addWidget(ui::divider());

    m_list = new ClipsListView(this);
    // The only stretch in the column: height that the rows above do not need goes to the list.
    column->addWidget(m_list, 1);
}

void ClipsPanel::refresh()
{
    // Cut states look at the clip files: worked out while shown only, once per change.
    if (!isVisible())
        return;
    // Comes first because it also sets m_hasTools and m_encoder, which refreshCutPanel() reads.
    std::shared_ptr<const output::CutStates> states = currentStates();
    // Compares the pointers, not the contents: the same snapshot means the same rows, and the list
    // is left alone.
    const bool rowsChanged = states != m_states;
    // Replaced before the texts are made from it. The old snapshot may die here, and references to
    // its clips with it; that is why code that can cause a refresh holds a copy of the clip or of
    // the shared pointer.
    m_states = std::move(states);
    m_summary->setText(summaryText());
    m_pads->setText(padsText());
    refreshCutPanel();
    if (rowsChanged)
        m_list->refresh();
}

std::shared_ptr<const output::CutStates> ClipsPanel::currentStates()
{
    const std::optional<media::MediaTools> tools = media::currentMediaTools();
    m_hasTools = tools.has_value();
    // The encoder is part of the question put to the output, so it has to be known before the cut
    // states are asked for.
    m_encoder = tools ? tools->h264Encoder() : std::nullopt;
    if (m_output)
        return m_output->cutStates(m_encoder);
    // Without an output the editor's clips are still listed, each as not cut. A new snapshot is
    // made every time, so here the list refreshes on each call.
    auto alone = std::make_shared<output::CutStates>();
    alone->clips = m_editor ? m_editor->clips() : std::vector<Clip> {};
    // One state per clip, at the same index; stateAt() pairs them that way.
    alone->states.assign(alone->clips.size(), CutState::notCut);
    return alone;
}

void ClipsPanel::currentClipChanged()
{
    if (isVisible())
        m_list->viewport()->update();
}

QString ClipsPanel::summaryText() const
{
    double total = 0;
    // A clip that cannot be cut (its end before its start) adds nothing, not a negative length.
    for (const Clip& clip : clips())
        total += std::max(0.0, clip.paddedDuration());
    // Keeps the first eight characters, which drops the fraction: "01:02:03.456" becomes
    // "01:02:03".
    return QStringLiteral("Клипов: ") + QString::number(clips().size()) + QStringLiteral(" · ")
        + foundation::formatTimeLabel(total).left(8);
}

QString ClipsPanel::padsText() const
{
    if (!m_editor)
        return {};
    const project::Project& project = m_editor->project();
    return QStringLiteral("Запасы проекта: до ") + foundation::formatDecimal2(project.padBefore())
        + QStringLiteral(" с, после ") + foundation::formatDecimal2(project.padAfter()) + QStringLiteral(" с");
}

void ClipsPanel::refreshCutPanel()
{
    m_noTools->setVisible(!m_hasTools);
    m_cutPanel->setVisible(m_hasTools);
    // Without tools the controls are hidden, so their old contents may stay. The editor is needed
    // below for the project's cut mode.
    if (!m_hasTools || !m_editor)
        return;
    // Busy covers cutting and packing alike, and it implies an output, so the progress code below
    // uses m_output without a check.
    const bool busy = m_output && m_output->phase() != output::OutputPhase::idle;
    const bool hasClips = !clips().empty();
    const int due = hasClips && m_output ? m_states->toCut : 0;
    const CutMode mode = m_editor->project().cutMode();

    // The cast holds because build() installed a model of this very type.
    auto* model = static_cast<QStandardItemModel*>(m_mode->model());
    QStandardItem* exact = model->item(0);
    exact->setText(m_encoder ? QStringLiteral("Точно (перекодирование)") : QStringLiteral("Точно — нет кодировщика H.264"));
    exact->setEnabled(m_encoder.has_value());
    // Shows the project's mode even when the exact entry is disabled: that blocks the user's
    // choice, not a choice made by code.
    m_mode->setCurrentIndex(mode == CutMode::exact ? 0 : 1);

    // Said before any cut: a run would refuse such a video anyway.
    const std::optional<QString> soundless = m_output ? output::soundlessVideo(m_output->cutSource()) : std::nullopt;
    m_soundless->setVisible(soundless.has_value());
    m_soundless->setText(soundless.value_or(QString()));

    // With 3 clips due it reads "Нарезать (3)", with no clips at all "Нарезать (0)", and with
    // clips but none due "Всё нарезано".
    m_cut->setText(due > 0 || !hasClips ? QStringLiteral("Нарезать (") + QString::number(due) + u')'
                                        : QStringLiteral("Всё нарезано"));
    // Each control that a run disables leaves the focus with the panel, and takes it back after
    // the run: never does the focus fall onto the next button, which a second key press would work.
    setEnabledKeepingFocus(m_mode, !busy, this);
    // Cutting needs something due and a video with sound. Packing and handing over ask only for
    // clips and no run under way, so they stay open while some clips are still uncut.
    setEnabledKeepingFocus(m_cut, !busy && hasClips && due > 0 && !soundless, this);
    setEnabledKeepingFocus(m_pack, !busy && hasClips, this);
    setEnabledKeepingFocus(m_handOver, !busy && hasClips, this);
    m_folder->setText(m_output && m_output->lastPackage() ? QStringLiteral("Показать пакет") : QStringLiteral("Папка клипов"));
    m_folder->setEnabled(true);

    m_fastHint->setVisible(mode == CutMode::fast);
    // In exact mode any encoder other than libx264 counts as a fallback and brings up the hint. In
    // fast mode the encoder does not matter, as nothing is encoded again.
    const bool fallbackEncoder = mode == CutMode::exact && m_encoder && *m_encoder != QStringLiteral("libx264");
    m_encoderHint->setVisible(fallbackEncoder);
    if (fallbackEncoder)
        m_encoderHint->setText(QStringLiteral("Кодировщик ") + *m_encoder
            + QStringLiteral(" — запасной: качество может быть ниже; лучше полная сборка ffmpeg (winget install ")
            + QString::fromLatin1(media::platform::wingetPackageId) + QStringLiteral(")."));

    m_progressRow->setVisible(busy);
    if (busy) {
        const bool cutting = m_output->phase() == output::OutputPhase::cutting;
        if (cutting && m_output->total() >= 1) {
            m_progress->setRange(0, m_output->total());
            m_progress->setValue(m_output->done());
        } else {
            // A range of 0 to 0 makes the bar a moving busy sign. It serves for packing, which has
            // no count, and for a cut whose total is not known yet.
            m_progress->setRange(0, 0);
        }
        m_progressText->setText(cutting ? QStringLiteral("Нарезано ") + QString::number(m_output->done())
                + QStringLiteral(" из ") + QString::number(m_output->total())
                                        : QStringLiteral("Собираю пакет…"));
        // Packing offers no stop button.
        m_stop->setVisible(cutting);
    }
    const std::optional<QString> status = m_output ? m_output->status() : std::nullopt;
    // A refused run's status says what the line above it already does.
    m_status->setVisible(status && !status->isEmpty() && status != soundless);
    m_status->setText(status.value_or(QString()));
    // The outside program's own words, for whoever wants them (the log has them too).
    const std::optional<QString> detail = m_output ? m_output->statusDetail() : std::nullopt;
    m_status->setToolTip(detail ? QStringLiteral("Подробности: ") + *detail : QString());
    // A note, as opposed to a failure, keeps the quiet text colour.
    ui::setTextColor(m_status, m_output && m_output->statusIsNote() ? ui::colors().onSurfaceVariant : ui::colors().error);
}

// A clip selected as a whole wins over the clip that holds the focused phrase. No value means that
// neither exists, and then the list highlights no row.
std::optional<QString> ClipsPanel::currentClipKey() const
{
    if (!m_editor)
        return std::nullopt;
    if (const project::ClipRecordPtr whole = m_editor->selectedWholeClip())
        return whole->key;
    if (const std::optional<project::PhraseId> id = m_editor->focusedId())
        if (const project::ClipRecordPtr record = m_editor->clipOfPhrase(*id))
            return record->key;
    return std::nullopt;
}

// The key comes from the editor but the rows from the last snapshot, so -1 can also mean that the
// clip is not in that snapshot.
int ClipsPanel::currentIndex() const
{
    const std::optional<QString> key = currentClipKey();
    if (!key)
        return -1;
    const std::vector<Clip>& shown = clips();
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].record->key == *key)
            return int(i);
    return -1;
}

CutState ClipsPanel::stateAt(int index) const
{
    const std::vector<CutState>& states = m_states->states;
    // An index outside the snapshot reads as not cut instead of running past the vector.
    return index >= 0 && std::size_t(index) < states.size() ? states[std::size_t(index)] : CutState::notCut;
}

CutState ClipsPanel::cutState(const Clip& clip) const
{
    // Asks the output about the clip as given rather than the snapshot, but with the encoder found
    // at the last refresh.
    return m_output ? m_output->cutStateOfClip(clip, m_encoder) : CutState::notCut;
}

// Takes the clip by value: selecting it signals the change, and a reference into the list might
// not outlive what follows.
void ClipsPanel::selectClipAndSeek(Clip clip)
{
    if (m_editor)
        m_editor->selectClip(*clip.record);
    // After the selection, because currentIndex() works from what the editor has selected.
    m_list->scrollToRow(currentIndex());
    if (!m_player)
        return;
    const double to = std::max(0.0, clip.start - clip.padBefore);
    // The seek waits until the pause is done, so playback does not run on from the new place. With
    // the panel as its context, the continuation is dropped if the panel is gone by then.
    m_player->pause().then(this, [player = m_player, to] {
        if (player)
            player->seek(to);
    });
}

void ClipsPanel::playClipWithPads(Clip clip)
{
    if (!m_player)
        return;
    // Works as a toggle: whatever is playing gets paused, even if it is another clip, and a second
    // call then starts this one.
    if (m_player->isPlaying())
        m_player->pause();
    else
        m_player->playRange(std::max(0.0, clip.start - clip.padBefore), clip.end + clip.padAfter);
}

void ClipsPanel::showClipMenu(Clip clip, const QPoint& globalPos)
{
    // The clip becomes current first, so the list shows which one the menu is about.
    selectClipAndSeek(clip);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("clipMenu"));
    // The value is what the code below compares; the label, with its key hint, is only for reading
    // and may be reworded freely.
    const auto item = [menu](const QString& label, const char* value) {
        QAction* action = menu->addAction(label);
        action->setData(QString::fromLatin1(value));
    };
    item(QStringLiteral("Послушать клип    Пробел"), "listen");
    item(QStringLiteral("Показать фразы    Enter"), "show");
    item(QStringLiteral("Свои запасы…"), "pads");
    menu->addSeparator();
    item(QStringLiteral("Снять клип    Delete"), "remove");
    // Shared by both handlers, which run after this method has returned. It stays empty when the
    // menu is closed without a choice.
    auto chosen = std::make_shared<QString>();
    connect(menu, &QMenu::triggered, this, [chosen](QAction* action) { *chosen = action->data().toString(); });
    // The menu hides before it reports the chosen item: decide one turn later.
    connect(menu, &QMenu::aboutToHide, this, [this, menu, chosen, key = clip.record->key] {
        QTimer::singleShot(0, this, [this, menu, chosen, key] {
            menu->deleteLater();
            // Looked up again by key, as the list may have changed while the menu was open. If the
            // clip is gone, the choice has no effect.
            const auto it = std::find_if(clips().begin(), clips().end(),
                [&](const Clip& c) { return c.record->key == key; });
            if (it != clips().end()) {
                const Clip clip = *it;
                if (*chosen == QLatin1String("listen"))
                    playClipWithPads(clip);
                else if (*chosen == QLatin1String("show") && onShowClip)
                    onShowClip(*clip.record);
                else if (*chosen == QLatin1String("pads"))
                    editPads(&clip);
                else if (*chosen == QLatin1String("remove") && m_editor)
                    m_editor->unmarkClip(key);
            }
            // "show" leads to the clip's phrases, so the focus is not pulled back here. After
            // another choice, or none, it returns to the panel.
            if (*chosen != QLatin1String("show"))
                m_node->requestFocus();
        });
    });
    // popup() returns at once, so the signal below goes out while the menu is open.
    menu->popup(globalPos);
    emit menuOpened(menu);
}

void ClipsPanel::editPads(const Clip* given)
{
    if (!m_editor)
        return;
    // A copy: the given clip may live in the list that the next refresh replaces.
    const std::optional<Clip> copy = given ? std::optional(*given) : std::nullopt;
    const Clip* clip = copy ? &*copy : nullptr;
    const project::Project& project = m_editor->project();
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("padsDialog"));
    // The dialog frees itself when it closes, whichever way that happens.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(clip ? QStringLiteral("Запасы клипа") : QStringLiteral("Запасы проекта"));
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(ui::label(clip
            ? QStringLiteral("Пусто — как у проекта (") + foundation::formatDecimal2(project.padBefore())
                + QStringLiteral(" и ") + foundation::formatDecimal2(project.padAfter()) + QStringLiteral(" с).")
            : QStringLiteral("Сколько брать до первой фразы клипа и после последней — у всех клипов, у которых нет своих.")));
    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    const auto field = [&](const QString& caption, const QString& name, const QString& text) {
        auto* box = new QVBoxLayout;
        box->addWidget(ui::label(caption));
        auto* edit = new QLineEdit(text);
        edit->setObjectName(name);
        box->addWidget(edit);
        fields->addLayout(box);
        return edit;
    };
    // For a clip these are its own pads, not the ones in effect. With the latter, applying an
    // untouched dialog would turn the project's values into the clip's own.
    const std::optional<double> before = clip ? clip->record->padBefore : std::optional(project.padBefore());
    const std::optional<double> after = clip ? clip->record->padAfter : std::optional(project.padAfter());
    QLineEdit* beforeEdit = field(QStringLiteral("До, с"), QStringLiteral("padBefore"), foundation::formatDecimal2(before));
    QLineEdit* afterEdit = field(QStringLiteral("После, с"), QStringLiteral("padAfter"), foundation::formatDecimal2(after));
    column->addLayout(fields);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    buttons->addButton(QStringLiteral("Применить"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("apply"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    // Only the key is kept for the handler. open() returns at once, so by the time the dialog is
    // accepted this method's copy of the clip no longer exists.
    const std::optional<QString> key = clip ? std::optional(clip->record->key) : std::nullopt;
    // The fields are read on acceptance, while the dialog and its edits still exist.
    connect(dialog, &QDialog::accepted, this,
        [this, key, beforeEdit, afterEdit] { applyPads(key, beforeEdit->text(), afterEdit->text()); });
    // finished follows both applying and cancelling, so the keys return to the panel either way.
    connect(dialog, &QDialog::finished, this, [this] { m_node->requestFocus(); });
    ui::fitToScreen(dialog);
    dialog->open();
    beforeEdit->setFocus();
    emit padsDialogOpened(dialog);
}

void ClipsPanel::applyPads(const std::optional<QString>& clipKey, const QString& before, const QString& after)
{
    if (!m_editor)
        return;
    const std::optional<double> padBefore = padValue(before);
    const std::optional<double> padAfter = padValue(after);
    // For a clip a missing value is passed on and means "as the project". For the project it
    // leaves the old pad: an empty field with "0,5" after it changes only the second.
    if (clipKey) {
        m_editor->setClipPads(*clipKey, padBefore, padAfter);
        return;
    }
    project::Project& project = m_editor->project();
    if (padBefore)
        project.setPadBefore(*padBefore);
    if (padAfter)
        project.setPadAfter(*padAfter);
    // The project was written to directly, past the editor's own methods, so the refresh, the
    // signal and the save have to be started here. setCutMode() does the same.
    refresh();
    emit projectEdited();
    if (m_scheduleSave)
        m_scheduleSave();
}

void ClipsPanel::setCutMode(std::optional<CutMode> mode)
{
    // No value comes from an index that is neither of the two entries; the project's mode is then
    // kept.
    if (!mode || !m_editor)
        return;
    m_editor->project().setCutMode(*mode);
    refresh();
    emit projectEdited();
    if (m_scheduleSave)
        m_scheduleSave();
}

// True means the key is used up; false leaves it to the other key maps.
bool ClipsPanel::onKey(QKeyEvent* event)
{
    // A copy: what the key does may refresh the panel.
    const std::shared_ptr<const output::CutStates> states = m_states;
    const std::vector<Clip>& shown = states->clips;
    // With no clips every key is passed on, undo and redo included.
    if (shown.empty())
        return false;
    const int i = currentIndex();
    const int last = int(shown.size()) - 1;
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Down:
        // With no current clip both arrows go to the first row. At the ends they stay: with 5
        // clips, Down on index 4 gives min(5, 4) = 4. The clip is still selected and sought again.
        selectClipAndSeek(shown[std::size_t(i < 0 ? 0 : std::min(i + 1, last))]);
        return true;
    case Qt::Key_Up:
        selectClipAndSeek(shown[std::size_t(i < 0 ? 0 : std::max(i - 1, 0))]);
        return true;
    case Qt::Key_Space:
        if (i < 0)
            return false;
        playClipWithPads(shown[std::size_t(i)]);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Without a handler for showing a clip, Enter is passed on rather than swallowed.
        if (i < 0 || !onShowClip)
            return false;
        onShowClip(*shown[std::size_t(i)].record);
        return true;
    case Qt::Key_Delete:
        if (i < 0 || !m_editor)
            return false;
        m_editor->unmarkClip(shown[std::size_t(i)].record->key);
        return true;
    case Qt::Key_Z:
        // Ctrl+Shift+Z goes on to the phrase panel, which redoes.
        if (!ctrl || shift || !m_editor)
            return false;
        m_editor->undo();
        return true;
    case Qt::Key_Y:
        if (!ctrl || !m_editor)
            return false;
        m_editor->redo();
        return true;
    default:
        return false;
    }
}

QFuture<void> ClipsPanel::cut()
{
    return output::cutAction(m_output, this);
}

QFuture<void> ClipsPanel::pack()
{
    return output::packAction(m_output, this);
}

QFuture<void> ClipsPanel::handOver()
{
    return output::handOver(m_output, this);
}

QFuture<void> ClipsPanel::showOutput()
{
    // Without an output the future is already finished, so a caller can chain on it in either
    // case.
    return m_output ? output::showOutput(m_output) : QtFuture::makeReadyFuture();
}

bool ClipsPanel::isShown() const
{
    // Results of a run started here still report while the panel lives in a shown window,
    // also after a switch to the phrases tab.
    return window() && window()->isVisible();
}

void ClipsPanel::showSnack(const QString& text)
{
    foundation::showSnack(this, text);
}

void ClipsPanel::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The panel itself does nothing with the focus, so it hands it to the list along with the
    // reason. The list ignores key presses, which then travel up to the panel.
    m_list->setFocus(event->reason());
}

void ClipsPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Changes that came while the panel was hidden were skipped, so they are made up for here. Qt
    // already counts the widget as visible at this point, which lets refresh() go ahead.
    refresh();
    // The focus is asked for one turn later, once the showing is over. The panel may have been
    // hidden again by then, and it should not take the keys in that case.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            m_node->requestFocus();
    });
}

} // namespace vantrel::screens
