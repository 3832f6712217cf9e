// The speech side of the text source panel: the model, the recognition run and the phrases
// from its saved words.
#include "screens/source/text_source_panel.h"

#include "screens/source/text_source_panel_parts.h"

#include "diagnostics/log.h"
#include "foundation/formatters.h"
#include "media/setup/setup_component.h"
#include "media/worker_run.h"
#include "project/opened_project.h"
#include "project/phrases_from_words.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantrel::screens {

using namespace Internal;

// Runs the speech side of the panel: it shows what is still needed, starts or stops recognition
// and makes phrases from saved words. refreshSpeechState() gathers the model, the resume point and
// the presence of final words into fields; refreshSpeech() draws from them and the runner's phase,
// so a new model or words file shows only after a new lookup. The actions are coroutines that hold
// the panel by a guarded pointer, since it may be closed while they wait. Starting a run writes
// the source into the project but replaces no phrases; rebuilding hands new drafts to the
// callback.
QString formatRemaining(double seconds)
{
    // Rounded down and never below zero: 59.9 gives 59 seconds, 150 gives 2 minutes, -3 gives 0
    // seconds.
    const double whole = std::max(0.0, std::floor(seconds));
    if (whole >= 60)
        return QString::number(qint64(whole / 60)) + QStringLiteral(" мин");
    return QString::number(qint64(whole)) + QStringLiteral(" с");
}

QWidget* TextSourcePanel::buildSpeech()
{
    m_speech = column();
    m_speech->setObjectName(QStringLiteral("speech"));
    m_noAudio = small(QStringLiteral("Звуковых дорожек в файле нет — распознавать нечего."), QStringLiteral("noAudio"));
    add(m_speech, m_noAudio);
    m_lookingForModel = small(QStringLiteral("Ищу модель распознавания…"), QStringLiteral("lookingForModel"));
    add(m_speech, m_lookingForModel);

    m_noModelBox = column();
    m_noModelBox->setObjectName(QStringLiteral("noModelBox"));
    add(m_noModelBox, small(QStringLiteral("Нужна модель распознавания GigaAM v2 (русский), около 240 МБ, лицензия MIT. В "
                                           "окне «Подготовка» ")
                                + media::setupOffer(media::speechModelComponent(), QStringLiteral("её")),
                            QStringLiteral("noModelText")));
    QPushButton* setup = button(QStringLiteral("Подготовка…"), QStringLiteral("openSetup"), ui::Icon::Download);
    connect(setup, &QPushButton::clicked, this, [this] { openSetup(); });
    QPushButton* folder = button(QStringLiteral("Указать папку модели…"), QStringLiteral("chooseModelFolder"));
    connect(folder, &QPushButton::clicked, this, [this] { chooseSpeechModelFolder(); });
    addButtonRow(m_noModelBox, {setup, folder});
    add(m_speech, m_noModelBox);

    m_noFfmpeg = small(QStringLiteral("Без ffmpeg звук не прочитать."), QStringLiteral("noFfmpeg"));
    add(m_speech, m_noFfmpeg);

    m_readyBox = column();
    m_readyBox->setObjectName(QStringLiteral("readyBox"));
    add(m_readyBox, small(QStringLiteral("Модель: GigaAM v2 (русский)"), QStringLiteral("modelName")));

    m_runningBox = column(nullptr, ui::spacing::xs);
    m_runningBox->setObjectName(QStringLiteral("runningBox"));
    m_runBar = progressBar(QStringLiteral("runBar"));
    add(m_runningBox, m_runBar);
    m_runStatus = small(QString(), QStringLiteral("runStatus"));
    add(m_runningBox, m_runStatus);
    m_stop = button(QStringLiteral("Остановить"), QStringLiteral("stop"), ui::Icon::Stop);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_runner)
            m_runner->stop();
    });
    addButtonRow(m_runningBox, {m_stop});
    QLabel* stopNote =
        small(QStringLiteral("Сделанное не пропадёт: остановить можно в любой момент и продолжить потом."));
    ui::setTextColor(stopNote, ui::colors().onSurfaceVariant);
    add(m_runningBox, stopNote);
    add(m_readyBox, m_runningBox);

    m_idleBox = column();
    m_idleBox->setObjectName(QStringLiteral("idleBox"));
    m_runError = small(QString(), QStringLiteral("runError"));
    ui::setTextColor(m_runError, ui::colors().error);
    add(m_idleBox, m_runError);
    m_recognize = button(QString(), QStringLiteral("recognize"), ui::Icon::Speaking);
    // The lambda drops the bool that clicked carries; connected directly, it would arrive as
    // again.
    connect(m_recognize, &QPushButton::clicked, this, [this] { startRecognition(); });
    m_recognizeAgain = button(QStringLiteral("Распознать заново"), QStringLiteral("recognizeAgain"));
    connect(m_recognizeAgain, &QPushButton::clicked, this, [this] { startRecognition(true); });
    addButtonRow(m_idleBox, {m_recognize, m_recognizeAgain});
    m_fromSavedWords = button(QStringLiteral("Взять фразы из готовой расшифровки"), QStringLiteral("fromSavedWords"));
    connect(m_fromSavedWords, &QPushButton::clicked, this, [this] { rebuildFromSavedWords(); });
    addButtonRow(m_idleBox, {m_fromSavedWords});
    add(m_readyBox, m_idleBox);

    m_details = button(QStringLiteral("Подробнее"), QStringLiteral("details"), ui::Icon::ChevronDown);
    m_details->setFlat(true);
    connect(m_details, &QPushButton::clicked, this, [this] {
        m_detailsOpen = !m_detailsOpen;
        refresh();
    });
    addButtonRow(m_readyBox, {m_details});

    m_detailsBox = column();
    m_detailsBox->setObjectName(QStringLiteral("detailsBox"));
    auto* fields = new QHBoxLayout;
    fields->setSpacing(ui::spacing::m);
    const auto numberField = [&](const QString& caption, const QString& name) {
        QWidget* box = column(nullptr, ui::spacing::xs);
        add(box, ui::label(caption, ui::TextRole::Small));
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // Lets through an empty field, 0,5 and .5 but no sign. The field is made the validator's
        // parent, as setValidator does not take it over.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*([.,][0-9]*)?")), edit));
        add(box, edit);
        fields->addWidget(box, 1);
        return edit;
    };
    m_pauseField = numberField(QStringLiteral("Пауза между фразами, с"), QStringLiteral("pauseField"));
    m_maxLenField = numberField(QStringLiteral("Фраза не длиннее, с"), QStringLiteral("maxLenField"));
    static_cast<QVBoxLayout*>(m_detailsBox->layout())->addLayout(fields);
    QLabel* detailsNote = small(QStringLiteral(
        "Фраза кончается на паузе длиннее порога или там, где переросла предел. Меньше пауза — фразы короче."));
    ui::setTextColor(detailsNote, ui::colors().onSurfaceVariant);
    add(m_detailsBox, detailsNote);
    m_rebuild = button(QStringLiteral("Разбить заново"), QStringLiteral("rebuild"));
    connect(m_rebuild, &QPushButton::clicked, this, [this] { rebuildFromSavedWords(); });
    addButtonRow(m_detailsBox, {m_rebuild});
    add(m_readyBox, m_detailsBox);

    add(m_speech, m_readyBox);
    return m_speech;
}

bool TextSourcePanel::runGoing() const
{
    if (!m_runner)
        return false;
    const project::TranscriptionPhase phase = m_runner->phase();
    // Stopping still counts as going, so the start buttons stay hidden and onRunnerChanged() holds
    // its lookup back until the run has ended.
    return phase == project::TranscriptionPhase::running || phase == project::TranscriptionPhase::stopping;
}

bool TextSourcePanel::hasAudio() const
{
    return !m_opened.probe.audio.empty();
}

void TextSourcePanel::refreshSpeech()
{
    // Without a sound track neither the model nor ffmpeg matters.
    const bool audio = hasAudio();
    // Each flag includes the one before it, so exactly one of the five parts below is visible.
    // With sound, a finished lookup and no model, only m_noModelBox shows. The tools are asked for
    // only once a model is there.
    const bool loaded = audio && m_speechStateLoaded;
    const bool model = loaded && m_speechModel;
    const bool tools = model && m_env.tools();
    m_noAudio->setVisible(!audio);
    m_lookingForModel->setVisible(audio && !loaded);
    m_noModelBox->setVisible(loaded && !model);
    m_noFfmpeg->setVisible(model && !tools);
    m_readyBox->setVisible(tools);
    if (!tools)
        return;
    const bool going = runGoing();
    m_runningBox->setVisible(going);
    m_idleBox->setVisible(!going);
    if (going)
        refreshRunning();
    else
        refreshIdle();

    m_details->setIcon(ui::icon(m_detailsOpen ? ui::Icon::ChevronUp : ui::Icon::ChevronDown));
    m_detailsBox->setVisible(m_detailsOpen);
    if (m_detailsOpen)
        ensureDetailsFields();
    // Needs finished words to cut anew, and a run under way may be about to replace them.
    m_rebuild->setVisible(m_finalWordsExist && !going);
}

void TextSourcePanel::refreshRunning()
{
    // refreshSpeech() comes here only while runGoing() is true, which also means m_runner is not
    // null.
    setBarValue(m_runBar, m_runner->progress());
    QString status = QStringLiteral("Распознано ") + hhmmss(m_runner->doneTo());
    // Total and estimate are left out while unknown. For 600 of 3600 seconds with 725 left, the
    // line gives 00:10:00, 01:00:00 and 12 minutes.
    if (const std::optional<double> duration = m_runner->duration())
        status += QStringLiteral(" из ") + hhmmss(*duration);
    if (const std::optional<double> remaining = m_runner->remainingEstimate())
        status += QStringLiteral(" · осталось около ") + formatRemaining(*remaining);
    m_runStatus->setText(status);
    const bool stopping = m_runner->phase() == project::TranscriptionPhase::stopping;
    m_stop->setText(stopping ? QStringLiteral("Останавливаю…") : QStringLiteral("Остановить"));
    // Disabling the button can take the focus from it, which refresh() notices and reports by
    // focusLeft.
    m_stop->setEnabled(!stopping);
}

namespace {

// A reader's reason as a sentence of its own: some are worded as one already, some as its part.
QString sentenceOf(QString reason)
{
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    // An empty reason becomes a lone full stop; one that already ends with it gets no second.
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return reason;
}

} // namespace

void TextSourcePanel::refreshIdle()
{
    const bool failed = m_runner && m_runner->phase() == project::TranscriptionPhase::failed;
    const std::optional<QString> error = m_runner ? m_runner->error() : std::nullopt;
    // A start would read the damaged file again and fail the same way: only starting anew helps.
    const bool damaged = m_partialDamage && !m_finalWordsExist;
    // A failed run's own error goes before the damage of the partial file when both are there.
    m_runError->setVisible((failed && error) || damaged);
    if (failed && error)
        m_runError->setText(QStringLiteral("Не получилось: ") + *error);
    else if (damaged)
        m_runError->setText(sentenceOf(*m_partialDamage)
                            + QStringLiteral(" Начатое не продолжить: «Распознать заново» начнёт сначала."));
    // Finished words leave only the redo button of these two, and so does a damaged partial file;
    // a resume point alone shows both continuing and starting anew.
    m_recognize->setVisible(!m_finalWordsExist && !damaged);
    // A resume point of 754 seconds reads as 00:12:34.
    m_recognize->setText(m_resumePoint ? QStringLiteral("Продолжить с ") + hhmmss(*m_resumePoint)
                                       : QStringLiteral("Распознать"));
    m_recognizeAgain->setVisible(m_finalWordsExist || m_resumePoint || damaged);
    // Not offered when the phrases already come from this source; m_rebuild under the details
    // remains for cutting them again.
    m_fromSavedWords->setVisible(m_finalWordsExist && !phrasesFromChosenSource());
}

void TextSourcePanel::ensureDetailsFields()
{
    // Later redraws must not overwrite what the user has typed.
    if (m_detailsFieldsMade)
        return;
    m_detailsFieldsMade = true;
    m_pauseField->setText(firstPauseText());
    m_maxLenField->setText(firstMaxLenText());
}

void TextSourcePanel::onRunnerChanged()
{
    refresh();
    // A run that ended, stopped or failed may have left other files behind, so what is on disk is
    // read again; during a run the redraw is enough.
    if (!runGoing())
        refreshSpeechState();
}

bool TextSourcePanel::tellSpeechFailure(const QPointer<TextSourcePanel>& self)
{
    try {
        // Throws the exception being handled once more to sort it by type, so callers have to be
        // inside a catch. Without one the program would end.
        throw;
    } catch (const sources::WordsFileError& error) {
        if (self)
            self->snack(error.message());
        return true;
    } catch (...) {
        recordUnexpected();
        return false;
    }
}

QString TextSourcePanel::firstPauseText() const
{
    // Two decimals: 0.5 shows as 0.50. speechSourceFromFields() parses this same text while the
    // fields are unfilled, so a stored 0.456 is used as 0.46.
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
    // The validator lets an empty field or a lone point through, so the defaults are given as a
    // fallback.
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
    // The panel is passed as an argument, not captured: arguments are kept in the coroutine for
    // its whole life, while captures belong to the lambda object, which is gone after this
    // statement. The flows below are built the same way.
    return [](QPointer<TextSourcePanel> self) -> Flow<bool> {
        // Noted at the start, not the end: refresh() compares it with the current track and would
        // otherwise ask for the same lookup again.
        self->m_speechStateOrdinal = self->audioOrdinal();
        // Refreshes are not queued; a later one may finish first, and then the earlier one's
        // answer (perhaps for another audio track) is stale.
        const quint64 generation = ++self->m_speechGeneration;
        // All that is needed from the panel is taken before the wait, after which it may no longer
        // exist.
        const std::optional<media::SpeechModelPaths> model = self->m_env.findModel();
        const sources::WordsHeader expected = sources::expectedWordsHeader(self->project());
        const QString wordsFile = self->m_runner ? self->m_runner->location().wordsFile() : QString();
        std::optional<double> resume;
        std::optional<QString> damage;
        try {
            const QFuture<std::optional<double>> reading = self->m_env.readResumePoint(expected);
            resume = co_await reading;
        } catch (const sources::WordsFileError& error) {
            // The resume point stays empty, and the message is what refreshIdle() shows next to
            // the offer to start anew.
            damage = error.message();
        } catch (const std::exception&) {
            // Not the file's fault (the pool, the runner gone): nothing to continue from.
            resume.reset();
        }
        const bool finalExists = !wordsFile.isEmpty() && QFileInfo::exists(wordsFile);
        // self is tested first, as the generation lives in the panel. If lookup 5 ends before
        // lookup 4, then 4 finds 5 here and drops its answer.
        if (!self || generation != self->m_speechGeneration)
            co_return true;
        // Set together with no wait between them, so a redraw never sees the fields of two lookups
        // mixed.
        self->m_speechModel = model;
        self->m_resumePoint = resume;
        self->m_partialDamage = damage;
        self->m_finalWordsExist = finalExists;
        self->m_speechStateLoaded = true;
        self->refresh();
        co_return true;
    }(QPointer<TextSourcePanel>(this));
}

QFuture<bool> TextSourcePanel::startRecognition(bool again)
{
    const std::optional<media::MediaTools> tools = m_env.tools();
    // A call that comes without one of these does nothing and is no failure.
    if (!tools || !m_speechModel || !m_runner || !hasAudio())
        return ready(true);
    // Tools and model are passed by value because a lookup during the question may change
    // m_speechModel.
    return [](QPointer<TextSourcePanel> self, media::MediaTools tools, media::SpeechModelPaths model,
              bool again) -> Flow<bool> {
        try {
            if (again) {
                // Asked even without clips, since saved words are at stake; the plain start asks
                // only when there are clips.
                const QFuture<bool> asked = self->askConfirmation(
                    QStringLiteral("Распознать заново?"),
                    QStringLiteral("Готовая расшифровка удалится, фразы заменятся новыми, когда распознавание "
                                   "закончится. Отметки перенесутся на новые фразы по времени."),
                    QStringLiteral("Распознать заново"));
                const bool confirmed = co_await asked;
                // The question can stay open for long, so the panel and the runner are both tested
                // again. A refusal is not a failure and also gives true.
                if (!confirmed || !self || !self->m_runner)
                    co_return true;
                // The runner removes the words files once the new run is under way, not before.
            } else {
                const QFuture<bool> asked = self->confirmReplacePhrases();
                const bool confirmed = co_await asked;
                if (!confirmed || !self || !self->m_runner)
                    co_return true;
            }
            // Written only after consent, so a refusal leaves the project as it was.
            self->project().setTextSource(self->speechSourceFromFields());
            if (self->m_onSettingsChanged)
                self->m_onSettingsChanged();
            // The callback runs the owner's code, after which the panel may be gone.
            if (!self || !self->m_runner)
                co_return true;
            // Without a chosen track the run takes ordinal 1.
            const int ordinal = self->audioOrdinal().value_or(1);
            const QString video = self->project().video().path;
            const sources::FfmpegAudioInput input{tools.ffmpeg, video, ordinal};
            const QFuture<void> starting = self->m_runner->start(ordinal, input, model, again);
            co_await starting;
        } catch (...) {
            co_return tellSpeechFailure(self);
        }
        co_return true;
    }(QPointer<TextSourcePanel>(this), *tools, *m_speechModel, again);
}

QFuture<bool> TextSourcePanel::rebuildFromSavedWords()
{
    if (!m_runner)
        return ready(true);
    // The location is copied from the runner first, so the worker's reading needs neither the
    // panel nor the runner.
    return [](QPointer<TextSourcePanel> self, project::WordsLocation location) -> Flow<bool> {
        try {
            // Hours of words: read off the UI thread.
            const QFuture<std::optional<project::RecognizedWords>> reading =
                media::runInWorker([location] { return sources::readFinalWords(location); });
            const std::optional<project::RecognizedWords> words = co_await reading;
            // Read before asking, so no question comes up when there are no words to use.
            if (!words || !self)
                co_return true;
            const QFuture<bool> asked = self->confirmReplacePhrases();
            const bool confirmed = co_await asked;
            if (!confirmed || !self)
                co_return true;
            project::TextSource source = self->speechSourceFromFields();
            // A model named by the phrases' present source is kept in place of the fixed name that
            // speechSourceFromFields() gives.
            if (const auto& from = self->project().phrasesFrom(); from && from->model)
                source = source.copyWith(std::nullopt, *from->model);
            self->project().setTextSource(source);
            // The longest phrase comes before the pause; both are plain numbers, so a swap would
            // still compile.
            const project::PhraseDrafts drafts = project::buildPhrasesFromWords(
                *words, source.maxLen.value_or(project::kDefaultLongestPhrase),
                source.pause.value_or(project::kDefaultWordPause));
            if (self->m_onReplacePhrases)
                self->m_onReplacePhrases(drafts, source);
        } catch (...) {
            co_return tellSpeechFailure(self);
        }
        co_return true;
    }(QPointer<TextSourcePanel>(this), m_runner->location());
}

QFuture<bool> TextSourcePanel::chooseSpeechModelFolder()
{
    return [](QPointer<TextSourcePanel> self) -> Flow<bool> {
        // Turns the dialog's callback into something to wait for. QPromise cannot be copied, so
        // the shared pointer lets the callback be copied.
        auto picked = std::make_shared<QPromise<std::optional<QString>>>();
        picked->start();
        QFuture<std::optional<QString>> answer = picked->future();
        self->m_env.pickFolder(self, QStringLiteral("Папка модели GigaAM v2 (русский)"),
                               [picked](std::optional<QString> folder) {
                                   // A second answer is ignored, as the promise is already
                                   // finished.
                                   if (picked->future().isFinished())
                                       return;
                                   picked->addResult(std::move(folder));
                                   picked->finish();
                               });
        std::optional<QString> folder;
        try {
            folder = co_await answer;
        } catch (const project::Internal::FutureCancelled&) {
            folder.reset();
        }
        // Closing the dialog without a folder changes nothing, so no lookup follows.
        if (!folder || !self)
            co_return true;
        // Three outcomes: found, no model there, or a refusal with its reason. The last two are
        // told to the user, the first shows in the redraw.
        bool found = false;
        std::optional<QString> refusal;
        try {
            found = self->m_env.setModelFolder(*folder).has_value();
        } catch (const media::SetupError& refused) {
            refusal = refused.message(); // the files are there but would not load; the folder stays as it was
        }
        if (refusal) {
            diagnostics::logWarn(QStringLiteral("speech.model"), QStringLiteral("Модель в указанной папке не подходит"),
                                 {{"error", *refusal}});
            self->snack(*refusal + QLatin1Char('.'));
        } else {
            diagnostics::logInfo(QStringLiteral("speech.model"),
                                 found ? QStringLiteral("Папка модели указана")
                                       : QStringLiteral("В указанной папке модели нет"),
                                 {{"found", found}});
        }
        if (!found && !refusal)
            self->snack(QStringLiteral("В папке нет модели: нужны encoder…onnx, decoder…onnx, joiner…onnx и tokens.txt "
                                       "(или папка sherpa-onnx-nemo-transducer-giga-am-v2-russian-2025-04-19 с ними)."));
        // Done after each outcome; findModel() decides what the panel shows, not the result above.
        const QFuture<bool> refreshing = self->refreshSpeechState();
        co_await refreshing;
        co_return true;
    }(QPointer<TextSourcePanel>(this));
}

QFuture<bool> TextSourcePanel::openSetup()
{
    return [](QPointer<TextSourcePanel> self) -> Flow<bool> {
        try {
            const QFuture<void> setup = self->m_env.openSetup(self);
            // A cancelled setup counts as a closed one: part of it may have been installed, so the
            // lookup follows either way.
            co_await setup;
        } catch (const project::Internal::FutureCancelled&) {
        }
        if (self) {
            const QFuture<bool> refreshing = self->refreshSpeechState();
            co_await refreshing;
        }
        co_return true;
    }(QPointer<TextSourcePanel>(this));
}

} // namespace vantrel::screens
