/*
 * Exercises a whole run of clip cutting against fake ffmpeg and ffprobe programs instead of real
 * ones. A test fills the project with phrases and clips, asks OutputController to cut, waits on
 * the returned future, then compares the controller's counts and status with the cut records, the
 * files on disk and the log written by the fake ffmpeg. The title of a clip also steers the fake:
 * words such as "slow", "fail-code" or "no-trailer" choose how it behaves. That log is read back
 * as time spans, which show what ran, in which order and how much at once.
 */
#include "diagnostics/testing/log_capture.h"
#include "media/tools/tools_notifier.h"
#include "output/clips_panel_actions.h"
#include "output/clips_panel_host.h"
#include "output/clip_times.h"
#include "output/cut_args.h"
#include "output_fixture.h"
#include "file_bytes.h"
#include "pool_hold.h"
#include "project/tests/fake_scheduler.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace vantrel::output {
namespace {

using testing::await;
using vantrel::testing::waitUntil;
using testing::fakeFfmpegBody;

// One run of the fake ffmpeg as its log tells it. An end of 0 means that no end line has been read
// yet, so the run counts as still going; tests that compare ends must rule out 0 first.
struct Span {
    QString title;
    qint64 start = 0;
    qint64 end = 0;
};

using testing::TestHost;

// Shared fixture: the project, source and save counter come from ProjectFixture, and this class
// adds the fake tools and the reading of their log. Tests change m_tools, m_source or m_project
// before starting a run to set up their case.
class CutRun : public ::testing::Test, public testing::ProjectFixture
{
protected:
    void SetUp() override
    {
        // The log path has to be set before fakeTools, which is given it for the programs it
        // makes. Other files the tests use stand beside it under the same name with ".probe",
        // ".hold" or ".pid" added.
        m_log = path("ffmpeg.log");
        m_tools = testing::fakeTools(path("tools"), m_log);
        testing::writeFile(m_videoPath, "video");
    }

    // Rebuilds the runs from log lines of the form "start 120 slow 1", giving title "slow 1" and
    // start 120. The log is read anew at each call, so it can be polled while a run goes on; a log
    // that does not exist yet gives an empty list.
    std::vector<Span> spans() const
    {
        QFile file(m_log);
        std::vector<Span> result;
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(' ');
            // A title may contain spaces, so everything after the word and the time is joined
            // again. "start 120 slow 1" splits into four parts, and parts 2 and 3 make up the
            // title.
            const QString title = parts.mid(2).join(' ');
            // A start line opens a new span; a line with another first word closes the open spans
            // of that title. Clips that are to be told apart in one test therefore need different
            // titles.
            if (parts[0] == "start")
                result.push_back({title, parts[1].toLongLong(), 0});
            else
                for (Span& s : result)
                    if (s.title == title && s.end == 0)
                        s.end = parts[1].toLongLong();
        }
        return result;
    }

    // The number of overlapping runs can only rise when one starts, so it is enough to count at
    // the starts. With spans 100-200, 150-300 and 200-250, the count at 200 is 2: the first ended
    // at that very moment and is left out by the strict comparison, while a run with end 0 counts
    // as going on.
    int maxConcurrent() const
    {
        const auto all = spans();
        int most = 0;
        for (const Span& s : all) {
            int at = 0;
            for (const Span& t : all)
                if (t.start <= s.start && (t.end == 0 || t.end > s.start))
                    ++at;
            most = std::max(most, at);
        }
        return most;
    }

    // Searches the project folder with its subfolders for ".part" files, the names under which
    // clips are written before they get their final one. After a run has ended the list should be
    // empty, whether the run succeeded, failed or was stopped.
    QStringList leftovers() const
    {
        QStringList parts;
        QDirIterator it(m_projectFolder, {"*.part"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            parts << it.next();
        return parts;
    }

    QString m_log;
    media::MediaTools m_tools;
};

TEST_F(CutRun, CutsInListOrderAtMostTwoAtATime)
{
    // The clips are added with starts 20, 1 and 10, so the order of adding differs from the order
    // in which the run is expected to take them: 1 and 10 first, then 20.
    const QString c = addClip(20, 22, "третий");
    const QString a = addClip(1, 3, "первый");
    const QString b = addClip(10, 12, "второй");
    auto clock = std::make_shared<project::testing::FakeScheduler>();
    // The clock is moved before the run and not again, so one localNow() value must match the time
    // in all three records.
    clock->advance(std::chrono::minutes(5));
    m_scheduler = clock;
    auto controller = makeController();
    EXPECT_EQ(controller->countClipsToCut(QStringLiteral("libx264")), 3);

    // The runs are held until two of them are seen running together.
    const QString hold = m_log + QStringLiteral(".hold");
    // The hold must exist before cutClips starts the first process. Without it a fake run could
    // end before its neighbour begins, and the later check for two at once would depend on timing.
    testing::writeFile(hold, "");
    QFuture<bool> run = controller->cutClips(m_tools);
    // The phase is already cutting when cutClips returns, before an event loop has turned; the
    // interface can rely on it at once.
    EXPECT_EQ(controller->phase(), OutputPhase::cutting);
    EXPECT_TRUE(waitUntil([&] { return spans().size() == 2; }));
    QFile::remove(hold);
    EXPECT_TRUE(await(run));

    EXPECT_EQ(controller->phase(), OutputPhase::idle);
    EXPECT_EQ(controller->total(), 3);
    EXPECT_EQ(controller->done(), 3);
    EXPECT_EQ(controller->failed(), 0);
    EXPECT_FALSE(controller->status());
    // The project is saved after each finished clip and not once at the end, so a run that breaks
    // off keeps the records of what it had cut.
    EXPECT_EQ(m_saves, 3);
    const auto all = spans();
    ASSERT_EQ(all.size(), 3u);
    // The first two start together, so their log lines may come in either order.
    EXPECT_EQ(QSet<QString>({all[0].title, all[1].title}), QSet<QString>({"первый", "второй"}));
    // The third clip had to wait for one of the two places to come free, so its start line is
    // surely the last.
    EXPECT_EQ(all[2].title, "третий");
    // Each file is checked by reading its boxes, without a process of its own.
    EXPECT_FALSE(QFile::exists(m_log + ".probe"));
    EXPECT_EQ(maxConcurrent(), 2);
    EXPECT_TRUE(leftovers().isEmpty());

    for (const QString& key : {a, b, c}) {
        const project::CutRecord* record = m_project->cuts().find(key);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->encoder, "libx264");
        EXPECT_EQ(record->mode, project::CutMode::exact);
        EXPECT_EQ(record->size, QFileInfo(clipPath(record->file)).size());
        EXPECT_EQ(record->at, clock->localNow()); // the record's time comes from the controller's clock
        EXPECT_EQ(controller->cutStateOfClip(clip(key), QStringLiteral("libx264")), CutState::done);
    }
    // The pads widen the phrase: 1 - 0.4 = 0.6 and 3 + 0.7 = 3.7. The record keeps these widened
    // times, and the file name is built from the widened start too, which is why other tests pass
    // 9.6 for a phrase at 10.
    const project::CutRecord* first = m_project->cuts().find(a);
    EXPECT_EQ(first->from, 0.6);
    EXPECT_EQ(first->to, 3.7);
    EXPECT_EQ(first->title, "первый");
    EXPECT_EQ(first->file, clipFileName(m_videoPath, a, 0.6));

    // The same encoder is expected of the state; another one or fast mode reads changed.
    EXPECT_EQ(controller->cutStateOfClip(clip(a), QStringLiteral("h264_vaapi")), CutState::changed);
    EXPECT_EQ(controller->cutStateOfClip(clip(a), std::nullopt), CutState::changed);
    m_project->setCutMode(project::CutMode::fast);
    EXPECT_EQ(controller->cutStateOfClip(clip(a), QStringLiteral("libx264")), CutState::changed);
}

TEST_F(CutRun, CutActionReportsTheCount)
{
    addClip(1, 3, "первый");
    addClip(10, 12, "второй");
    addClip(20, 22, "третий");
    // cutAction takes no tools as an argument, so they are put into the shared notifier first.
    // store wants the value that beginSearch returned, which ties the result to its search.
    media::toolsNotifier().store(media::toolsNotifier().beginSearch(), m_tools);
    auto controller = makeController();
    TestHost host;
    await(cutAction(controller.get(), &host));
    EXPECT_EQ(host.snacks, QStringList {"Нарезано клипов: 3."});
    // Nothing has changed since the first run, so no clip is due: the message gives 0 with its
    // reason, and total() is 0 rather than 3.
    await(cutAction(controller.get(), &host));
    EXPECT_EQ(host.snacks.last(), "Нарезано клипов: 0 — всё уже было нарезано.");
    EXPECT_EQ(controller->total(), 0);

    // A panel that is no longer shown gets nothing.
    host.shown = false;
    // With the records gone all three clips are due again. The run then does real work, as done()
    // being 3 shows, and the unchanged count of messages proves that only the report was held
    // back.
    m_project->cuts().clear();
    await(cutAction(controller.get(), &host));
    EXPECT_EQ(host.snacks.size(), 2);
    EXPECT_EQ(controller->done(), 3);
}

// Four clips, of which three fail in different ways: an exit with code 3 and a message, an exit
// with success but no file, and code 7 without a word. A failure must not stop the clips after it,
// and each kind has its own wording.
TEST_F(CutRun, FailedClipsReportTheirLastErrorLineOrCode)
{
    const QString ok = addClip(1, 3, "хороший");
    addClip(10, 12, "fail-blank");
    addClip(20, 22, "no-output");
    const QString code = addClip(30, 32, "fail-code");
    auto controller = makeController();
    QStringList statuses;
    // The status holds one message at a time and a later failure replaces the earlier one.
    // Collecting it at each change is the only way to see all three; the signal also fires for
    // other changes, hence the removal of duplicates below.
    QObject::connect(controller.get(), &OutputController::changed, [&] {
        if (controller->status())
            statuses << *controller->status();
    });

    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->phase(), OutputPhase::idle);
    EXPECT_EQ(controller->done(), 1);
    EXPECT_EQ(controller->failed(), 3);
    statuses.removeDuplicates();
    // The project's list stands in order of start, so index 1 is the clip at 10 and index 2 the
    // one at 20; less the pad of 0.4 their names use 9.6 and 19.6.
    const QString blankFile = clipFileName(m_videoPath, m_project->clips()[1]->key, 9.6);
    const QString noOutputFile = clipFileName(m_videoPath, m_project->clips()[2]->key, 19.6);
    const QStringList failures = {
        "Клип " + blankFile + " не нарезан: ffmpeg остановился с ошибкой (код 3) — его сообщение в журнале",
        "Клип " + noOutputFile + " не нарезан: ffmpeg закончил работу, но файла клипа нет",
        "Клип " + clipFileName(m_videoPath, code, 29.6) + " не нарезан: ffmpeg остановился с кодом 7, не сказав почему"};
    for (const QString& failure : failures)
        EXPECT_TRUE(statuses.contains(failure)) << statuses.join('\n').toStdString();
    // Clips are cut side by side, so the failure that ends last is the one left standing.
    EXPECT_TRUE(failures.contains(*controller->status())) << controller->status()->toStdString();
    EXPECT_EQ(m_project->cuts().size(), 1);
    EXPECT_TRUE(m_project->cuts().contains(ok));
    EXPECT_TRUE(leftovers().isEmpty());
}

// ffmpeg's English stays out of the status: the log and the status's details have it.
TEST_F(CutRun, FfmpegsOwnLineGoesToTheLogAndTheDetails)
{
    const QString key = addClip(10, 12, "fail-blank");
    diagnostics::testing::LogCapture log;
    auto controller = makeController();
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->status(), "Клип " + clipFileName(m_videoPath, key, 9.6)
                                        + " не нарезан: ffmpeg остановился с ошибкой (код 3) — его сообщение в журнале");
    EXPECT_EQ(controller->statusDetail(), "первая строка\nConversion failed!"); // what it said, blank lines left out
    const auto warnings = log.records("output.cut", "Клип не нарезан");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["data"]["error"], "Conversion failed!");
    EXPECT_EQ(warnings[0]["data"]["code"], 3);
    // The next run's status has no details of this one.
    m_project->setClips({});
    // A run with no clips still counts as a success and still clears what the last run left
    // behind, the details included.
    EXPECT_TRUE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->statusDetail(), std::nullopt);
}

// A transport stream's key frame is looked for before its cut; when ffprobe cannot tell, the clip
// is cut as any other, and the log says so.
TEST_F(CutRun, KeyFrameThatCannotBeFoundLeavesTheUsualCut)
{
    // The container and codec are what make the run look for a key frame first. The fake ffprobe
    // gives no usable answer, so the test follows the path on which the look fails and the cut
    // goes on.
    m_source.formatName = QStringLiteral("mpegts");
    m_source.videoCodec = QStringLiteral("h264");
    const QString first = addClip(1, 3, "первый");
    const QString second = addClip(5, 7, "второй");
    diagnostics::testing::LogCapture log;
    auto controller = makeController();
    EXPECT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
    EXPECT_EQ(controller->done(), 2);
    EXPECT_TRUE(m_project->cuts().contains(first));
    EXPECT_TRUE(m_project->cuts().contains(second));
    // One look for both clips.
    EXPECT_EQ(log.records("output.cut", "Ключевой кадр не найден").size(), 1u);
    EXPECT_TRUE(leftovers().isEmpty());
}

// H.264 with reordered frames in an MP4: its decoding from a key frame is looked at once for the
// video, before the first fast run; when ffprobe cannot tell, the clips are copied all the same. A
// controller disposed while it looks ends the run with false.
TEST_F(CutRun, GroupsOfPicturesAreLookedAtOncePerVideo)
{
    // These three values with the fast mode below are what bring about the look at the groups of
    // pictures.
    m_source.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
    m_source.videoCodec = QStringLiteral("h264");
    m_source.videoBFrames = true;
    m_project->setCutMode(project::CutMode::fast);
    const QString first = addClip(1, 3, "первый");
    diagnostics::testing::LogCapture log;
    auto controller = makeController();
    EXPECT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
    EXPECT_EQ(m_project->cuts().find(first)->encoder, "copy");
    EXPECT_EQ(log.records("output.cut", "Группы кадров не проверены").size(), 1u);
    // The fake ffprobe's log is taken to hold one line per start, so counting line breaks counts
    // the starts.
    const auto probeRuns = [&] { return QString::fromUtf8(vantrel::testing::readAll(m_log + ".probe")).count('\n'); };
    EXPECT_EQ(probeRuns(), 2); // the look, then the key frame before the clip

    addClip(5, 7, "второй");
    EXPECT_TRUE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(log.records("output.cut", "Группы кадров не проверены").size(), 1u);
    // Only the key frame look for the new clip is added: 2 + 1 = 3. The first clip is already cut,
    // and the controller keeps the outcome of its look at the groups, even though that look could
    // not tell.
    EXPECT_EQ(probeRuns(), 3);

    addClip(9, 10, "третий");
    // A fresh controller has to look at the video again, which gives the moment wanted here:
    // dispose comes while the look is under way and before cutting starts, so the phase is idle
    // and not cutting.
    auto other = makeController();
    QFuture<bool> run = other->cutClips(m_tools);
    other->dispose();
    EXPECT_FALSE(await(run));
    EXPECT_EQ(other->phase(), OutputPhase::idle);
}

// A second start while the first one's look at the video runs (its groups of pictures before a
// fast cut, or the check that the file is still the recorded video) is not lost without a word:
// it waits for the look and, finding the run of the first under way, says so in the status line.
TEST_F(CutRun, AStartDuringTheFirstLookAtTheVideoIsToldNotDropped)
{
    struct Case {
        const char* name;
        bool groupsOfPictures; // else the check of the recorded video, made anew for a touched file
    };
    const Case cases[] = {{"look at the groups of pictures", true}, {"check of the recorded video", false}};
    // The mode and source are kept aside because the first case changes both, and the second must
    // begin from the values the fixture had.
    const project::CutMode mode = m_project->cutMode();
    const CutSource source = m_source;
    double at = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The video is written and recorded anew for each case, so the recorded state matches the
        // file before the case begins. Only the second case then touches the file, which makes the
        // record doubtful and forces the check.
        testing::writeFile(m_videoPath, "video");
        recordVideo();
        m_project->setClips({});
        m_project->setCutMode(mode);
        m_source = source;
        if (c.groupsOfPictures) {
            m_source.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
            m_source.videoCodec = QStringLiteral("h264");
            m_source.videoBFrames = true;
            m_project->setCutMode(project::CutMode::fast);
        } else {
            testing::overwriteInPlace(m_videoPath, "video");
        }
        const QString clip = addClip(at, at + 2, "первый");
        at += 5;
        auto controller = makeController();
        QStringList told;
        // The changed signal also fires for things other than the status, so a message equal to
        // the last one is not added again. The list then reads as the sequence of messages a user
        // would have seen.
        QObject::connect(controller.get(), &OutputController::changed, [&] {
            if (controller->status() && (told.isEmpty() || told.last() != *controller->status()))
                told.append(*controller->status());
        });
        // The check runs on the pool: held, it cannot end before the second start comes.
        std::optional<vantrel::testing::PoolHold> hold;
        if (!c.groupsOfPictures)
            hold.emplace();
        QFuture<bool> cut = controller->cutClips(m_tools);
        // If the look had already ended, the second start would meet an ordinary running cut and
        // the test would prove nothing. The phase is still idle at this point, so the phase alone
        // cannot tell a second caller that a start is under way.
        ASSERT_FALSE(cut.isFinished()) << "the look is under way";
        EXPECT_EQ(controller->phase(), OutputPhase::idle);
        // The second start is a package and not another cut, which shows that the two actions
        // share the same guard. The pool is let go only after this call; waiting on the futures
        // before that would leave the check unable to run.
        QFuture<std::optional<PackageResult>> pack = controller->buildPackage(m_tools);
        if (hold)
            hold->release();
        EXPECT_TRUE(await(cut)) << controller->status().value_or("").toStdString();
        // The future gives an optional, and here it is empty: the package was not begun.
        EXPECT_FALSE(await(pack));
        EXPECT_EQ(told, QStringList {QStringLiteral(
                            "Уже идёт нарезка — это действие не начато. Нажмите ещё раз, когда нарезка закончится.")});
        EXPECT_EQ(controller->status(), std::nullopt) << "told while the run went on, not after it";
        EXPECT_TRUE(m_project->cuts().contains(clip));
        EXPECT_EQ(controller->phase(), OutputPhase::idle);
    }
}

// Gone, or a zombie that nobody reaps.
bool processGone(qint64 pid)
{
    // Signal 0 sends nothing and only asks whether the process can be signalled. A zombie still
    // answers, so a success here is not enough and the state has to be read from /proc.
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The process name stands in brackets and may itself hold spaces or brackets, so the last ")"
    // is searched for. The state letter is two places after it: in "42 (ffmpeg) Z 1" the bracket
    // is at 10 and the Z at 12.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Run as a program of its own by the test below: starts a cut whose ffmpeg never ends, says the
// ffmpeg's id and waits to be killed.
TEST_F(CutRun, KilledDuringACutHelper)
{
    // In an ordinary run of all tests this one must step aside, since it never returns by itself.
    // The variable is set only in the environment of the child started by the test below.
    if (qEnvironmentVariableIsEmpty("VANTREL_CUT_KILLED_HELPER"))
        GTEST_SKIP() << "run by ProgramKilledDuringACutLeavesNoFfmpeg";
    addClip(1, 3, "slow");
    auto controller = makeController();
    controller->cutClips(m_tools);
    // A size above 0 is waited for, not mere existence, because a shell creates the file before it
    // writes the id into it.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(m_log + ".pid").size() > 0; }, 30000));
    std::printf("ffmpeg %s\n", vantrel::testing::readAll(m_log + ".pid").trimmed().constData());
    // Standard output is a pipe here and so is buffered in blocks; without the flush the parent
    // would wait for a line that stays in this process.
    std::fflush(stdout);
    // Returning would run the destructors of the controller and the fixture, an orderly end. The
    // point is an end in which no code of this program gets to run.
    for (;;)
        QThread::sleep(60);
}

// kill -9 of the program, or a crash, during a cut: ffmpeg ends with it.
TEST_F(CutRun, ProgramKilledDuringACutLeavesNoFfmpeg)
{
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VANTREL_CUT_KILLED_HELPER", "1");
    helper.setProcessEnvironment(environment);
    helper.setProgram(QCoreApplication::applicationFilePath());
    helper.setArguments({"--gtest_filter=CutRun.KilledDuringACutHelper"});
    helper.start();
    ASSERT_TRUE(helper.waitForStarted());
    QByteArray said;
    // The output comes in pieces and each read gives only new bytes, so they are gathered. The
    // line break after the id is waited for as well; otherwise "ffmpeg 43" could be taken for the
    // whole of "ffmpeg 4321".
    const bool ready = waitUntil([&] {
        said += helper.readAllStandardOutput();
        return said.contains("ffmpeg ") && said.indexOf('\n', said.indexOf("ffmpeg ")) > 0;
    }, 60000);
    // The helper sleeps forever, so it has to be killed before the test gives up; what it printed
    // goes into the failure message.
    if (!ready) {
        helper.kill();
        helper.waitForFinished();
        FAIL() << said.toStdString();
    }
    // 7 is the length of "ffmpeg ". For "ffmpeg 4321" at the start of the text, the id runs from 7
    // up to the line break at 11, which makes four digits.
    const qsizetype at = said.indexOf("ffmpeg ") + 7;
    const qint64 ffmpeg = said.mid(at, said.indexOf('\n', at) - at).toLongLong();
    // toLongLong gives 0 for text that is no number, and a kill with id 0 would signal the whole
    // process group of this test. The check has to stand before the id is used for anything.
    ASSERT_GT(ffmpeg, 0);
    // ffmpeg must be seen alive before the helper is killed; otherwise an early exit of its own
    // would pass for the effect being tested.
    ASSERT_FALSE(processGone(ffmpeg));

    ::kill(pid_t(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(10000));
    const bool gone = waitUntil([&] { return processGone(ffmpeg); }, 10000);
    // Should ffmpeg outlive its parent, it is ended here so that it does not stay on the machine
    // after the failed test.
    if (!gone)
        ::kill(pid_t(ffmpeg), SIGKILL);
    EXPECT_TRUE(gone);
}

// A cut killed with the program leaves its ".part"; the next run removes those of the project's
// own clip names, and nothing else.
TEST_F(CutRun, PartFilesOfKilledCutsGoAtTheNextRun)
{
    const QString moved = addClip(1, 3, "перенесённый");
    const QString other = addClip(10, 12, "другой");
    const QString clips = QDir(m_projectFolder).filePath("clips");
    const QString stale = clipFileName(m_videoPath, moved, 40) + ".part"; // the clip's name before it moved
    // Four near misses: the right key under another video's name, the right video with a key the
    // project does not know, a name of no clip form at all, and a clip that has left the project.
    // Each differs from the removable file in one respect that the cleaning must notice.
    const QString kept[] = {
        "другое видео_00-00-40_" + moved.left(6) + ".mp4.part",
        clipFileName(m_videoPath, "abcdef12-0000-4000-8000-000000000000", 5) + ".part",
        "заметки.part",
        clipFileName(m_videoPath, other, 40) + ".part", // a clip no longer in the project
    };
    testing::writeFile(QDir(clips).filePath(stale), "half");
    for (const QString& name : kept)
        testing::writeFile(QDir(clips).filePath(name), "not ours");
    // Taking the second clip out of the project before the run is what turns its ".part" into one
    // that must stay.
    m_project->setClips({clipRecord(moved)});

    auto controller = makeController();
    EXPECT_TRUE(await(controller->cutClips(m_tools))) << controller->status().value_or("").toStdString();
    const QStringList files = clipFiles();
    EXPECT_FALSE(files.contains(stale));
    for (const QString& name : kept)
        EXPECT_TRUE(files.contains(name)) << name.toStdString();
    EXPECT_TRUE(files.contains(clipFileName(m_videoPath, moved, 0.6)));
}

// ffmpeg exits 0 after a trailer it could not write: the file it left is no clip, and the
// clip cut before stays with its record.
TEST_F(CutRun, FileThatDoesNotReadAsAClipReplacesNothing)
{
    const QString key = addClip(1, 3, "хороший");
    auto controller = makeController();
    ASSERT_TRUE(await(controller->cutClips(m_tools)));
    // The record is copied, not kept as a pointer, since the next run works on the same collection
    // and the comparison needs the state from before.
    const project::CutRecord before = *m_project->cuts().find(key);
    const QByteArray earlier = vantrel::testing::readAll(clipPath(before.file));
    ASSERT_TRUE(earlier.endsWith("clip хороший"));

    // The new title does two things: it differs from the title in the record, so the clip is due
    // again, and it makes the fake ffmpeg leave a file without its end while reporting success.
    setPhraseText(key, "no-trailer");
    diagnostics::testing::LogCapture log;
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->failed(), 1);
    EXPECT_EQ(controller->done(), 0);
    EXPECT_EQ(controller->status(), "Клип " + before.file
                                       + " не нарезан: записанный файл не читается как MP4 — возможно, на диске "
                                         "нет места");
    EXPECT_EQ(vantrel::testing::readAll(clipPath(before.file)), earlier);
    EXPECT_EQ(*m_project->cuts().find(key), before);
    EXPECT_TRUE(leftovers().isEmpty());
    // The old record stays but still carries the old title, so the clip reads as changed and will
    // be tried again at the next run.
    EXPECT_EQ(controller->cutStateOfClip(clip(key), QStringLiteral("libx264")), CutState::changed);
    // ffmpeg's own words and what the boxes lack go to the log.
    const auto warnings = log.records("output.cut", "Клип не нарезан");
    ASSERT_EQ(warnings.size(), 1u);
    const std::string logged = warnings[0]["data"]["error"].get<std::string>();
    EXPECT_NE(logged.find("No space left on device"), std::string::npos) << logged;
    EXPECT_NE(logged.find("ftyp"), std::string::npos) << logged;
}

// A clip that lacks the source's picture is taken only when ffprobe finds no packet of that
// stream in the clip's stretch of the source (on the file's own clock); when it cannot tell, the
// clip is refused with why.
TEST_F(CutRun, ClipWithoutPictureIsTakenOnlyWhereTheSourceHasNone)
{
    // The head of the file that the fake ffmpeg produces: a well-formed MP4 with one sound track
    // and no picture. The last box has size 0, which in MP4 means that it reaches to the end of
    // the file, so whatever is appended belongs to it.
    testing::writeFile(path("tools/clip-head"), testing::mp4Type()
                                                    + testing::mp4Movie({{"soun", 100, 2000}}, 2000)
                                                    + testing::bigEndian(0, 4) + "mdat");
    // The source is declared to have a picture in stream 0, so a clip without one is suspicious.
    // Its clock starts at 1.5, and with the pads at 0 the phrase from 1 to 3 lies at exactly 2.5
    // to 4.5 on that clock.
    m_source.width = 320;
    m_source.height = 240;
    m_source.videoStreamIndex = 0;
    m_source.startTime = 1.5;
    m_project->setPadBefore(0);
    m_project->setPadAfter(0);
    const QString args = path("probe.args");
    // Writes a fake ffprobe that saves its arguments one per line and prints fixed JSON, and
    // returns the path for m_tools. The sound packet is always there, so an answer must be judged
    // by stream index. The given picture packet goes before it and brings its own comma; an empty
    // text leaves valid JSON.
    const auto answering = [&](const QString& videoPacket) {
        return testing::writeScript(
            path("tools/ffprobe"),
            QStringLiteral("for a; do echo \"$a\"; done > '%1'\n"
                           "echo '{\"packets\": [%2{\"stream_index\": 1, \"pts_time\": \"2.500000\"}],'\n"
                           "echo '\"streams\": [{\"index\": 0, \"codec_type\": \"video\"}, "
                           "{\"index\": 1, \"codec_type\": \"audio\"}]}'")
                .arg(args, videoPacket));
    };
    // An empty videoPacket and an absent one differ: the first is an ffprobe that answers without
    // a picture packet, the second is no ffprobe at all. The stretch includes its start but not
    // its end: 3.4 lies within 2.5 to 4.5 and refuses the clip, while 2.46 and 4.5 lie outside and
    // let it through.
    const struct Case {
        const char* what;
        std::optional<QString> videoPacket; // none: no ffprobe
        std::optional<QString> problem;
    } cases[] = {
        {"a frame in the stretch", R"({"stream_index": 0, "pts_time": "3.400000"},)",
         QStringLiteral("в записанном файле нет видео")},
        {"the last frame before it", R"({"stream_index": 0, "pts_time": "2.460000"},)", std::nullopt},
        {"a frame where it ends", R"({"stream_index": 0, "pts_time": "4.500000"},)", std::nullopt},
        {"no frame at all", QString(), std::nullopt},
        {"ffprobe missing", std::nullopt,
         QStringLiteral("в записанном файле нет видео; проверить, что в исходном файле на этом месте его тоже нет, не "
                        "получилось: ffprobe не запустился: файла нет")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_project->cuts().clear();
        m_project->setPhrases({});
        m_project->setClips({});
        const QString key = addClip(1, 3, "без картинки");
        m_tools.ffprobe = c.videoPacket ? answering(*c.videoPacket) : path("tools/missing");
        auto controller = makeController();
        EXPECT_EQ(await(controller->cutClips(m_tools)), !c.problem);
        if (c.problem)
            EXPECT_EQ(controller->status(),
                      "Клип " + clipFileName(m_videoPath, key, 1) + " не нарезан: " + *c.problem);
        else
            EXPECT_TRUE(m_project->cuts().find(key));
    }
    // The script overwrites this file at each run and the last case has no ffprobe, so what is
    // read here comes from the case before it.
    QFile file(args);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList given = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    const qsizetype interval = given.indexOf("-read_intervals");
    ASSERT_GE(interval, 0);
    // The start of the source's clock is added to both ends: 1 + 1.5 = 2.5 and 3 + 1.5 = 4.5.
    // ffprobe takes the two with "%" between them.
    EXPECT_EQ(given.value(interval + 1), "2.500000%4.500000");
    EXPECT_EQ(given.last(), QFileInfo(m_videoPath).absoluteFilePath());
}

TEST_F(CutRun, FfmpegThatCannotStartFailsEveryClip)
{
    addClip(1, 3, "a");
    addClip(5, 6, "b");
    auto controller = makeController();
    m_tools.ffmpeg = path("missing/ffmpeg");
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->failed(), 2);
    EXPECT_EQ(controller->done(), 0);
    EXPECT_EQ(controller->phase(), OutputPhase::idle);
    ASSERT_TRUE(controller->status());
    // Why, in Russian, told from the program's file; Qt's own text is the detail.
    QProcess probe;
    // The same start is tried directly to learn the text Qt gives for it on this system, so the
    // test need not spell out wording that belongs to Qt.
    probe.start(m_tools.ffmpeg, {});
    probe.waitForStarted();
    ASSERT_FALSE(probe.errorString().isEmpty());
    // Both clips fail in list order and the later failure stays in the status, so the name
    // expected is that of the second clip, 5 - 0.4 = 4.6.
    const QString secondFile = clipFileName(m_videoPath, m_project->clips()[1]->key, 4.6);
    EXPECT_EQ(*controller->status(), "Клип " + secondFile + " не нарезан: ffmpeg не запустился: файла программы нет ("
                                         + QDir::toNativeSeparators(m_tools.ffmpeg) + ")");
    EXPECT_EQ(controller->statusDetail(), probe.errorString());
    EXPECT_TRUE(m_project->cuts().isEmpty());
}

TEST_F(CutRun, ClipThatCannotTakeItsNameFailsAndLeavesNoPart)
{
    const QString key = addClip(1, 3, "a");
    // The name is worked out beforehand with the padded start, because the obstacle must stand at
    // exactly the path the finished clip will be renamed to. Cutting itself succeeds here and only
    // the last step fails.
    const QString name = clipFileName(m_videoPath, key, 0.6);
    // A folder with a file in it where the clip goes: the rename cannot replace it.
    const QString target = QDir(m_projectFolder).filePath("clips/" + name);
    ASSERT_TRUE(QDir().mkpath(target));
    testing::writeFile(target + "/keep", "x");
    auto controller = makeController();
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->failed(), 1);
    EXPECT_EQ(controller->done(), 0);
    ASSERT_TRUE(controller->status());
    EXPECT_EQ(*controller->status(), "Клип " + name + " не нарезан: файл не переименовать (на месте файла — папка)");
    ASSERT_TRUE(controller->statusDetail()); // the system's own words
    EXPECT_FALSE(controller->statusDetail()->contains(QStringLiteral("папка")));
    EXPECT_TRUE(m_project->cuts().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
    // No record was made, so there was nothing to save.
    EXPECT_EQ(m_saves, 0);
}

TEST_F(CutRun, ClipsFolderThatCannotBeMadeFailsEveryClip)
{
    addClip(1, 3, "a");
    addClip(5, 6, "b");
    // A plain file under the folder's name makes it impossible to create the folder, and this
    // comes to light before any ffmpeg is started. The clips still count as failed one by one.
    testing::writeFile(QDir(m_projectFolder).filePath("clips"), "a file where the folder goes");
    auto controller = makeController();
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->failed(), 2);
    EXPECT_EQ(controller->phase(), OutputPhase::idle);
    EXPECT_TRUE(controller->status()->contains("папка клипов не создаётся"));
    EXPECT_TRUE(spans().empty());
}

// Every clip failing before its process starts must not nest a call per clip: on a thread
// with a small stack, thousands of clips end the run as one loop.
TEST_F(CutRun, ThousandsOfClipsFailingAtOnceNeedNoDeepStack)
{
    project::PhraseList phrases;
    project::ClipRecordList clips;
    // The lists are built directly and set in one go, with one half-second phrase per clip, so
    // nothing but the blocked folder can make a clip fail.
    for (int i = 1; i <= 5000; ++i) {
        phrases.push_back(project::makePhrase({i, double(i), i + 0.5, QStringLiteral("фраза")}));
        clips.push_back(project::makeClipRecord({project::newClipKey(), {i}, std::nullopt, std::nullopt}));
    }
    m_project->setPhrases(phrases);
    m_project->setClips(clips);
    testing::writeFile(QDir(m_projectFolder).filePath("clips"), "a file where the folder goes");

    int failed = -1;
    std::optional<bool> result;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        auto controller = makeController();
        QFuture<bool> run = controller->cutClips(m_tools);
        // This thread runs no event loop, so only a run that has finished by the time cutClips
        // returns can be seen. The result is taken only then; a run still going would leave it
        // empty and fail the check instead of hanging on the future.
        if (run.isFinished())
            result = run.result();
        failed = controller->failed();
    }));
    // The size must be set before start to have an effect. 512 KiB shared by 5000 clips is about
    // 104 bytes each, too little for even a small nested call per clip.
    thread->setStackSize(512 * 1024);
    thread->start();
    // The variables written by the thread are read only after wait has returned, that is, once the
    // thread has ended.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));
    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_EQ(failed, 5000);
    EXPECT_TRUE(spans().empty());
}

// Keys that differ only where a file name cannot carry them give one name; those cuts take
// turns instead of writing one ".part" together.
TEST_F(CutRun, ClipsOfOneFileNameAreNeverCutAtOnce)
{
    // The padded starts are 1.1 and 1.3, which fall in the same second, and the keys differ only
    // in their first part; both clips therefore get one file name. The third clip has a name of
    // its own and may run beside either.
    addClip(1.5, 3, "первый", QStringLiteral("ZZZZZZZZ-aaaa"));
    addClip(1.7, 3, "второй", QStringLiteral("QQQQQQQQ-aaaa"));
    addClip(10, 12, "третий");
    auto controller = makeController();
    EXPECT_TRUE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->done(), 3);
    EXPECT_EQ(controller->failed(), 0);
    EXPECT_TRUE(leftovers().isEmpty());
    const QString shared = clipFileName(m_videoPath, QStringLiteral("ZZZZZZZZ-aaaa"), 1.1);
    EXPECT_EQ(shared, clipFileName(m_videoPath, QStringLiteral("QQQQQQQQ-aaaa"), 1.3));
    const auto all = spans();
    ASSERT_EQ(all.size(), 3u);
    const auto span = [&](const char* title) {
        return *std::find_if(all.begin(), all.end(), [&](const Span& s) { return s.title == title; });
    };
    const Span first = span("первый");
    const Span second = span("второй");
    // An end of 0 would satisfy "first.end <= second.start" for a run that never ended, so both
    // ends must be known before the overlap is judged.
    ASSERT_NE(first.end, 0);
    ASSERT_NE(second.end, 0);
    EXPECT_TRUE(first.end <= second.start || second.end <= first.start) << "the two cuts overlapped";
    EXPECT_LE(maxConcurrent(), 2);
    QFile kept(clipPath(shared));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The two clips end up in one file, and the one cut later replaces the earlier. This fixes the
    // order as well: the second in the list has the last word.
    EXPECT_TRUE(kept.readAll().endsWith("clip второй"));
}

// A reversed marks line is taken as it is: its clip has no length to cut, so it fails by the
// phrase's name without ffmpeg ("-t -1.900"), and the other clips are cut.
TEST_F(CutRun, ClipsWithoutAPositiveLengthNeverReachFfmpeg)
{
    const QString good = addClip(10, 12, "хорошая фраза");
    // Padding does not rescue this phrase: 5 - 0.4 = 4.6 and 2 + 0.7 = 2.7, a length of -1.9.
    addClip(5, 2, "обратная фраза");
    auto controller = makeController();
    // The reversed clip is counted as due although it cannot be cut. It has to enter the run in
    // order to be reported as failed instead of being passed over in silence.
    EXPECT_EQ(controller->countClipsToCut(QStringLiteral("libx264")), 2);
    const QString reason = "Клип «обратная фраза» не нарезан: конец (00:00:02.000) раньше начала (00:00:05.000). "
                           "Поправьте время фразы.";
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->phase(), OutputPhase::idle);
    EXPECT_EQ(controller->total(), 2);
    EXPECT_EQ(controller->done(), 1);
    EXPECT_EQ(controller->failed(), 1);
    EXPECT_EQ(controller->status().value_or(""), reason);
    ASSERT_EQ(spans().size(), 1u);
    EXPECT_EQ(spans()[0].title, "хорошая фраза");
    EXPECT_EQ(m_project->cuts().size(), 1);
    EXPECT_TRUE(m_project->cuts().contains(good));

    // With only such a clip due, no ffmpeg starts at all and the run still fails.
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->total(), 1);
    EXPECT_EQ(controller->failed(), 1);
    EXPECT_EQ(controller->status().value_or(""), reason);
    EXPECT_EQ(spans().size(), 1u);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(ClipTimes, OnlyALengthThatIsNotPositiveKeepsAClipFromBeingCut)
{
    struct Case {
        const char* name;
        double start, end, padBefore, padAfter;
        std::optional<QString> problem;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The length judged is the one after padding: 5 to 4.5 becomes 4.6 to 5.2 and passes, while 5
    // to 2 becomes 4.6 to 2.7 and does not. Without pads 3 to 3.0004 is rejected, since at the
    // millisecond precision of the cut both ends are 3.000. NaN and infinity need a case of their
    // own, because comparisons with NaN are false whichever way they are put.
    const Case cases[] = {
        {"as it should be", 1, 3, 0.4, 0.7, std::nullopt},
        {"reversed", 5, 2, 0.4, 0.7, "конец (00:00:02.000) раньше начала (00:00:05.000)"},
        {"reversed by less than its pads: cut as 4.6 to 5.2", 5, 4.5, 0.4, 0.7, std::nullopt},
        {"of no length without pads", 3, 3, 0, 0, "длина клипа не больше нуля"},
        {"of no length with pads", 3, 3, 0.4, 0.7, std::nullopt},
        {"rounds to no length", 3, 3.0004, 0, 0, "длина клипа не больше нуля"},
        {"start not a number", nan, 3, 0.4, 0.7, "время фразы — не число"},
        {"end past every number", 1, inf, 0.4, 0.7, "время фразы — не число"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project::Clip clip;
        clip.start = c.start;
        clip.end = c.end;
        clip.padBefore = c.padBefore;
        clip.padAfter = c.padAfter;
        EXPECT_EQ(clipTimesProblem(clip), c.problem);
    }
    // The row of the clip stands beside its times.
    project::Clip reversed;
    reversed.start = 5;
    reversed.end = 2;
    // With false as the second argument the times are left out of the wording; the kind of problem
    // found is the same.
    EXPECT_EQ(clipTimesProblem(reversed, false), QStringLiteral("конец раньше начала"));
}

TEST_F(CutRun, StopEndsTheRunWithoutRecords)
{
    addClip(1, 3, "slow 1");
    addClip(5, 6, "slow 2");
    addClip(8, 9, "slow 3");
    auto controller = makeController();
    QFuture<bool> run = controller->cutClips(m_tools);
    // Both signs are needed: the log shows that two processes run, and the ".part" files show that
    // there is something for the stop to clear away.
    ASSERT_TRUE(waitUntil([&] { return spans().size() == 2 && leftovers().size() == 2; }));
    controller->stop();
    EXPECT_FALSE(await(run, 10000));
    EXPECT_EQ(controller->phase(), OutputPhase::idle);
    EXPECT_EQ(controller->done(), 0);
    // A stopped clip counts neither as done nor as failed, and no status is left: a stop is the
    // user's wish and not an error. The future still gives false, since the run did not finish its
    // work.
    EXPECT_EQ(controller->failed(), 0);
    EXPECT_FALSE(controller->status());
    EXPECT_TRUE(m_project->cuts().isEmpty());
    EXPECT_EQ(spans().size(), 2u); // the third clip never started
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(m_saves, 0);
}

TEST_F(CutRun, DisposeDuringARunTouchesNothingAfterwards)
{
    addClip(1, 3, "slow 1");
    addClip(5, 6, "slow 2");
    auto controller = makeController();
    QFuture<bool> run = controller->cutClips(m_tools);
    ASSERT_TRUE(waitUntil([&] { return leftovers().size() == 2; }));
    // The spy is attached only once both cuts run, so the changes at the start of the run do not
    // enter its count.
    QSignalSpy changes(controller.get(), &OutputController::changed);
    controller->dispose(); // its stop still tells the listeners, then they are gone
    // The count is taken after dispose has returned. The ends of the processes arrive later,
    // during the wait, and must not add a signal to it.
    const int afterDispose = int(changes.count());
    EXPECT_FALSE(await(run, 10000));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(changes.count(), afterDispose);
    EXPECT_EQ(controller->phase(), OutputPhase::cutting); // the disposed controller is not touched
    EXPECT_TRUE(m_project->cuts().isEmpty());

    // Destroying the controller mid-run: its late process ends only clean up.
    addClip(10, 12, "slow 3");
    auto second = makeController();
    QFuture<bool> other = second->cutClips(m_tools);
    // Three slow clips are due now, as the first two were never recorded. One ".part" is enough
    // here, since the test only needs a process to be running when the controller goes.
    ASSERT_TRUE(waitUntil([&] { return leftovers().size() >= 1; }));
    // The future outlives the controller and must still finish; a caller waiting on it would
    // otherwise wait forever.
    second.reset();
    EXPECT_TRUE(waitUntil([&] { return other.isFinished(); }));
    EXPECT_TRUE(waitUntil([&] { return leftovers().isEmpty(); }));
    EXPECT_TRUE(m_project->cuts().isEmpty());
}

TEST_F(CutRun, MovedClipReplacesItsOldFile)
{
    const QString key = addClip(10, 12, "фраза");
    auto controller = makeController();
    ASSERT_TRUE(await(controller->cutClips(m_tools)));
    const QString oldFile = m_project->cuts().find(key)->file;
    EXPECT_EQ(clipFiles(), QStringList {oldFile});

    // The start goes from 10 to 20 and with it the name of the file. The new clip therefore does
    // not overwrite the old file, and the run has to remove that one itself.
    movePhrase(key, 20, 22);
    EXPECT_EQ(controller->cutStateOfClip(clip(key), QStringLiteral("libx264")), CutState::changed);
    ASSERT_TRUE(await(controller->cutClips(m_tools)));
    const QString newFile = m_project->cuts().find(key)->file;
    EXPECT_NE(newFile, oldFile);
    EXPECT_EQ(clipFiles(), QStringList {newFile});
    EXPECT_EQ(m_project->cuts().size(), 1);
}

// A record may name any file of the clips folder; only a file of the clip's own name form goes.
TEST_F(CutRun, RecordNamingTheUsersFileNeverDeletesIt)
{
    const QString key = addClip(10, 12, "фраза");
    const QString other = project::newClipKey();
    // Three names that are not this clip's own: a free name, the name form with another clip's
    // key, and this clip's key with another ending. The last shows that matching the key alone is
    // not enough to delete a file.
    const QString notOwn[] = {"my-own-notes.mp4", clipFileName(m_videoPath, other, 9.6), "lecture_00-00-09_" + key.left(6) + ".mkv"};
    for (const QString& file : notOwn) {
        testing::writeFile(clipPath(file), "the user's");
        project::CutRecord record;
        record.file = file;
        // The text written above is 10 bytes long, so the record agrees with the file in size.
        // Only the name is left to keep the file from being deleted when the new cut replaces the
        // record.
        record.size = 10;
        m_project->cuts().set(key, record);
        auto controller = makeController();
        ASSERT_TRUE(await(controller->cutClips(m_tools))) << file.toStdString();
        EXPECT_EQ(vantrel::testing::readAll(clipPath(file)), "the user's") << file.toStdString();
        EXPECT_EQ(m_project->cuts().find(key)->file, clipFileName(m_videoPath, key, 9.6));
        QFile::remove(clipPath(file));
    }
}

TEST_F(CutRun, EditedTitleAndAlteredFileReadChangedAndAreCutAgain)
{
    const QString key = addClip(10, 12, "фраза");
    auto controller = makeController();
    ASSERT_TRUE(await(controller->cutClips(m_tools)));
    // The path stays valid after the next cut, because a changed title does not alter the file
    // name, which depends on the video, the key and the start.
    const QString file = clipPath(m_project->cuts().find(key)->file);

    setPhraseText(key, "фраза исправлена");
    EXPECT_EQ(controller->cutStateOfClip(clip(key), QStringLiteral("libx264")), CutState::changed);
    ASSERT_TRUE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->done(), 1);
    EXPECT_EQ(m_project->cuts().find(key)->title, "фраза исправлена");

    // The size of the file no longer agrees with the record, which reads as changed. A file that
    // is gone reads as not cut, even though its record is still there.
    testing::writeFile(file, "altered");
    EXPECT_EQ(controller->cutStateOfClip(clip(key), QStringLiteral("libx264")), CutState::changed);
    QFile::remove(file);
    EXPECT_EQ(controller->cutStateOfClip(clip(key), QStringLiteral("libx264")), CutState::notCut);
}

TEST_F(CutRun, RecordNamingAPathOutsideTheClipsFolderCountsAsNoCut)
{
    const QString key = addClip(10, 12, "фраза");
    const QString outside = testing::writeFile(path("project/victim.mp4"), "keep me");
    project::CutRecord forged;
    forged.file = "../victim.mp4";
    // "keep me" is 7 bytes long, so the size in the record fits the file outside. The state must
    // be refused because of the path alone, and the cut that follows must not delete the file as
    // its predecessor.
    forged.size = 7;
    m_project->cuts().set(key, forged);
    auto controller = makeController();
    EXPECT_EQ(controller->cutStateOfClip(clip(key), QStringLiteral("libx264")), CutState::notCut);
    ASSERT_TRUE(await(controller->cutClips(m_tools)));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(isPlainClipFileName(m_project->cuts().find(key)->file));
}

TEST_F(CutRun, NothingDueAndNoEncoder)
{
    auto controller = makeController();
    // An empty project is a success with a total of 0 and not an error.
    EXPECT_TRUE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(controller->total(), 0);
    EXPECT_EQ(controller->phase(), OutputPhase::idle);

    addClip(1, 2, "a");
    m_tools.encoders.clear();
    // In exact mode the missing encoder is found before any process starts, so the whole run ends
    // with one status about the build instead of one failure per clip.
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_EQ(*controller->status(), "В этой сборке ffmpeg нет кодировщика H.264 — доступна только быстрая нарезка "
                                     "по ключевым кадрам.");
    EXPECT_TRUE(spans().empty());

    // Fast mode copies the streams and needs no encoder, so the same tools now suffice. The record
    // says "copy", and the clip reads as done even when asked about libx264: in this mode the
    // encoder is not compared.
    m_project->setCutMode(project::CutMode::fast);
    EXPECT_TRUE(await(controller->cutClips(m_tools)));
    EXPECT_FALSE(controller->status());
    ASSERT_EQ(m_project->cuts().size(), 1);
    EXPECT_EQ(m_project->cuts().begin()->second.encoder, "copy");
    EXPECT_EQ(m_project->cuts().begin()->second.mode, project::CutMode::fast);
    EXPECT_EQ(controller->cutStateOfClip(clip(m_project->clips()[0]->key), QStringLiteral("libx264")),
              CutState::done);
}

TEST_F(CutRun, SecondRunIsRefusedWhileCutting)
{
    addClip(1, 2, "a");
    auto controller = makeController();
    QFuture<bool> first = controller->cutClips(m_tools);
    // The second call gets its own future with false at once, while the first run goes on
    // undisturbed and cuts its clip a single time.
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    EXPECT_TRUE(await(first));
    EXPECT_EQ(spans().size(), 1u);
}

} // namespace
} // namespace vantrel::output

namespace vantrel::output {
namespace {

TEST_F(CutRun, ReadsThroughTheEditorController)
{
    const QString key = addClip(1, 3, "через редактор");
    recordVideo();
    int edits = 0;
    // The editor is declared before the controller that works through it, so it is destroyed after
    // it. The counter goes up whenever the editor reports an edit.
    project::EditorController editor(*m_project, [&] { ++edits; });
    OutputController controller(OutputEditor::of(editor), [this] { ++m_saves; }, [this] { return m_source; },
                                m_projectFolder);
    EXPECT_TRUE(await(controller.cutClips(m_tools)));
    // The record is looked up through the editor's project, the way the controller wrote it. It
    // must reach the project and be saved without passing through the path for edits.
    EXPECT_TRUE(editor.project().cuts().contains(key));
    EXPECT_EQ(m_saves, 1);
    EXPECT_EQ(edits, 0); // a cut record is no undoable edit
    EXPECT_EQ(controller.cutStateOfClip(editor.clips().front(), QStringLiteral("libx264")), CutState::done);
}

} // namespace
} // namespace vantrel::output

namespace vantrel::output {
namespace {

TEST_F(CutRun, FfmpegGetsAbsolutePathsOnly)
{
    addClip(1, 3, "a");
    const QString seen = path("input.txt");
    // The script walks through its arguments and writes down the one that follows "-i", then exits
    // with 1. The run is meant to fail; only the input path handed to ffmpeg matters.
    m_tools.ffmpeg = testing::writeScript(path("tools/ffmpeg-args"),
                                          QStringLiteral("while [ $# -gt 0 ]; do [ \"$1\" = -i ] && echo \"$2\" > '%1'; "
                                                         "shift; done\nexit 1")
                                              .arg(seen));
    // ffmpeg reads a name that starts with "concat:" as an instruction to join files. Made
    // absolute, the path begins with the folder instead, so the same characters are taken as a
    // plain file name.
    m_source.videoPath = "concat:a.mp4|b.mp4";
    auto controller = makeController();
    EXPECT_FALSE(await(controller->cutClips(m_tools)));
    QFile file(seen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString input = QString::fromUtf8(file.readAll()).trimmed();
    EXPECT_TRUE(QFileInfo(input).isAbsolute()) << input.toStdString();
    EXPECT_TRUE(input.endsWith("/concat:a.mp4|b.mp4")) << input.toStdString();
}

} // namespace
} // namespace vantrel::output
