// The panel's frame: what it is built from, which side it shows, and the question before phrases
// are replaced. The subtitle side and the speech side have files of their own.
#include "screens/source/text_source_panel.h"

#include "screens/source/text_source_panel_parts.h"

#include "diagnostics/error_hooks.h"
#include "foundation/choose_work_root.h"
#include "foundation/formatters.h"
#include "foundation/messages.h"
#include "media/player/player_session.h"
#include "media/setup/setup_screen.h"
#include "media/tools/tools_notifier.h"
#include "project/editor_controller.h"
#include "project/opened_project.h"
#include "sources/subtitle_extract_job.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vantrel::screens {

namespace Internal {

namespace {

// Builds the panel's sides once, then redraws them by showing, hiding and filling the same widgets
// as the chosen text source changes. The constructor fills gaps in the environment, builds,
// connects and only then draws; refresh() reads the project each time and hands the subtitle and
// speech kinds to their own refresh methods. Changes of the editor, the tools and the runner lead
// back to refresh(), the runner's through onRunnerChanged(). The free helpers mostly leave a
// widget's parent to the layout it is later added to.
constexpr int kBarSteps = 1000;

} // namespace

QString hhmmss(double seconds)
{
    // The first eight characters are the 01:23:45 part; anything finer is cut off, not rounded.
    return foundation::formatTimeLabel(seconds).left(8);
}

QFuture<bool> ready(bool value)
{
    return QtFuture::makeReadyFuture(value);
}

QLabel* small(const QString& text, const QString& objectName)
{
    QLabel* label = ui::label(text, ui::TextRole::Small);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QPushButton* button(const QString& text, const QString& objectName, std::optional<ui::Icon> glyph)
{
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    if (glyph)
        b->setIcon(ui::icon(*glyph));
    return b;
}

QWidget* column(QWidget* parent, int spacing)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

void add(QWidget* box, QWidget* child)
{
    // The cast is unchecked: box has to come from column(), which gives it a QVBoxLayout.
    static_cast<QVBoxLayout*>(box->layout())->addWidget(child);
}

void addButtonRow(QWidget* box, std::initializer_list<QWidget*> buttons)
{
    // The row has no parent here; addLayout below hands it and its buttons to box.
    auto* row = new QHBoxLayout;
    for (QWidget* b : buttons)
        row->addWidget(b);
    row->addStretch(1);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(row);
}

QProgressBar* progressBar(const QString& objectName)
{
    auto* bar = new QProgressBar;
    bar->setObjectName(objectName);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    return bar;
}

void setBarValue(QProgressBar* bar, std::optional<double> fraction)
{
    if (!fraction) {
        // A range of 0 to 0 is how Qt draws a busy bar, so the real range has to be set again
        // before a value.
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, kBarSteps);
    // 0.4567 becomes 457 of 1000 steps, and 1.2 is clamped to 1000.
    bar->setValue(int(std::lround(std::clamp(*fraction, 0.0, 1.0) * kBarSteps)));
}

void recordUnexpected()
{
    // Reads the exception being handled, so it has to be called inside a catch.
    diagnostics::onZoneError(diagnostics::ErrorInfo::fromCurrentException(), diagnostics::currentStackTrace());
}

} // namespace Internal

using namespace Internal;

TextSourcePanel::TextSourcePanel(project::OpenedProject& opened, sources::TranscriptionRunner& runner,
                                 media::PlayerSession& player, project::EditorController& editor,
                                 ReplacePhrases onReplacePhrases, SettingsChanged onSettingsChanged, TextSourcePanelEnv env,
                                 QWidget* parent)
    : QWidget(parent)
    , m_opened(opened)
    , m_runner(&runner)
    , m_player(&player)
    , m_editor(editor)
    , m_onReplacePhrases(std::move(onReplacePhrases))
    , m_onSettingsChanged(std::move(onSettingsChanged))
    , m_env(std::move(env))
{
    setObjectName(QStringLiteral("TextSourcePanel"));
    // refreshSpeech() and the actions call these functions without testing them, so the empty ones
    // get their defaults before anything is built or drawn.
    if (!m_env.tools)
        m_env.tools = [] { return media::currentMediaTools(); };
    if (!m_env.findModel)
        m_env.findModel = [] { return media::findSpeechModel(); };
    if (!m_env.setModelFolder)
        m_env.setModelFolder = [](const QString& folder) { return media::setSpeechModelFolder(folder); };
    if (!m_env.pickFolder) {
        auto dialogs = foundation::widgetWorkRootDialogs();
        m_env.pickFolder = [dialogs](QWidget* parent, const QString& title, auto done) {
            dialogs->pickFolder(parent, title, std::move(done));
        };
    }
    if (!m_env.openSetup)
        m_env.openSetup = [](QWidget* caller) { return media::openSetupScreen(caller); };
    // Holds the runner weakly: once it is gone the answer is a ready empty value, meaning nothing
    // to continue from.
    if (!m_env.readResumePoint)
        m_env.readResumePoint = [runner = QPointer<sources::TranscriptionRunner>(&runner)](const sources::WordsHeader& h) {
            return runner ? runner->readResumePoint(h) : QtFuture::makeReadyFuture(std::optional<double>());
        };

    // The widgets have to exist before the first refresh(), which uses them without null checks.
    build();
    // The take button and the offset row follow the phrases' source, which undo and redo move.
    connect(&m_editor, &project::EditorController::changed, this, &TextSourcePanel::refresh);
    connect(&media::toolsNotifier(), &media::ToolsNotifier::changed, this, &TextSourcePanel::refresh);
    connect(&runner, &sources::TranscriptionRunner::changed, this, &TextSourcePanel::onRunnerChanged);
    // The recognition state is not looked up yet, so a speech source with sound first draws the
    // line about looking for the model; the lookup then draws again with its result.
    refresh();
    refreshSpeechState();
}

TextSourcePanel::~TextSourcePanel()
{
    // An extraction is given up with the panel; the recognition run is left to the runner.
    if (m_extractJob)
        m_extractJob->cancel();
}

project::Project& TextSourcePanel::project() const
{
    return m_opened.document->project();
}

std::optional<int> TextSourcePanel::audioOrdinal() const
{
    const auto& audio = project().audio();
    return audio ? std::optional<int>(audio->ordinal) : std::nullopt;
}

void TextSourcePanel::snack(const QString& text)
{
    foundation::showSnack(this, text);
}

bool TextSourcePanel::phrasesFromChosenSource() const
{
    // False too when the project records no source for its phrases.
    const auto& from = project().phrasesFrom();
    return from && from->sameSource(project().textSource());
}

void TextSourcePanel::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, ui::spacing::xs, 0, ui::spacing::xs);
    layout->setSpacing(ui::spacing::s);

    m_noneText = small(QStringLiteral("Выберите источник — фразы возьмутся из него."), QStringLiteral("noneText"));
    layout->addWidget(m_noneText);
    m_scriptText = ui::selectableLabel(QString(), ui::TextRole::Small);
    m_scriptText->setObjectName(QStringLiteral("scriptText"));
    layout->addWidget(m_scriptText);
    layout->addWidget(buildSubtitles());
    layout->addWidget(buildSpeech());
}

void TextSourcePanel::refresh()
{
    QWidget* focus = window()->focusWidget();
    // Only a control inside the panel counts. The guarded pointer goes null if the redraw deletes
    // it.
    const QPointer<QWidget> focused = focus && focus != this && isAncestorOf(focus) ? focus : nullptr;
    const TextSourceKind kind = project().textSource().kind;
    m_noneText->setVisible(kind == TextSourceKind::none);
    m_scriptText->setVisible(kind == TextSourceKind::script);
    if (kind == TextSourceKind::script)
        m_scriptText->setText(QStringLiteral("Фразы и отметки перенесены из проекта скрипта:\n")
                              + project().textSource().path.value_or(QString()));
    const bool subtitles = kind == TextSourceKind::subtitleTrack || kind == TextSourceKind::subtitleFile;
    m_subtitles->setVisible(subtitles);
    if (subtitles)
        refreshSubtitles();
    m_speech->setVisible(kind == TextSourceKind::speech);
    if (kind == TextSourceKind::speech)
        refreshSpeech();

    // Not when the panel holds the focus itself: a control disabled meanwhile lent it and takes it back.
    if (focused && isVisible() && window()->focusWidget() != this && (!focused->isVisibleTo(this) || !focused->isEnabled()))
        emit focusLeft();

    // Another audio track was chosen while no run was going: the resume point belongs to one
    // track, so look again once this draw is done.
    if (m_speechStateLoaded && audioOrdinal() != m_speechStateOrdinal && !runGoing() && !m_ordinalCheckQueued) {
        // Set until the timer fires, so a burst of redraws queues a single check.
        m_ordinalCheckQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_ordinalCheckQueued = false;
            // Checked again because by now the track may be back or a run may have started. The
            // lookup records the ordinal it is for, so the refresh it ends with does not queue
            // another.
            if (audioOrdinal() != m_speechStateOrdinal && !runGoing())
                refreshSpeechState();
        });
    }
}

QFuture<bool> TextSourcePanel::confirmReplacePhrases()
{
    const qsizetype clips = project().clips().size();
    // Clips are what a replacement can lose, so without them there is no question, even when
    // phrases exist.
    if (clips == 0)
        return ready(true);
    return askConfirmation(QStringLiteral("Заменить фразы?"),
                           QStringLiteral("Отмеченных клипов: ") + QString::number(clips)
                               + QStringLiteral(". Они перенесутся на новые фразы по времени; клип, которому не найдётся "
                                                "фразы, пропадёт."),
                           QStringLiteral("Заменить"));
}

QFuture<bool> TextSourcePanel::askConfirmation(const QString& title, const QString& message, const QString& confirmLabel)
{
    return foundation::askQuestion(this, title, message, confirmLabel);
}

} // namespace vantrel::screens
