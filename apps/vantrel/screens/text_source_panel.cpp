#include "screens/text_source_panel.h"

#include "screens/clamped_label.h"

#include "diagnostics/error_hooks.h"
#include "diagnostics/log.h"
#include "foundation/choose_work_root.h"
#include "foundation/formatters.h"
#include "foundation/messages.h"
#include "media/player_session.h"
#include "media/setup_screen.h"
#include "media/tools_notifier.h"
#include "project/async_flow.h"
#include "project/editor_controller.h"
#include "project/opened_project.h"
#include "project/phrases_from_words.h"
#include "sources/cue_shift.h"
#include "sources/subtitle_extract_job.h"
#include "sources/subtitle_files.h"
#include "sources/subtitle_load_error.h"
#include "sources/subtitle_shift.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QDoubleValidator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace vantrel::screens {

namespace {

using project::Internal::Flow;
using project::TextSource;
using project::TextSourceKind;

constexpr int kBarSteps = 1000;

QString hhmmss(double seconds)
{
    return foundation::formatTimeLabel(seconds).left(8);
}

QFuture<bool> ready(bool value)
{
    return QtFuture::makeReadyFuture(value);
}

QLabel* small(const QString& text, const QString& objectName = {})
{
    QLabel* label = ui::label(text, ui::TextRole::Small);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QPushButton* button(const QString& text, const QString& objectName, std::optional<ui::Icon> glyph = std::nullopt)
{
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    if (glyph)
        b->setIcon(ui::icon(*glyph));
    return b;
}

QWidget* column(QWidget* parent = nullptr, int spacing = ui::spacing::s)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

void add(QWidget* box, QWidget* child)
{
    static_cast<QVBoxLayout*>(box->layout())->addWidget(child);
}

QProgressBar* progressBar(const QString& objectName)
{
    auto* bar = new QProgressBar;
    bar->setObjectName(objectName);
    bar->setTextVisible(false);
    bar->setMaximumHeight(6);
    return bar;
}

// Without a value the bar runs as a busy indicator.
void setBarValue(QProgressBar* bar, std::optional<double> fraction)
{
    if (!fraction) {
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, kBarSteps);
    bar->setValue(int(std::lround(std::clamp(*fraction, 0.0, 1.0) * kBarSteps)));
}

// Records an error the panel does not handle, as the program's guard does.
void recordUnexpected()
{
    diagnostics::onZoneError(diagnostics::ErrorInfo::fromCurrentException(), diagnostics::currentStackTrace());
}

} // namespace

QString formatRemaining(double seconds)
{
    const double whole = std::max(0.0, std::floor(seconds));
    if (whole >= 60)
        return QString::number(qint64(whole / 60)) + QStringLiteral(" мин");
    return QString::number(qint64(whole)) + QStringLiteral(" с");
}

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

    build();
    // The take button and the offset row follow the phrases' source, which undo and redo move.
    connect(&m_editor, &project::EditorController::changed, this, &TextSourcePanel::refresh);
    connect(&media::toolsNotifier(), &media::ToolsNotifier::changed, this, &TextSourcePanel::refresh);
    refresh();
    refreshSpeechState();
}

TextSourcePanel::~TextSourcePanel()
{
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

QWidget* TextSourcePanel::buildSubtitles()
{
    m_subtitles = column();
    m_subtitles->setObjectName(QStringLiteral("subtitles"));

    m_take = button(QString(), QStringLiteral("take"), ui::Icon::Subtitles);
    connect(m_take, &QPushButton::clicked, this, [this] { takeSubtitles(); });
    auto* takeRow = new QHBoxLayout;
    takeRow->addWidget(m_take);
    takeRow->addStretch(1);
    static_cast<QVBoxLayout*>(m_subtitles->layout())->addLayout(takeRow);

    m_readBar = progressBar(QStringLiteral("readBar"));
    setBarValue(m_readBar, std::nullopt);
    add(m_subtitles, m_readBar);

    m_extractBox = column(nullptr, ui::spacing::xs);
    m_extractBox->setObjectName(QStringLiteral("extractBox"));
    m_extractBar = progressBar(QStringLiteral("extractBar"));
    add(m_extractBox, m_extractBar);
    m_extractStatus = small(QString(), QStringLiteral("extractStatus"));
    add(m_extractBox, m_extractStatus);
    m_extractCues = new ClampedLabel(2);
    m_extractCues->setObjectName(QStringLiteral("extractCues"));
    m_extractCues->setFont(ui::font(ui::TextRole::Small));
    add(m_extractBox, m_extractCues);
    QLabel* note = small(QStringLiteral(
        "MKV с оглавлением субтитров читается за секунды. Без оглавления ffmpeg читает весь файл — у большого видео, тем "
        "более с сетевого диска, это минуты. Выгруженное запомнится в папке видео, и второй раз возьмётся сразу."));
    ui::setTextColor(note, ui::colors().onSurfaceVariant);
    add(m_extractBox, note);
    QPushButton* cancel = button(QStringLiteral("Отменить"), QStringLiteral("cancelExtract"), ui::Icon::Close);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_extractJob)
            m_extractJob->cancel();
    });
    auto* cancelRow = new QHBoxLayout;
    cancelRow->addWidget(cancel);
    cancelRow->addStretch(1);
    static_cast<QVBoxLayout*>(m_extractBox->layout())->addLayout(cancelRow);
    add(m_subtitles, m_extractBox);

    m_offsetBox = column();
    m_offsetBox->setObjectName(QStringLiteral("offsetBox"));
    auto* offsetRow = new QHBoxLayout;
    offsetRow->setSpacing(ui::spacing::s);
    offsetRow->addWidget(ui::label(QStringLiteral("Сдвиг, с"), ui::TextRole::Small));
    m_offsetField = new QLineEdit;
    m_offsetField->setObjectName(QStringLiteral("offsetField"));
    m_offsetField->setMaximumWidth(110);
    m_offsetField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_offsetField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+-]?[0-9]*([.,][0-9]*)?")), m_offsetField));
    offsetRow->addWidget(m_offsetField);
    QPushButton* shift = button(QStringLiteral("Сдвинуть"), QStringLiteral("shift"));
    offsetRow->addWidget(shift);
    offsetRow->addStretch(1);
    const auto shiftByField = [this] { shiftTo(sources::offsetFromField(project(), m_offsetField->text())); };
    connect(m_offsetField, &QLineEdit::returnPressed, this, shiftByField);
    connect(shift, &QPushButton::clicked, this, shiftByField);
    static_cast<QVBoxLayout*>(m_offsetBox->layout())->addLayout(offsetRow);
    QPushButton* fromPlayer =
        button(QStringLiteral("Выбранная фраза начинается сейчас"), QStringLiteral("shiftFromPlayer"), ui::Icon::Target);
    connect(fromPlayer, &QPushButton::clicked, this, [this] { shiftFromPlayer(); });
    auto* playerRow = new QHBoxLayout;
    playerRow->addWidget(fromPlayer);
    playerRow->addStretch(1);
    static_cast<QVBoxLayout*>(m_offsetBox->layout())->addLayout(playerRow);
    QLabel* shiftNote = small(QStringLiteral("Субтитры от другой раздачи бывают сдвинуты на секунды: послушайте фразу, "
                                             "остановите плеер на её начале и нажмите — сдвинутся все."));
    ui::setTextColor(shiftNote, ui::colors().onSurfaceVariant);
    add(m_offsetBox, shiftNote);
    add(m_subtitles, m_offsetBox);
    return m_subtitles;
}

QWidget* TextSourcePanel::buildSpeech()
{
    m_speech = column();
    m_speech->setObjectName(QStringLiteral("speech"));
    m_lookingForModel = small(QStringLiteral("Ищу модель распознавания…"), QStringLiteral("lookingForModel"));
    add(m_speech, m_lookingForModel);
    return m_speech;
}

void TextSourcePanel::refresh()
{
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
}

void TextSourcePanel::refreshSubtitles()
{
    const bool fromChosen = phrasesFromChosenSource();
    m_take->setText(fromChosen ? QStringLiteral("Взять фразы заново") : QStringLiteral("Взять фразы из субтитров"));
    m_take->setEnabled(!m_subtitleBusy);
    m_readBar->setVisible(m_subtitleBusy && !m_extractJob);
    m_extractBox->setVisible(m_subtitleBusy && m_extractJob);
    if (m_subtitleBusy && m_extractJob)
        refreshExtractProgress();
    m_offsetBox->setVisible(fromChosen);
    if (fromChosen && !m_offsetFieldMade) {
        m_offsetFieldMade = true;
        m_offsetField->setText(foundation::formatSignedSeconds(project().phrasesFrom()->offset));
    }
}

void TextSourcePanel::refreshExtractProgress()
{
    if (!m_extractJob)
        return;
    const double progress = m_extractJob->progress();
    const std::optional<double> duration = m_opened.probe.duration;
    const bool hasValue = progress > 0 && duration && *duration > 0;
    setBarValue(m_extractBar, hasValue ? std::optional<double>(progress / *duration) : std::nullopt);

    QString status = QStringLiteral("Читаю субтитры из видео");
    if (hasValue)
        status += QStringLiteral(": ") + hhmmss(progress) + QStringLiteral(" из ") + hhmmss(*duration);
    const int elapsed = std::max(0, m_extractJob->elapsed());
    status += QStringLiteral(" · идёт ") + QString::number(elapsed / 60) + QLatin1Char(':')
              + QStringLiteral("%1").arg(elapsed % 60, 2, 10, QLatin1Char('0'));
    m_extractStatus->setText(status);

    const sources::LiveCues live = m_extractJob->live();
    m_extractCues->setText(live.count != 0 ? QStringLiteral("Реплик: ") + QString::number(live.count)
                                        + QStringLiteral(" · последняя: «") + live.lastText.value_or(QString())
                                        + QStringLiteral("»")
                                  : QStringLiteral("Реплик пока нет"));
}

void TextSourcePanel::refreshSpeech()
{
    m_lookingForModel->setVisible(!m_speechStateLoaded);
}

void TextSourcePanel::setSubtitleBusy(bool busy)
{
    m_subtitleBusy = busy;
    refresh();
}

void TextSourcePanel::watchJob(sources::SubtitleExtractJob* job)
{
    connect(job, &sources::SubtitleExtractJob::progressChanged, this, &TextSourcePanel::refreshExtractProgress);
    connect(job, &sources::SubtitleExtractJob::elapsedChanged, this, &TextSourcePanel::refreshExtractProgress);
    connect(job, &sources::SubtitleExtractJob::liveChanged, this, &TextSourcePanel::refreshExtractProgress);
}

QFuture<bool> TextSourcePanel::confirmReplacePhrases()
{
    const qsizetype clips = project().clips().size();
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

QFuture<bool> TextSourcePanel::takeSubtitles()
{
    if (m_subtitleBusy)
        return ready(true);
    return [](QPointer<TextSourcePanel> self) -> Flow<bool> {
        // The take ends with the source it started with, whatever is chosen meanwhile.
        const TextSource source = self->project().textSource();
        if (source.kind != TextSourceKind::subtitleTrack && source.kind != TextSourceKind::subtitleFile)
            co_return true;
        const std::optional<media::MediaTools> tools = self->m_env.tools();
        if (source.kind == TextSourceKind::subtitleTrack && !tools) {
            self->snack(QStringLiteral("Без ffmpeg субтитры из видео не выгрузить."));
            co_return true;
        }
        if (!co_await self->confirmReplacePhrases() || !self)
            co_return true;

        self->setSubtitleBusy(true);
        const std::shared_ptr<project::ProjectDocument> document = self->m_opened.document;
        const QString folder = document->projectFolder();
        const QString videoPath = document->project().video().path;

        bool clean = true;
        std::optional<sources::CueList> cues;
        std::exception_ptr failure;
        try {
            if (source.kind == TextSourceKind::subtitleFile) {
                cues = co_await sources::readSubtitleFile(source.path.value_or(QString()));
            } else {
                const int ordinal = source.ordinal.value_or(0);
                const QString cache = sources::subtitleCachePath(folder, videoPath, ordinal);
                if (QFileInfo::exists(cache)) {
                    cues = co_await sources::readSubtitleFile(cache);
                } else {
                    std::optional<QString> codec;
                    for (const media::SubtitleStreamInfo& stream : self->m_opened.probe.subtitles) {
                        if (stream.ordinal == ordinal) {
                            codec = stream.codec;
                            break;
                        }
                    }
                    // The job outlives a panel that goes away meanwhile: cancelled, it still ends its run.
                    std::unique_ptr<sources::SubtitleExtractJob, void (*)(sources::SubtitleExtractJob*)> job(
                        new sources::SubtitleExtractJob(*tools, videoPath, ordinal, codec, folder,
                                                        self->m_opened.probe.startTime),
                        [](sources::SubtitleExtractJob* j) { j->deleteLater(); });
                    self->m_extractJob = job.get();
                    self->watchJob(job.get());
                    self->refresh();
                    try {
                        cues = co_await job->run();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    if (self)
                        self->m_extractJob = nullptr;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const sources::SubtitleLoadError& error) {
                if (self)
                    self->snack(error.message());
            } catch (const sources::SubtitleLoadCancelled&) {
            } catch (const project::Internal::FutureCancelled&) {
            } catch (...) {
                clean = false;
                recordUnexpected();
            }
        } else if (self && cues) {
            const project::Project& project = self->project();
            const double offset =
                project.phrasesFrom() && project.phrasesFrom()->sameSource(source) ? project.phrasesFrom()->offset : 0.0;
            // A negative offset would push the first cues before the file's start: they are
            // clamped at 0, and a cue left with nothing after 0 is dropped.
            project::PhraseDrafts drafts;
            for (const sources::Cue& cue : sources::shiftCues(*cues, offset)) {
                const double end = foundation::roundToMs(cue.end);
                if (end > 0)
                    drafts.push_back({foundation::roundToMs(cue.start), end, cue.text});
            }
            if (self->m_onReplacePhrases)
                self->m_onReplacePhrases(drafts, source.copyWith(offset));
            if (self) {
                self->m_offsetFieldMade = true;
                self->m_offsetField->setText(foundation::formatSignedSeconds(offset));
            }
        }
        if (self)
            self->setSubtitleBusy(false);
        co_return clean;
    }(QPointer<TextSourcePanel>(this));
}

void TextSourcePanel::shiftTo(double offset)
{
    if (const std::optional<QString> text = sources::shiftSubtitlePhrases(m_editor, offset)) {
        m_offsetField->setText(*text);
        if (m_onSettingsChanged)
            m_onSettingsChanged();
    }
}

QFuture<bool> TextSourcePanel::shiftFromPlayer()
{
    if (!m_player)
        return ready(true);
    return [](QPointer<TextSourcePanel> self) -> Flow<bool> {
        std::optional<double> position;
        try {
            position = co_await self->m_player->positionSeconds();
        } catch (...) {
            position.reset();
        }
        if (!self)
            co_return true;
        const std::optional<double> offset = sources::offsetFromPlayer(self->m_editor, position);
        if (!offset)
            self->snack(
                QStringLiteral("Выберите фразу в списке и поставьте плеер туда, где она на самом деле начинается."));
        else
            self->shiftTo(*offset);
        co_return true;
    }(QPointer<TextSourcePanel>(this));
}

QString TextSourcePanel::firstPauseText() const
{
    return QString::number(project().textSource().pause.value_or(project::kDefaultWordPause), 'f', 2);
}

QString TextSourcePanel::firstMaxLenText() const
{
    return QString::number(project().textSource().maxLen.value_or(project::kDefaultLongestPhrase), 'f', 1);
}

project::TextSource TextSourcePanel::speechSourceFromFields() const
{
    // Fields not shown yet read as the text they would first be given.
    const QString pauseText = m_detailsFieldsMade ? m_pauseField->text() : firstPauseText();
    const QString maxLenText = m_detailsFieldsMade ? m_maxLenField->text() : firstMaxLenText();
    const double pause = foundation::parseDecimalOr(pauseText, project::kDefaultWordPause);
    const double maxLen = foundation::parseDecimalOr(maxLenText, project::kDefaultLongestPhrase);
    return TextSource{.kind = TextSourceKind::speech,
                      .offset = 0,
                      .model = QStringLiteral("gigaam-v2-ru"),
                      .pause = pause,
                      .maxLen = maxLen};
}

QFuture<bool> TextSourcePanel::refreshSpeechState()
{
    m_speechStateOrdinal = audioOrdinal();
    const quint64 generation = ++m_speechGeneration;
    m_speechModel = m_env.findModel();
    if (generation == m_speechGeneration) {
        m_speechStateLoaded = true;
        refresh();
    }
    return ready(true);
}

QFuture<bool> TextSourcePanel::startRecognition(bool)
{
    return ready(true);
}

QFuture<bool> TextSourcePanel::rebuildFromSavedWords()
{
    return ready(true);
}

QFuture<bool> TextSourcePanel::chooseSpeechModelFolder()
{
    return ready(true);
}

QFuture<bool> TextSourcePanel::openSetup()
{
    return ready(true);
}

void TextSourcePanel::onRunnerChanged() {}

} // namespace vantrel::screens
