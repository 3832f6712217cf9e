#include "screens/source/text_source_panel.h"
#include "media/setup/setup_component.h"

#include "file_bytes.h"
#include "text_source_fixture.h"

#include "diagnostics/testing/log_capture.h"
#include "project/phrases_from_words.h"
#include "sources/words_files.h"

#include <QDialog>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vantrel::screens {
namespace {

using project::RecognizedWords;
using project::TextSource;
using project::TextSourceKind;
using project::TranscriptionPhase;
using testing::openQuestion;
using testing::PanelFixture;
using vantrel::testing::awaitResult;
using vantrel::testing::waitUntil;

RecognizedWords someWords()
{
    // The gaps between the words are 0.1, 1.9 and 0.1 s, so the middle one alone is longer than
    // the pauses of 0.4 and 0.3 s used below.
    return {{0.2, 0.6, " привет"}, {0.7, 1.1, " мир."}, {3.0, 3.4, " дальше"}, {3.5, 4.0, " идём"}};
}

class Speech : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // The lookup finds the model unless a test resets m_foundModel, which has to happen before
        // the panel is built.
        m_foundModel = m_model;
    }
    const TextSource speech{.kind = TextSourceKind::speech};

    // An audio of nullopt stands for a project without a sound track; the default is the track
    // with ordinal 1, the one most partial files here are written for.
    void makeSpeechPanel(project::ProjectFields fields = {}, std::optional<project::AudioRef> audio = project::AudioRef{1, 1})
    {
        // A test that passes its own speech source, for example with a pause of 0.5, keeps it; an
        // unset one becomes plain speech with no model named.
        if (fields.textSource.kind == TextSourceKind::none)
            fields.textSource = speech;
        makePanel(std::move(fields), audio);
        // The saved words are looked up asynchronously, and until the answer comes the panel shows
        // its waiting state instead of the buttons. A failed ASSERT here leaves this helper but
        // not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return panel()->speechStateLoaded(); }));
    }
    project::WordsLocation location() const { return project::WordsLocation::of(m_dir.filePath("project"), m_video); }
    // A partial words file of the track whose last window ends at `end`.
    void writePartial(int ordinal, double end)
    {
        sources::WordsHeader header;
        header.audioOrdinal = ordinal;
        sources::writePartialHeader(location(), header);
        sources::appendPartialWindow(location(), {{end - 1.0, end - 0.5, " слово"}}, end - 20.0, end);
    }
    // The speech buttons shown, in order.
    QStringList buttons() const
    {
        // The order is that of this list, not of the layout. Hidden buttons are left out, and a
        // disabled one gets a suffix, so one comparison checks presence, text and enabled state.
        QStringList out;
        for (const char* name : {"recognize", "recognizeAgain", "fromSavedWords", "stop", "rebuild", "openSetup",
                                 "chooseModelFolder"})
            if (visible(name))
                out << buttonText(name) + (button(name)->isEnabled() ? QString() : QStringLiteral(" (выкл.)"));
        return out;
    }
    // This is the newest run: after a second start it answers for another object than before. Wait
    // until the launcher has the run before calling it.
    sources::testing::FakeRecognizerRun& run() const { return m_launcher->lastRun(); }
    // What a reader of the words files says of them; empty when it reads them.
    template <class Read>
    static QString wordsFileError(Read read)
    {
        try {
            read();
        } catch (const sources::WordsFileError& error) {
            return error.message();
        }
        return {};
    }
};

TEST_F(Speech, WhatIsShownBeforeAndWithoutAModelOrFfmpeg)
{
    // The lookup has not answered yet.
    QPromise<std::optional<double>> never;
    makePanel({.textSource = speech});
    // The fixture's panel is built first and dropped again, leaving the objects the hand-made
    // panel below is constructed from.
    destroyPanel();
    TextSourcePanelEnv pending = env();
    pending.readResumePoint = [&](const sources::WordsHeader&) { return never.future(); };
    auto* waiting = new TextSourcePanel(m_opened, *m_runner, *m_player, *m_editor, {}, {}, pending);
    EXPECT_FALSE(waiting->speechStateLoaded());
    // The panel is not shown as a window, so isVisible() would be false for its children;
    // isVisibleTo() asks whether the label would appear if the panel did.
    EXPECT_TRUE(waiting->findChild<QLabel*>("lookingForModel")->isVisibleTo(waiting));
    EXPECT_EQ(waiting->findChild<QLabel*>("lookingForModel")->text(), "Ищу модель распознавания…");
    delete waiting;

    m_foundModel.reset();
    makeSpeechPanel();
    EXPECT_TRUE(visible("noModelBox"));
    EXPECT_EQ(label("noModelText"), "Нужна модель распознавания GigaAM v2 (русский), около 240 МБ, лицензия MIT. В окне "
                                    "«Подготовка» " + media::setupOffer(media::speechModelComponent(), "её"));
    if (!media::speechModelComponent().verifiable()) { // no download is offered without the archive's digest
        EXPECT_FALSE(label("noModelText").contains("скачать"));
    }
    EXPECT_EQ(buttons(), QStringList({"Подготовка…", "Указать папку модели…"}));

    // The model is put back before the tools are taken away, so that missing ffmpeg is the one
    // reason left for offering no buttons.
    m_foundModel = m_model;
    m_tools.reset();
    makeSpeechPanel();
    EXPECT_TRUE(visible("noFfmpeg"));
    EXPECT_EQ(label("noFfmpeg"), "Без ffmpeg звук не прочитать.");
    EXPECT_TRUE(buttons().isEmpty());
    // The awaited answer is true even though nothing can run, so it is the launcher's empty list
    // that shows no run began.
    EXPECT_TRUE(awaitResult(panel()->startRecognition()));
    EXPECT_TRUE(m_launcher->runs().empty());
}

TEST_F(Speech, AVideoWithoutSoundOffersNoRecognitionAndSaysWhy)
{
    // The probed file and the project have to agree: the track list is emptied here, and the
    // project gets no audio in the next line.
    m_probe.audio.clear();
    makeSpeechPanel({}, std::nullopt);
    EXPECT_TRUE(visible("noAudio"));
    EXPECT_EQ(label("noAudio"), "Звуковых дорожек в файле нет — распознавать нечего.");
    // The missing track takes precedence over the other states: no lookup, model, ffmpeg or ready
    // box may appear beside the reason.
    for (const char* name : {"lookingForModel", "noModelBox", "noFfmpeg", "readyBox"})
        EXPECT_FALSE(visible(name)) << name;
    EXPECT_TRUE(buttons().isEmpty());
    EXPECT_TRUE(awaitResult(panel()->startRecognition()));
    EXPECT_TRUE(m_launcher->runs().empty());
}

TEST_F(Speech, ModelFolderAndSetupLookAgain)
{
    m_foundModel.reset();
    makeSpeechPanel();
    // The capture starts after the panel is built, so the records counted below come from choosing
    // folders.
    diagnostics::testing::LogCapture log;

    m_pickedFolder = m_dir.filePath("empty");
    EXPECT_TRUE(awaitResult(panel()->chooseSpeechModelFolder()));
    EXPECT_EQ(m_folderDialogs, QStringList({"Папка модели GigaAM v2 (русский)"}));
    EXPECT_EQ(snacks(), QStringList({"В папке нет модели: нужны encoder…onnx, decoder…onnx, joiner…onnx и tokens.txt (или "
                                     "папка sherpa-onnx-nemo-transducer-giga-am-v2-russian-2025-04-19 с ними)."}));
    EXPECT_TRUE(visible("noModelBox"));

    m_pickedFolder = m_dir.filePath("with-model");
    m_foundModel = m_model; // what the stored folder now gives
    EXPECT_TRUE(awaitResult(panel()->chooseSpeechModelFolder()));
    // The count is still 1: a folder with a model adds no snack, and the one there is from the
    // empty folder.
    EXPECT_EQ(snacks().size(), 1);
    EXPECT_EQ(panel()->speechModel(), m_model);
    EXPECT_EQ(buttons(), QStringList({"Распознать"}));
    const auto records = log.records("speech.model");
    // One record for each of the two choices, in order: the refused folder, then the accepted one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["msg"], "В указанной папке модели нет");
    EXPECT_EQ(records[0]["data"]["found"], false);
    EXPECT_EQ(records[1]["msg"], "Папка модели указана");
    EXPECT_EQ(records[1]["data"]["found"], true);

    // A cancelled dialog changes nothing; the setup screen is followed by a new lookup.
    m_pickedFolder.reset();
    // The count is taken just before the cancelled dialog, because the earlier choices have
    // already caused lookups of their own.
    const int lookups = m_modelLookups;
    EXPECT_TRUE(awaitResult(panel()->chooseSpeechModelFolder()));
    EXPECT_EQ(m_modelLookups, lookups);
    click("recognize"); // no clips: starts at once
    EXPECT_TRUE(waitUntil([&] { return !m_launcher->runs().empty(); }));
}

// A folder whose model the check refuses is told with the check's reason and stored nowhere.
TEST_F(Speech, AModelFolderTheCheckRefusesIsToldWithItsReason)
{
    m_foundModel.reset();
    makeSpeechPanel();
    diagnostics::testing::LogCapture log;
    m_pickedFolder = m_dir.filePath("damaged-model");
    EXPECT_TRUE(awaitResult(panel()->chooseSpeechModelFolder()));
    EXPECT_EQ(snacks(),
              QStringList({"Модель распознавания не подходит: файл decoder.onnx не разбирается как модель ONNX."}));
    EXPECT_TRUE(visible("noModelBox"));
    const auto records = log.records("speech.model");
    // A refused model leaves one record of its own; the message for a folder without a model is
    // not logged as well.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["msg"], "Модель в указанной папке не подходит");
}

TEST_F(Speech, ButtonsFollowTheWordsFilesAndTheAudioTrack)
{
    makeSpeechPanel();
    EXPECT_FALSE(visible("noAudio"));
    EXPECT_EQ(label("modelName"), "Модель: GigaAM v2 (русский)");
    EXPECT_EQ(buttons(), QStringList({"Распознать"}));

    writePartial(1, 300);
    makeSpeechPanel();
    // 300 s is shown as 00:05:00 on the button that continues.
    EXPECT_EQ(panel()->resumePoint(), 300.0);
    EXPECT_EQ(buttons(), QStringList({"Продолжить с 00:05:00", "Распознать заново"}));

    // Another track: the partial file belongs to track 1.
    project().setAudio(project::AudioRef{2, 2});
    panel()->refresh();
    // refresh() starts another lookup, so the old resume point may still be there right after the
    // call.
    ASSERT_TRUE(waitUntil([&] { return !panel()->resumePoint(); }));
    EXPECT_EQ(buttons(), QStringList({"Распознать"}));

    sources::writeFinalWords(location(), someWords());
    // The panel is back on track 1, but with a finished transcript nothing is offered to continue.
    // The saved words are offered because the present phrases came from a subtitle file.
    makeSpeechPanel({.phrasesFrom = TextSource{.kind = TextSourceKind::subtitleFile, .path = "/v/a.srt"}});
    EXPECT_EQ(buttons(), QStringList({"Распознать заново", "Взять фразы из готовой расшифровки"}));
}

TEST_F(Speech, ADamagedPartialWordsFileOffersOnlyWhatCanWork)
{
    // A line that is not UTF-8 between two windows: the whole lines before it are continued from.
    writePartial(1, 300);
    const QByteArray whole = vantrel::testing::readAll(location().partialWordsFile());
    // The byte d0 opens a two-byte character, and the quote after it cannot complete it. The
    // window after the damaged one is valid, yet continuing from its end at 340 would leave 300 to
    // 320 s without words, so the expected resume point stays 300.
    vantrel::testing::writeAll(location().partialWordsFile(),
                               whole + "{\"start\":300.0,\"end\":320.0,\"words\":[{\"start\":301.0,\"end\":301.5,\"word\":\" \xd0\"}]}\n"
                                   + R"({"start":320.0,"end":340.0,"words":[]})" + "\n");
    makeSpeechPanel();
    EXPECT_EQ(buttons(), QStringList({"Продолжить с 00:05:00", "Распознать заново"}));
    EXPECT_FALSE(visible("runError"));
    click("recognize");
    ASSERT_TRUE(waitUntil([&] { return m_launcher->runs().size() == 1; }));
    EXPECT_EQ(run().request().startAt, 300.0);
    // The start cuts the file before the worker sends anything; otherwise new windows would be
    // appended behind the broken line.
    EXPECT_EQ(vantrel::testing::readAll(location().partialWordsFile()), whole) << "cut back to the lines read";
    // The run is brought to its end, and idle awaited, before the file is overwritten below, so
    // that the run no longer uses it.
    run().ready();
    run().stopped();
    ASSERT_TRUE(waitUntil([&] { return m_runner->phase() == TranscriptionPhase::idle; }));

    // A damage a start cannot pass over: no button that could only fail again.
    vantrel::testing::writeAll(location().partialWordsFile(), whole + "[1,2]\n");
    const QString told = wordsFileError([&] { sources::readPartialWords(location()); });
    ASSERT_FALSE(told.isEmpty());
    makeSpeechPanel();
    EXPECT_EQ(buttons(), QStringList({"Распознать заново"}));
    ASSERT_TRUE(visible("runError"));
    // The panel adds the full stop here, since this message of the reader comes without one.
    EXPECT_EQ(label("runError"), told + ". Начатое не продолжить: «Распознать заново» начнёт сначала.");
}

// The reason of a partial words file that cannot be continued reads as one sentence before the
// way on, whichever way the reader worded it.
TEST_F(Speech, TheReasonOfADamagedPartialWordsFileIsOneSentence)
{
    writePartial(1, 300);
    // Past the bound of words files, made sparse: the reader refuses it by its size.
    ASSERT_TRUE(QFile::resize(location().partialWordsFile(), (qint64(64) << 20) + 1));
    makeSpeechPanel();
    EXPECT_EQ(buttons(), QStringList({"Распознать заново"}));
    ASSERT_TRUE(visible("runError"));
    // This message already ends with a full stop, so the panel must not add a second one as it
    // does for the message in the test above.
    EXPECT_EQ(label("runError").toStdString(),
              QStringLiteral("Файл расшифровки «%1» не читается: в нём 65 МБ, а расшифровка даже многочасового видео "
                             "занимает несколько мегабайт. Распознайте видео заново. Начатое не продолжить: «Распознать "
                             "заново» начнёт сначала.")
                  .arg(QFileInfo(location().partialWordsFile()).fileName())
                  .toStdString());
}

TEST_F(Speech, ALateLookupForTheEarlierTrackIsIgnored)
{
    // Each lookup adds an unanswered promise, so the index is the order of asking and the test can
    // answer in any order it likes.
    std::vector<std::shared_ptr<QPromise<std::optional<double>>>> answers;
    std::vector<int> ordinals;
    makePanel({.textSource = speech});
    destroyPanel();
    TextSourcePanelEnv controlled = env();
    controlled.readResumePoint = [&](const sources::WordsHeader& header) {
        ordinals.push_back(header.audioOrdinal);
        answers.push_back(std::make_shared<QPromise<std::optional<double>>>());
        answers.back()->start();
        return answers.back()->future();
    };
    // The panel goes into m_panel, so panel() and the helpers used below refer to it.
    m_panel = new TextSourcePanel(m_opened, *m_runner, *m_player, *m_editor, {}, {}, controlled);
    ASSERT_EQ(answers.size(), 1u);
    // An empty optional is a real answer, meaning nothing to continue from; it ends the waiting
    // state just as a number would.
    answers[0]->addResult(std::optional<double>());
    answers[0]->finish();
    ASSERT_TRUE(waitUntil([&] { return panel()->speechStateLoaded(); }));

    project().setAudio(project::AudioRef{2, 2});
    panel()->refresh();
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    // Returning to track 1 asks again instead of reusing the first answer, so the lookup for track
    // 2 is now out of date while still open.
    project().setAudio(project::AudioRef{1, 1});
    panel()->refresh();
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(ordinals, (std::vector<int>{1, 2, 1}));

    // The newest lookup (track 1) answers first; the one for track 2 comes late.
    answers[2]->addResult(std::optional<double>(300.0));
    answers[2]->finish();
    ASSERT_TRUE(waitUntil([&] { return panel()->resumePoint() == std::optional<double>(300.0); }));
    // The late answer is empty. Were it accepted, the resume point of 300 would vanish and the
    // continue button with it.
    answers[1]->addResult(std::optional<double>());
    answers[1]->finish();
    // The late answer is delivered by the event it posted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Waiting for this value would prove nothing, as it already holds before the late answer; it
    // is therefore checked after the events have been delivered.
    EXPECT_EQ(panel()->resumePoint(), std::optional<double>(300.0));
    EXPECT_EQ(buttons(), QStringList({"Продолжить с 00:05:00", "Распознать заново"}));
}

TEST_F(Speech, ARunThroughItsPhases)
{
    makeSpeechPanel({.phrases = threePhrases()});
    click("recognize");
    ASSERT_TRUE(waitUntil([&] { return m_runner->phase() == TranscriptionPhase::running; }));
    // Starting writes the settings used into the project: the model's id and the default
    // thresholds of 0.4 and 10.
    EXPECT_EQ(project().textSource(), (TextSource{.kind = TextSourceKind::speech, .model = "gigaam-v2-ru", .pause = 0.4, .maxLen = 10}));
    EXPECT_EQ(run().request().input.video, m_video);
    EXPECT_EQ(run().request().input.audioOrdinal, 1);
    EXPECT_EQ(buttons(), QStringList({"Остановить"}));
    EXPECT_TRUE(label("runStatus").startsWith("Распознано 00:00:00 из 00:10:00")) << label("runStatus").toStdString();

    run().ready();
    // Progress follows the end of the window, 40 s, not the end of its last word at 1.5 s.
    run().window(0, 40, {{1.0, 1.5, " раз"}});
    ASSERT_TRUE(waitUntil([&] { return label("runStatus").startsWith("Распознано 00:00:40 из 00:10:00"); }))
        << label("runStatus").toStdString();

    click("stop");
    // Stopping is a request. The button stays, disabled, until the worker reports that it has
    // stopped, and just one request is sent.
    EXPECT_EQ(buttons(), QStringList({"Останавливаю… (выкл.)"}));
    EXPECT_EQ(run().stopRequests(), 1);
    run().stopped();
    ASSERT_TRUE(waitUntil([&] { return m_runner->phase() == TranscriptionPhase::idle; }));
    // The resume point is awaited apart from the phase, because the panel learns it from a lookup
    // of the partial file.
    ASSERT_TRUE(waitUntil([&] { return panel()->resumePoint() == std::optional<double>(40.0); }));
    EXPECT_EQ(buttons(), QStringList({"Продолжить с 00:00:40", "Распознать заново"}));

    // Continuing resumes; a worker failure shows its text and keeps both ways on.
    click("recognize");
    ASSERT_TRUE(waitUntil([&] { return m_launcher->runs().size() == 2; }));
    EXPECT_EQ(run().request().startAt, 40.0);
    // The failure comes before any window, so the partial file still ends at 40 s and the same two
    // buttons return.
    run().error("audio", "звук не читается");
    ASSERT_TRUE(waitUntil([&] { return m_runner->phase() == TranscriptionPhase::failed; }));
    ASSERT_TRUE(waitUntil([&] { return visible("runError"); }));
    EXPECT_EQ(label("runError"), "Не получилось: звук не читается");
    EXPECT_EQ(buttons(), QStringList({"Продолжить с 00:00:40", "Распознать заново"}));

    // A finished run leaves its words: "again" and taking them instead of the subtitles.
    click("recognize");
    ASSERT_TRUE(waitUntil([&] { return m_launcher->runs().size() == 3; }));
    run().ready();
    // The window runs from the resume point to the end of the ten-minute video, so the done that
    // follows ends a complete transcript.
    run().window(40, 600, {{41.0, 41.5, " два"}});
    run().done();
    ASSERT_TRUE(waitUntil([&] { return m_runner->phase() == TranscriptionPhase::done; }));
    ASSERT_TRUE(waitUntil([&] { return panel()->finalWordsExist(); }));
    // The text of the failed second run must not outlast a run that succeeds.
    EXPECT_FALSE(visible("runError"));
    EXPECT_EQ(buttons(), QStringList({"Распознать заново", "Взять фразы из готовой расшифровки"}));
}

TEST_F(Speech, AgainAsksAndDeletesTheWordsOnlyWhenConfirmed)
{
    writePartial(1, 300);
    sources::writeFinalWords(location(), someWords());
    writePartial(1, 300); // both files
    makeSpeechPanel();
    // The refusal comes first, since it has to leave both files in place for the confirmed round.
    for (const bool confirm : {false, true}) {
        QFuture<bool> again = panel()->startRecognition(true);
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = openQuestion()) != nullptr; }));
        EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Распознать заново?");
        EXPECT_EQ(dialog->findChild<QLabel*>("message")->text(),
                  "Готовая расшифровка удалится, фразы заменятся новыми, когда распознавание закончится. Отметки "
                  "перенесутся на новые фразы по времени.");
        auto* cancel = dialog->findChild<QPushButton*>("cancel");
        // Focus is awaited because the key below goes to the cancel button; it also shows that
        // this button has the focus when the dialog opens.
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == cancel; }));
        if (confirm)
            dialog->findChild<QPushButton*>("confirm")->click();
        else
            QTest::keyClick(cancel, Qt::Key_Return); // Enter answers "Отмена"
        EXPECT_TRUE(awaitResult(again));
        if (!confirm) {
            EXPECT_TRUE(QFile::exists(location().wordsFile()));
            EXPECT_TRUE(QFile::exists(location().partialWordsFile()));
            EXPECT_TRUE(m_launcher->runs().empty());
        }
    }
    // One run over both rounds: the refused question started none.
    ASSERT_EQ(m_launcher->runs().size(), 1u);
    EXPECT_EQ(run().request().startAt, 0.0) << "the partial file is not continued";
    EXPECT_TRUE(QFile::exists(location().wordsFile())) << "kept until the new run is under way";

    // The first window of the new run: the old words go, the new partial file begins.
    run().ready();
    run().window(0, 20, {{1.0, 1.5, " раз"}});
    ASSERT_TRUE(waitUntil([&] {
        // The old partial file can still be there at first, with a resume point of 300, so the
        // loop waits for the 20 of the new run's first window.
        const auto partial = sources::readPartialWords(location());
        return partial && partial->resumePoint == 20.0;
    }));
    EXPECT_FALSE(QFile::exists(location().wordsFile()));
    const auto partial = sources::readPartialWords(location());
    ASSERT_TRUE(partial && partial->header);
    EXPECT_TRUE(sources::expectedWordsHeader(project()).matches(*partial->header));
    // The word of the old partial file is gone: the new file replaces it and is not appended to
    // it.
    EXPECT_EQ(partial->words, (RecognizedWords {{1.0, 1.5, " раз"}}));
}

// "Распознать заново" whose run never gets under way (a model that does not load, an ffmpeg that
// does not start, a stop before the first window) leaves the words files as they were.
TEST_F(Speech, AgainWhoseRunDoesNotGetUnderWayKeepsTheFinishedTranscript)
{
    using sources::testing::FakeRecognizerRun;
    // Each case ends the run before its first window, which is the moment when the old words would
    // be replaced. The phase says where the runner has to come to rest.
    const struct {
        const char* name;
        std::function<void(FakeRecognizerRun&)> end;
        TranscriptionPhase phase;
    } cases[] = {
        {"a model that does not load",
         [](FakeRecognizerRun& r) {
             r.error("init", "Файлы модели распознавания не загружаются. Папка модели: «/m». Поставьте модель заново "
                             "в окне «Подготовка».");
         },
         TranscriptionPhase::failed},
        {"an ffmpeg that does not start",
         [](FakeRecognizerRun& r) {
             r.ready();
             r.error("audio", "ffmpeg не запустился: нет такого файла");
         },
         TranscriptionPhase::failed},
        {"a stop before the first window",
         [](FakeRecognizerRun& r) {
             r.ready();
             r.stopped();
         },
         TranscriptionPhase::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew in each round, and their bytes are kept so that even a
        // rewrite with equal meaning would be noticed.
        sources::writeFinalWords(location(), someWords());
        writePartial(1, 300);
        const QByteArray finalBytes = vantrel::testing::readAll(location().wordsFile());
        const QByteArray partialBytes = vantrel::testing::readAll(location().partialWordsFile());
        makeSpeechPanel();
        const QStringList before = buttons();
        // The launcher's list grows over the rounds, so the new run is counted from here.
        const size_t runs = m_launcher->runs().size();

        QFuture<bool> again = panel()->startRecognition(true);
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = openQuestion()) != nullptr; }));
        dialog->findChild<QPushButton*>("confirm")->click();
        EXPECT_TRUE(awaitResult(again));
        ASSERT_EQ(m_launcher->runs().size(), runs + 1);
        c.end(run());
        // The worker's end is awaited along with the phase, so the files are compared when the run
        // can no longer touch them.
        ASSERT_TRUE(waitUntil([&] { return m_runner->phase() == c.phase && !m_runner->workerActive(); }));

        EXPECT_EQ(vantrel::testing::readAll(location().wordsFile()), finalBytes);
        EXPECT_EQ(vantrel::testing::readAll(location().partialWordsFile()), partialBytes);
        // The buttons must return to what they were before the question, which may take another
        // lookup.
        ASSERT_TRUE(waitUntil([&] { return panel()->finalWordsExist() && buttons() == before; }))
            << buttons().join('|').toStdString();
    }
}

TEST_F(Speech, SavedWordsBecomePhrasesWithTheFieldsThresholds)
{
    const RecognizedWords words = someWords();
    sources::writeFinalWords(location(), words);
    makeSpeechPanel({.phrasesFrom = TextSource{.kind = TextSourceKind::subtitleFile, .path = "/v/a.srt"}});
    click("fromSavedWords");
    ASSERT_TRUE(waitUntil([&] { return replacements() == 1; }));
    EXPECT_EQ(project().phrasesFrom()->kind, TextSourceKind::speech);
    // The arguments are the longest phrase, 10 s, and then the pause, 0.4 s, the reverse of the
    // order of the fields in TextSource.
    EXPECT_EQ(project().phrases().size(), project::buildPhrasesFromWords(words, 10, 0.4).size());
    // The phrases now come from speech, so taking them from the saved words is no longer offered.
    EXPECT_EQ(buttons(), QStringList({"Распознать заново"}));

    click("details");
    EXPECT_EQ(field("pauseField")->text(), "0.40");
    EXPECT_EQ(field("maxLenField")->text(), "10.0");
    // The rebuild button appears once the details are open, so the click on it further down
    // depends on the click above.
    EXPECT_EQ(buttons(), QStringList({"Распознать заново", "Разбить заново"}));
    // A decimal comma is accepted: 0,3 is stored as 0.3.
    field("pauseField")->setText("0,3");
    field("maxLenField")->setText("x"); // not a number: the default
    click("rebuild");
    ASSERT_TRUE(waitUntil([&] { return replacements() == 2; }));
    EXPECT_EQ(project().textSource().pause, 0.3);
    EXPECT_EQ(project().textSource().maxLen, 10.0);
    EXPECT_EQ(project().textSource().model, "gigaam-v2-ru");
    const project::PhraseDrafts expected = project::buildPhrasesFromWords(words, 10, 0.3);
    ASSERT_EQ(project().phrases().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(project().phrases()[i]->text, expected[i].text);
}

TEST_F(Speech, AnUnreadableWordsFileIsToldAndChangesNothing)
{
    // The JSON breaks off inside the list of words, so the file exists but cannot be parsed.
    vantrel::testing::writeAll(location().wordsFile(), "{\"format\": \"vesk.words\", \"words\": [");
    const QString expected = wordsFileError([&] { sources::readFinalWords(location()); });
    ASSERT_FALSE(expected.isEmpty());
    // Pause and length differ from the defaults 0.4 and 10, so a failed attempt that wrote
    // defaults would show in the comparison.
    const TextSource before{.kind = TextSourceKind::speech, .model = "gigaam-v2-ru", .pause = 0.5, .maxLen = 7};
    const TextSource subtitles{.kind = TextSourceKind::subtitleFile, .path = "/v/a.srt"};

    // Both ways of taking the saved words read the same file.
    for (const char* way : {"fromSavedWords", "rebuild"}) {
        makeSpeechPanel({.textSource = before, .phrasesFrom = subtitles, .phrases = threePhrases()});
        // This tells that the file is there, not that it can be read; the damage comes to light
        // when the words are taken.
        ASSERT_TRUE(panel()->finalWordsExist());
        if (QLatin1String(way) == QLatin1String("rebuild"))
            click("details");
        diagnostics::testing::LogCapture log;
        // Snacks may have piled up from the round before, so the new one is recognised by the
        // growing count.
        const qsizetype told = snacks().size();

        click(way);
        ASSERT_TRUE(waitUntil([&] { return snacks().size() > told; })) << way;
        EXPECT_EQ(snacks().back(), expected) << way;
        EXPECT_TRUE(log.records("crash.zone").empty()) << way;
        EXPECT_EQ(replacements(), 0) << way;
        EXPECT_EQ(settingsChanges(), 0) << way;
        EXPECT_EQ(project().textSource(), before) << way;
        EXPECT_EQ(project().phrasesFrom(), subtitles) << way;
        EXPECT_EQ(phraseTimes().size(), 3u) << way;
        EXPECT_TRUE(awaitResult(panel()->rebuildFromSavedWords())) << way; // told, so no failure
    }
}

} // namespace
} // namespace vantrel::screens
