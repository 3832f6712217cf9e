/*
 * Tests how the panel takes phrases from a subtitle file or from a track inside the video, and how
 * it shifts them in time. Most tests build a panel with chosen project fields, start a take, wait
 * for it with the event loop running, and then compare the project's phrases, the controls and the
 * snacks. Track tests swap ffmpeg for a shell script, whose args.txt tells whether extraction ran
 * or the cache was used. Because a take is asynchronous, tests that step in halfway first wait for
 * a visible sign of progress.
 */
#include "screens/source/text_source_panel.h"

#include "file_bytes.h"
#include "sources/subtitle_cache.h"

#include "text_source_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vantrel::screens {
namespace {

using project::TextSource;
using project::TextSourceKind;
using testing::openQuestion;
using testing::PanelFixture;
using vantrel::testing::awaitResult;
using vantrel::testing::waitUntil;

// The second cue starts exactly where the first ends, and the last one has no blank line after it;
// all three must still come through.
const char* const kSrt = "1\n00:00:00,500 --> 00:00:01,000\nРаз.\n\n"
                         "2\n00:00:01,000 --> 00:00:03,000\nДва.\n\n"
                         "3\n00:00:05,000 --> 00:00:06,000\nТри.\n";

class SubtitleTake : public PanelFixture
{
protected:
    // Usable only after SetUp(), which fills in the path.
    TextSource fileSource() const { return {.kind = TextSourceKind::subtitleFile, .path = m_srt}; }
    void SetUp() override
    {
        // The base goes first, as it checks the temporary folder that the subtitle file is written
        // to.
        PanelFixture::SetUp();
        m_srt = writeFile(QStringLiteral("Фильм.srt"), kSrt);
    }
    QString m_srt;
};

TEST_F(SubtitleTake, FileWithoutClipsAsksNothingAndShowsTheOffsetRow)
{
    // No phrasesFrom means nothing has been taken yet: the button offers a first take and there is
    // no offset to correct.
    makePanel({.textSource = fileSource()});
    EXPECT_EQ(buttonText("take"), "Взять фразы из субтитров");
    EXPECT_FALSE(visible("offsetBox"));

    click("take");
    // Both conditions are needed: the phrases are handed over while the panel is still busy, so
    // the counter alone would end the wait before the controls are restored.
    ASSERT_TRUE(waitUntil([&] { return replacements() == 1 && !panel()->subtitleBusy(); }));
    // A file read: the take button off and the bar without a value alone.
    EXPECT_EQ(m_atReplace, (TakeState{.busy = true, .takeEnabled = false, .readBar = true, .extractBox = false}));

    EXPECT_EQ(phraseTimes(), (std::vector<std::pair<double, double>>{{0.5, 1.0}, {1.0, 3.0}, {5.0, 6.0}}));
    EXPECT_EQ(project().phrasesFrom(), fileSource());
    EXPECT_EQ(openQuestion(), nullptr);
    EXPECT_EQ(buttonText("take"), "Взять фразы заново");
    EXPECT_TRUE(button("take")->isEnabled());
    EXPECT_FALSE(visible("readBar"));
    EXPECT_TRUE(visible("offsetBox"));
    EXPECT_EQ(field("offsetField")->text(), "0.000");
}

TEST_F(SubtitleTake, TheTakeButtonKeepsTheFocusWhileItIsDisabled)
{
    makePanel({.textSource = fileSource()});
    // A control after the panel, where Qt would hand the focus on to.
    auto* next = new QLineEdit(panel());
    next->setObjectName("next");
    next->show();
    // A widget gets keyboard focus only in the active window, so activation has to be waited for
    // before the focus is set.
    panel()->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return panel()->isActiveWindow(); }));
    button("take")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return button("take")->hasFocus(); }));

    QTest::keyClick(button("take"), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return replacements() == 1 && !panel()->subtitleBusy(); }));
    // Qt moves the focus away from a widget that becomes disabled. The fixture noted the holder
    // during the replacement, when the button was off.
    EXPECT_EQ(m_focusAtReplace, panel()) << "the panel holds it while the button is off";
    EXPECT_TRUE(button("take")->hasFocus()) << "and the button takes it back";

    // Moved elsewhere meanwhile, the focus stays there.
    QFuture<bool> take = panel()->takeSubtitles();
    // Set before the take is awaited, so the end of the take finds the focus on a control the user
    // chose and must not pull it back to the button.
    next->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(awaitResult(take));
    EXPECT_TRUE(next->hasFocus());
}

TEST_F(SubtitleTake, WithClipsAsksFirstAndEnterAnswersCancel)
{
    makePanel({.textSource = fileSource(), .phrases = threePhrases(), .clips = threeClips()});
    const project::PhraseList before = project().phrases();

    QFuture<bool> take = panel()->takeSubtitles();
    QDialog* dialog = nullptr;
    // The question opens asynchronously; the lambda stores the dialog as it finds it, so the
    // pointer is ready once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (dialog = openQuestion()) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Заменить фразы?");
    EXPECT_EQ(dialog->findChild<QLabel*>("message")->text(),
              "Отмеченных клипов: 3. Они перенесутся на новые фразы по времени; клип, которому не найдётся фразы, пропадёт.");
    EXPECT_EQ(dialog->findChild<QPushButton*>("confirm")->text(), "Заменить");
    // Enter goes to the focused button, which is "Отмена".
    auto* cancel = dialog->findChild<QPushButton*>("cancel");
    // The key is sent only once the focus has really arrived. This also proves that the harmless
    // answer is the default one.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == cancel; }));
    QTest::keyClick(cancel, Qt::Key_Return);
    // The awaited value is true here just as after a confirmed take, so whether anything was
    // replaced has to be read from the project.
    EXPECT_TRUE(awaitResult(take));
    EXPECT_EQ(project().phrases(), before);
    EXPECT_EQ(project().clips().size(), 3u);
    EXPECT_FALSE(project().phrasesFrom());
    EXPECT_FALSE(panel()->subtitleBusy());

    // The same question comes again: an earlier refusal is not remembered.
    take = panel()->takeSubtitles();
    ASSERT_TRUE(waitUntil([&] { return (dialog = openQuestion()) != nullptr; }));
    dialog->findChild<QPushButton*>("confirm")->click();
    EXPECT_TRUE(awaitResult(take));
    EXPECT_EQ(phraseTimes(), (std::vector<std::pair<double, double>>{{0.5, 1.0}, {1.0, 3.0}, {5.0, 6.0}}));
    EXPECT_EQ(project().phrasesFrom(), fileSource());
    EXPECT_FALSE(project().clips().empty()); // moved onto the new phrases by time
}

TEST_F(SubtitleTake, StoredOffsetOfTheSameSourceIsAppliedAgain)
{
    struct Case {
        std::optional<TextSource> phrasesFrom;
        std::vector<std::pair<double, double>> times;
        QString field;
    };
    const std::vector<Case> cases{
        // +2 s from an earlier shift of the same file.
        {fileSource().copyWith(2.0), {{2.5, 3.0}, {3.0, 5.0}, {7.0, 8.0}}, "+2.000"},
        // -1.5 s: the first cue would end before the start and goes, the second starts at 0.
        {fileSource().copyWith(-1.5), {{0.0, 1.5}, {3.5, 4.5}}, "-1.500"},
        // Another source's offset does not carry over.
        {TextSource{.kind = TextSourceKind::subtitleTrack, .ordinal = 1, .offset = 4.0}, {{0.5, 1.0}, {1.0, 3.0}, {5.0, 6.0}}, "0.000"},
    };
    for (const Case& c : cases) {
        // A new project and panel for each case, so no offset leaks from one to the next.
        makePanel({.textSource = fileSource(), .phrasesFrom = c.phrasesFrom});
        EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
        EXPECT_EQ(phraseTimes(), c.times) << c.field.toStdString();
        // sameSource() has to ignore the offset, since the stored source differs from fileSource()
        // in just that. The track with 4.0 is another source, so 0.0 is expected there.
        EXPECT_EQ(project().phrasesFrom(), fileSource().copyWith(c.phrasesFrom && c.phrasesFrom->sameSource(fileSource())
                                                                     ? c.phrasesFrom->offset
                                                                     : 0.0));
        EXPECT_EQ(field("offsetField")->text(), c.field);
    }
}

TEST_F(SubtitleTake, ShiftThenTakeAgainKeepsTheCorrection)
{
    makePanel({.textSource = fileSource()});
    EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
    // A comma is accepted as the decimal separator, and the field is rewritten in its own form
    // with a point and three decimals.
    field("offsetField")->setText("+2,0");
    click("shift");
    EXPECT_EQ(field("offsetField")->text(), "+2.000");
    EXPECT_EQ(phraseTimes().front(), (std::pair<double, double>{2.5, 3.0}));
    EXPECT_GT(settingsChanges(), 0);

    // The file is read afresh and the stored 2.0 s is added once: 0.5 becomes 2.5, not 4.5 as it
    // would if the shift piled up.
    EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
    EXPECT_EQ(phraseTimes().front(), (std::pair<double, double>{2.5, 3.0}));
    EXPECT_EQ(project().phrasesFrom()->offset, 2.0);
}

TEST_F(SubtitleTake, UnreadableFileShowsItsMessageAndKeepsThePhrases)
{
    const QString empty = writeFile(QStringLiteral("Пусто.srt"), "");
    makePanel({.textSource = {.kind = TextSourceKind::subtitleFile, .path = empty}, .phrases = threePhrases()});
    const project::PhraseList before = project().phrases();
    EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
    EXPECT_EQ(project().phrases(), before);
    // Exactly one message is required, but its wording is left open.
    ASSERT_EQ(snacks().size(), 1);
    EXPECT_FALSE(snacks().front().isEmpty());
    EXPECT_FALSE(panel()->subtitleBusy());
}

TEST_F(SubtitleTake, TrackWithoutFfmpegSaysSoEvenWithACache)
{
    // No tools at all, unlike the fixture's default, which names a path where nothing exists. Done
    // before the panel is built, so it never sees any.
    m_tools.reset();
    const TextSource track{.kind = TextSourceKind::subtitleTrack, .ordinal = 1};
    writeFile(QStringLiteral("project/Фильм.sub1.srt"), kSrt);
    makePanel({.textSource = track});
    EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
    EXPECT_EQ(snacks(), QStringList({"Без ffmpeg субтитры из видео не выгрузить."}));
    EXPECT_TRUE(project().phrases().empty());
}

TEST_F(SubtitleTake, TrackFromItsCacheFile)
{
    const TextSource track{.kind = TextSourceKind::subtitleTrack, .ordinal = 1};
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("project")));
    // Writes the cache together with its check file; the take relies on both.
    ASSERT_TRUE(sources::writeSubtitleCacheFiles(m_dir.filePath("project/Фильм.sub1.srt"), kSrt));
    fakeFfmpeg("exit 1\n"); // must not run
    makePanel({.textSource = track});
    EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
    // To the user a cached track looks like a file read: the plain bar is shown and the extraction
    // box stays hidden.
    EXPECT_EQ(m_atReplace, (TakeState{.busy = true, .takeEnabled = false, .readBar = true, .extractBox = false}));
    EXPECT_EQ(project().phrases().size(), 3u);
    // The fake script writes args.txt before anything else, so its absence proves ffmpeg was not
    // started.
    EXPECT_FALSE(QFile::exists(m_dir.filePath("args.txt")));
}

// Twelve cues as ffmpeg writes them.
QByteArray twelveCues()
{
    QByteArray srt;
    // Cue i runs from second 10 + 2i to 11 + 2i, so the first is 12 to 13 and the last 34 to 35.
    // The seconds always have two digits and need no padding.
    for (int i = 1; i <= 12; ++i)
        srt += QByteArray::number(i) + "\n00:00:" + QByteArray::number(10 + 2 * i) + ",000 --> 00:00:"
            + QByteArray::number(11 + 2 * i) + ",000\nРеплика " + QByteArray::number(i) + "\n\n";
    return srt;
}

TEST_F(SubtitleTake, ACacheThatDoesNotReadWholeIsExtractedAgainOnce)
{
    const TextSource track{.kind = TextSourceKind::subtitleTrack, .ordinal = 1};
    const QString cache = m_dir.filePath("project/Фильм.sub1.srt");
    const QByteArray whole = twelveCues();
    // A cut after five cues leaves valid subtitles, so parsing alone would not notice the loss.
    // Dropping the last 7 bytes removes "а 12" and the two line breaks, leaving "Реплик" in the
    // last cue.
    const struct {
        const char* what;
        QByteArray bytes;
        bool check;
    } cases[] = {
        {"cut short after five cues", whole.left(whole.indexOf("6\n00:")), true},
        {"cut inside a cue", whole.left(whole.size() - 7), true},
        {"emptied", QByteArray(), true},
        {"without its check", whole, false},
    };
    // Prints the whole track to standard output, where the extraction reads the cues from.
    fakeFfmpeg("cat '" + m_dir.filePath("track.srt").toUtf8() + "'\n");
    writeFile(QStringLiteral("track.srt"), whole);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("project")));
        ASSERT_TRUE(sources::writeSubtitleCacheFiles(cache, whole));
        // Replaces only the cache and leaves the check file made for the whole text, so the two no
        // longer agree. Writing in the other order would undo the damage.
        vantrel::testing::writeAll(cache, c.bytes);
        if (!c.check)
            QFile::remove(sources::subtitleCacheCheckPath(cache));
        // Removes the trace of the previous case, so the file can only come from this take.
        QFile::remove(m_dir.filePath("args.txt"));
        makePanel({.textSource = track});
        EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
        EXPECT_TRUE(snacks().isEmpty()) << snacks().join("|").toStdString();
        EXPECT_EQ(project().phrases().size(), 12u);
        EXPECT_TRUE(QFile::exists(m_dir.filePath("args.txt"))) << "extracted from the video";
        // Byte for byte what ffmpeg printed, not the parsed cues written out again.
        EXPECT_EQ(vantrel::testing::readAll(cache), whole) << "the cache is whole again";

        // The cache written by the extraction is taken the next time without ffmpeg.
        QFile::remove(m_dir.filePath("args.txt"));
        makePanel({.textSource = track});
        EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
        EXPECT_EQ(project().phrases().size(), 12u);
        EXPECT_FALSE(QFile::exists(m_dir.filePath("args.txt")));
    }
}

TEST_F(SubtitleTake, AFileWithAFewBadBytesIsReadAsUtf8AndTheDamageIsTold)
{
    QByteArray bytes = twelveCues();
    // Four bytes are the two Cyrillic letters "Ре", so the bad byte falls between characters and
    // damages neither neighbour. 0xFF never occurs in UTF-8, which makes it certain to be replaced
    // by U+FFFD.
    for (const char* cue : {"Реплика 2\n", "Реплика 7\n", "Реплика 11\n"})
        bytes.replace(cue, QByteArray(cue).insert(4, '\xff'));
    const QString path = writeFile(QStringLiteral("Повреждённый.srt"), bytes);
    makePanel({.textSource = {.kind = TextSourceKind::subtitleFile, .path = path}});
    EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
    ASSERT_EQ(project().phrases().size(), 12u);
    EXPECT_EQ(project().phrases()[0]->text, "Реплика 1");
    EXPECT_EQ(project().phrases()[1]->text, "Ре\uFFFDплика 2");
    EXPECT_EQ(snacks(), QStringList({"Субтитры прочитаны, но в 3 строках были испорченные символы — они заменены знаком "
                                     "«�». Проверьте эти фразы или возьмите исправный файл."}));
    // Russian takes the singular after 1 but not after 11, although both end in the same digit. 34
    // and 35 characters reach just past the word that changes.
    EXPECT_EQ(damagedLinesNote(1).left(34), "Субтитры прочитаны, но в 1 строке ");
    EXPECT_EQ(damagedLinesNote(11).left(35), "Субтитры прочитаны, но в 11 строках");
}

TEST_F(SubtitleTake, ExtractionShowsProgressAndCancelEndsSilently)
{
    const TextSource track{.kind = TextSourceKind::subtitleTrack, .ordinal = 1};
    // Progress for 40 s of the 600 s video, one cue, then waits to be killed.
    fakeFfmpeg("printf 'out_time_us=40000000\\nprogress=continue\\n' >&2\n"
               "printf '1\\n00:00:01,000 --> 00:00:02,000\\nПервая реплика\\n\\n'\n"
               "touch started\n"
               "wait_for never\n");
    makePanel({.textSource = track, .phrases = threePhrases()});
    const project::PhraseList before = project().phrases();
    QFuture<bool> take = panel()->takeSubtitles();
    // The job appears only after the event loop has run, not when takeSubtitles() returns.
    ASSERT_TRUE(waitUntil([&] { return panel()->extractJob() != nullptr; }));
    EXPECT_TRUE(visible("extractBox"));
    EXPECT_FALSE(visible("readBar"));
    // 40000000 microseconds are 40 s, shown against the 600 s of the probe. The rest of the line
    // depends on how long the test has been running, so only its beginning is compared.
    ASSERT_TRUE(waitUntil([&] { return label("extractStatus").startsWith("Читаю субтитры из видео: 00:00:40 из 00:10:00 · идёт "); }))
        << label("extractStatus").toStdString();
    // The cue is shown while the script is still running, so the output has to be read as it comes
    // and not at the end.
    ASSERT_TRUE(waitUntil([&] { return cuesLine() == "Реплик: 1 · последняя: «Первая реплика»"; })) << cuesLine().toStdString();
    auto* bar = panel()->findChild<QProgressBar*>("extractBar");
    // In Qt a range of 0 to 0 means a busy bar without a value, which would say nothing about
    // progress.
    EXPECT_GT(bar->maximum(), 0);
    // 40 of 600 s is about 0.0667; the tolerance leaves room for the bar's whole-number steps.
    EXPECT_NEAR(double(bar->value()) / bar->maximum(), 40.0 / 600, 0.002);

    click("cancelExtract");
    EXPECT_TRUE(awaitResult(take));
    EXPECT_EQ(panel()->extractJob(), nullptr);
    EXPECT_FALSE(panel()->subtitleBusy());
    EXPECT_FALSE(visible("extractBox"));
    EXPECT_EQ(project().phrases(), before);
    // A cancel is the user's own choice, so no message follows it.
    EXPECT_TRUE(snacks().isEmpty());
}

TEST_F(SubtitleTake, PanelGoneDuringExtractionReplacesNothing)
{
    const TextSource track{.kind = TextSourceKind::subtitleTrack, .ordinal = 1};
    fakeFfmpeg("touch started\nwait_for never\n");
    makePanel({.textSource = track, .phrases = threePhrases()});
    const project::PhraseList before = project().phrases();
    QFuture<bool> take = panel()->takeSubtitles();
    // The script creates this file itself, so from here on a real process is running when the
    // panel goes.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(m_dir.filePath("started")); }));
    destroyPanel(); // cancels the job: ffmpeg is stopped and the take ends
    // The future is held by the test and must still finish with the panel gone, otherwise the
    // caller would wait forever.
    EXPECT_TRUE(awaitResult(take));
    EXPECT_EQ(project().phrases(), before);
    EXPECT_EQ(replacements(), 0);
}

TEST_F(SubtitleTake, ShiftFromPlayerMovesAllSoTheFocusedPhraseStartsThere)
{
    makePanel({.textSource = fileSource()});
    EXPECT_TRUE(awaitResult(panel()->takeSubtitles()));
    // The player reports microseconds, so this is 3.0 s.
    m_fakePlayer->reportPosition(3'000'000);
    // No phrase is selected yet, so there is nothing to measure the shift from: a hint is shown
    // and the times stay.
    EXPECT_TRUE(awaitResult(panel()->shiftFromPlayer()));
    EXPECT_EQ(snacks(), QStringList({"Выберите фразу в списке и поставьте плеер туда, где она на самом деле начинается."}));
    EXPECT_EQ(phraseTimes().front(), (std::pair<double, double>{0.5, 1.0}));

    // The second phrase (from 1.0 s) really starts where the player stands, at 3.0 s.
    m_editor->selectOnly(project().phrases()[1]->id);
    EXPECT_TRUE(awaitResult(panel()->shiftFromPlayer()));
    // The shift is 3.0 - 1.0 = +2.0 s and goes to all phrases, not just the selected one.
    EXPECT_EQ(phraseTimes(), (std::vector<std::pair<double, double>>{{2.5, 3.0}, {3.0, 5.0}, {7.0, 8.0}}));
    EXPECT_EQ(field("offsetField")->text(), "+2.000");
    EXPECT_EQ(project().phrasesFrom()->offset, 2.0);
    // Still only the hint of the first attempt; a shift that works adds no message.
    EXPECT_EQ(snacks().size(), 1);
}

TEST_F(SubtitleTake, NoneAndScriptTexts)
{
    makePanel({});
    EXPECT_TRUE(visible("noneText"));
    EXPECT_EQ(label("noneText"), "Выберите источник — фразы возьмутся из него.");
    EXPECT_FALSE(visible("subtitles"));
    EXPECT_FALSE(visible("speech"));

    makePanel({.textSource = {.kind = TextSourceKind::script, .path = "/s/Фильм.clips.md"}});
    EXPECT_FALSE(visible("noneText"));
    EXPECT_EQ(label("scriptText"), "Фразы и отметки перенесены из проекта скрипта:\n/s/Фильм.clips.md");
}

TEST(TextSourceFormat, Remaining)
{
    // Part units are cut, not rounded: 59.9 s stays 59 seconds, and 125 s is 2 minutes with the 5
    // s dropped. Exactly 60 s is the first value told in minutes.
    const std::vector<std::pair<double, QString>> cases{
        {45, "45 с"}, {59.9, "59 с"}, {60, "1 мин"}, {125, "2 мин"}, {720.5, "12 мин"}, {0, "0 с"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(formatRemaining(seconds), text) << seconds;
}

} // namespace
} // namespace vantrel::screens
