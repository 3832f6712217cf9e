/*
 * Drives PlayerSession with a fake player and a hand-moved clock, so timing is exact and nothing
 * is really played. A test calls the session or lets the fake report an event, advances the clock,
 * then compares the calls the fake recorded, in order, and the log records the session wrote. Most
 * tests clear the recorded calls before the step they check. The plain fixture covers a player
 * without raw libmpv access; the raw one adds properties and commands, and with them exact
 * positions, frame steps and ranges ended by sound.
 */
#include "media/player/player_session.h"
#include "media/testing/fake_player.h"
#include "media/testing/manual_player_clock.h"

#include "diagnostics/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel::media {
namespace {

using namespace std::chrono_literals;
using testing::FakePlayer;
using testing::ManualPlayerClock;

const QString video = QStringLiteral("/videos/фильм.mp4");

class Session : public ::testing::Test
{
protected:
    // The flag decides whether the fake offers raw access, which the session uses for properties
    // and commands.
    explicit Session(bool withRaw = false)
    {
        auto player = std::make_unique<FakePlayer>(withRaw);
        // The pointer is taken before the move, because the session then owns the player. It is
        // valid only while the session lives.
        m_player = player.get();
        m_session = std::make_unique<PlayerSession>(std::move(player), m_clock);
    }

    // Only the calls after this point.
    void forgetCalls() { m_player->calls.clear(); }
    // Joins level and message, so one comparison checks severity, text, order and number of
    // records.
    std::vector<std::string> messages(const QString& op)
    {
        std::vector<std::string> out;
        for (const auto& record : m_log.records(op))
            out.push_back(record["level"].get<std::string>() + " " + record["msg"].get<std::string>());
        return out;
    }

    // Members are destroyed in reverse order, so the log capture and the clock outlive the session
    // and are still there while it shuts down.
    diagnostics::testing::LogCapture m_log;
    std::shared_ptr<ManualPlayerClock> m_clock = std::make_shared<ManualPlayerClock>();
    FakePlayer* m_player = nullptr;
    std::unique_ptr<PlayerSession> m_session;
};

class RawSession : public Session
{
protected:
    RawSession() : Session(true) {}
};

TEST_F(Session, SeekClampsAtZeroAndRoundsToWholeMicroseconds)
{
    // Seconds become whole microseconds: 0.0000015 s is 1.5 µs and goes to 2, while 7200.000000499
    // s is 0.499 µs over and goes down. NaN has to be caught before the conversion to an integer,
    // where it has no defined value.
    const struct {
        double seconds;
        const char* call;
    } cases[] = {
        {-3.0, "seek 0"},
        {1.25, "seek 1250000"},
        {0.0000015, "seek 2"}, // a half goes away from zero
        {7200.000000499, "seek 7200000000"},
        {1e6, "seek 1000000000000"}, // no upper clamp
        {std::nan(""), "seek 0"},
    };
    for (const auto& c : cases) {
        forgetCalls();
        m_session->seek(c.seconds);
        EXPECT_EQ(m_player->calls, QStringList{QString::fromLatin1(c.call)}) << c.seconds;
    }
}

// A recorder's file without a length in its header: the player's duration grows as it reads,
// while the probe found the real length. A camera's file whose time starts at 10 s: the player's
// duration counts those 10 s too. The screens are told the probed length, the content's.
TEST_F(Session, TheDurationToldIsTheProbedLength)
{
    std::vector<qint64> told;
    QObject::connect(m_session.get(), &PlayerSession::durationChanged, [&](qint64 us) { told.push_back(us); });
    // The fifth argument is the probed length in seconds. It replaces each value the player
    // reports, but the signal still goes out once per report.
    m_session->open(video, std::nullopt, true, std::nullopt, 39.99);
    for (const qint64 us : {1'470'000, 6'970'000, 40'120'000})
        m_player->reportDuration(us);
    EXPECT_EQ(told, (std::vector<qint64>{39'990'000, 39'990'000, 39'990'000}));

    told.clear();
    // The sixth argument is the time at which the content starts. The player counts 10 + 30 = 40
    // s, and listeners are told 30 s.
    m_session->open(video, std::nullopt, true, std::nullopt, 30.0, 10.0);
    m_player->reportDuration(40'000'000);
    EXPECT_EQ(told, (std::vector<qint64>{30'000'000}));

    // Another file without a known length: the player's own values pass as they are.
    told.clear();
    // Opening without a length must drop the one kept from the file before, or 30 s would be told
    // again here.
    m_session->open(video, std::nullopt, true);
    m_player->reportDuration(1'470'000);
    EXPECT_EQ(told, (std::vector<qint64>{1'470'000}));
}

TEST_F(Session, ARangePausesAtItsEndWithinTwoSecondsOnly)
{
    const struct {
        std::vector<double> positions;
        // The range ends at 12 s and the window reaches 14 s, both included: 11.999 is too early,
        // 14.0 still pauses, and 14.5 counts as a jump.
        bool pauses;
    } cases[] = {
        {{10.0, 11.9, 12.0}, true},
        {{11.9, 14.0}, true},
        {{11.9, 14.5, 15.0, 20.0}, false}, // a jump past the window plays on
        {{9.0, 11.999}, false},
    };
    for (const auto& c : cases) {
        m_session->playRange(10, 12);
        ASSERT_TRUE(m_session->isPlaying());
        forgetCalls();
        for (double position : c.positions)
            m_player->reportPosition(std::llround(position * 1e6));
        EXPECT_EQ(m_player->calls, c.pauses ? QStringList{"pause"} : QStringList()) << c.positions.back();
        EXPECT_EQ(m_session->isPlaying(), !c.pauses);
        // Puts the fake back to not playing, so the next case starts its range from rest, also
        // after a case that played on.
        m_player->reportPlaying(false);
    }
    // Once paused at the end, the range is gone: playing on passes its end.
    m_session->playRange(10, 12);
    // 12.1 s lies in the window and pauses. 12.5 s lies there too, so the silence after playing on
    // shows that the range was dropped, not that the position was out of reach.
    m_player->reportPosition(12'100'000);
    m_player->play();
    forgetCalls();
    m_player->reportPosition(12'500'000);
    EXPECT_TRUE(m_player->calls.isEmpty());
}

// The seek's future completes on the landing: the range plays from its own frame, and not at
// all when the user moved on meanwhile.
TEST_F(Session, ARangePlaysOnceItsSeekHasLandedAndNotAfterAnotherMove)
{
    // With seeks held, the returned future stays open until finishSeeks, which gives the test a
    // moment between the seek and its landing.
    m_player->holdSeeks = true;
    m_session->playRange(10, 12);
    EXPECT_EQ(m_player->calls, QStringList{"seek 10000000"});
    m_player->finishSeeks();
    EXPECT_EQ(m_player->calls, (QStringList{"seek 10000000", "play"}));
    m_player->reportPlaying(false);

    const std::vector<std::pair<const char*, std::function<void(PlayerSession&)>>> moves = {
        {"seek", [](PlayerSession& s) { s.seek(20); }},
        {"pause", [](PlayerSession& s) { s.pause(); }},
        {"togglePlay", [](PlayerSession& s) { s.togglePlay(); }},
        {"another range", [](PlayerSession& s) { s.playRange(30, 31); }},
    };
    for (const auto& [name, move] : moves) {
        forgetCalls();
        m_session->playRange(10, 12);
        // The move comes while the range's seek is still open. The landing of that older seek must
        // then start nothing, or playback would begin after the user paused or went elsewhere.
        move(*m_session);
        m_player->finishSeeks();
        // For another range both seeks land together, and only the newer one may start playback,
        // so one play is expected, not two.
        EXPECT_EQ(m_player->calls.count(QStringLiteral("play")), name == std::string("another range") ? 1 : 0) << name;
        m_player->reportPlaying(false);
    }
}

TEST_F(Session, SeekPauseAndTogglePlayForgetTheRangeEnd)
{
    const std::vector<std::pair<const char*, std::function<void(PlayerSession&)>>> actions = {
        {"seek", [](PlayerSession& s) { s.seek(11); }},
        {"pause", [](PlayerSession& s) { s.pause(); }},
        {"togglePlay", [](PlayerSession& s) { s.togglePlay(); }},
    };
    for (const auto& [name, action] : actions) {
        m_session->playRange(10, 12);
        // Only the last two calls are read, because the list may still hold calls from the case
        // before. Here the seek lands at once, so play follows directly.
        EXPECT_EQ(m_player->calls.mid(m_player->calls.size() - 2), (QStringList{"seek 10000000", "play"}));
        action(*m_session);
        // Starts the player directly rather than through the session, so nothing but the action
        // under test can have cleared the range. 12 s is exactly the end and would pause if the
        // range were still held.
        m_player->play();
        forgetCalls();
        m_player->reportPosition(12'000'000);
        EXPECT_TRUE(m_player->calls.isEmpty()) << name;
        m_player->reportPlaying(false);
    }
}

TEST_F(Session, TheWantedAudioTrackIsAppliedOnEveryTrackListChange)
{
    // The ordinal cannot be applied at opening, since the tracks are not known yet. It is kept and
    // applied when the player reports its list.
    m_session->open(video, 2, false);
    EXPECT_EQ(m_player->calls, (QStringList{"open " + video}));
    forgetCalls();
    // Reports two tracks with track 1 current, while ordinal 2 is wanted.
    m_player->reportAudioTracks(2, QStringLiteral("1"));
    EXPECT_EQ(m_player->calls, QStringList{"aid 2"});
    const auto switched = m_log.records(QStringLiteral("player.track"));
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0]["msg"], "Дорожка звука включена");
    EXPECT_EQ(switched[0]["data"].dump(), R"({"audio_ordinal":2})");

    // Already current: nothing is set or written.
    forgetCalls();
    m_player->reportAudioTracks(2, QStringLiteral("2"));
    // The player went back to its default track with a new list: applied again.
    m_player->reportAudioTracks(3, QStringLiteral("1"));
    // The calls were not cleared between the two reports, so this single entry also shows that the
    // first report set nothing.
    EXPECT_EQ(m_player->calls, QStringList{"aid 2"});

    // An ordinal without a track changes nothing until a list holds it.
    forgetCalls();
    // Only three tracks are known, so ordinal 4 has to wait. It is remembered and applied once a
    // list of four arrives.
    m_session->setAudioOrdinal(4);
    m_player->reportAudioTracks(3, QStringLiteral("2"));
    EXPECT_TRUE(m_player->calls.isEmpty());
    m_player->reportAudioTracks(4, QStringLiteral("2"));
    EXPECT_EQ(m_player->calls, QStringList{"aid 4"});
    // One record per real switch: ordinal 2 twice and ordinal 4 once. Waiting for a missing track
    // writes nothing.
    EXPECT_EQ(m_log.records(QStringLiteral("player.track")).size(), 3u);
}

// Without an audio device libmpv drops the track it was given; asking again would never end.
TEST_F(Session, ATrackThePlayerDroppedIsNotAskedForAgainWithTheSameList)
{
    m_session->open(video, 2, false);
    m_player->reportAudioTracks(2, QStringLiteral("1"));
    forgetCalls();
    // The current track is now "no" and differs from the wanted one, yet the list is the one
    // already asked with. Comparing only current and wanted would send aid 2 on each report.
    for (int i = 0; i < 3; ++i)
        m_player->reportAudioTracks(2, QStringLiteral("no"));
    EXPECT_TRUE(m_player->calls.isEmpty());

    // A new list, a new choice or a new opening asks again.
    m_player->reportAudioTracks(3, QStringLiteral("no"));
    EXPECT_EQ(m_player->calls, QStringList{"aid 2"});
    forgetCalls();
    // A new choice is applied at once from the list already known, without waiting for another
    // report.
    m_session->setAudioOrdinal(1);
    EXPECT_EQ(m_player->calls, QStringList{"aid 1"});
    forgetCalls();
    m_session->open(video, 1, false);
    // The list and the ordinal are the same as in the last request. Only the new opening makes the
    // session ask again, so opening must forget what was asked before.
    m_player->reportAudioTracks(3, QStringLiteral("no"));
    EXPECT_EQ(m_player->calls, (QStringList{"open " + video, "aid 1"}));
}

TEST_F(Session, NoWantedOrdinalNeverChangesTheTrack)
{
    m_session->open(video, std::nullopt, false);
    m_player->reportAudioTracks(3, QStringLiteral("1"));
    EXPECT_EQ(m_player->calls, (QStringList{"open " + video}));
    const auto opened = m_log.records(QStringLiteral("player.open"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["msg"], "Видео открыто в плеере");
    // The missing ordinal is written as null rather than left out, so the record keeps the same
    // fields.
    EXPECT_EQ(opened[0]["data"].dump(), R"({"audio_ordinal":null})");
}

TEST_F(Session, WithoutAPictureTheWatchdogReopensOnceThenReportsAnErrorOnce)
{
    // The third argument turns on the watch for a first picture, which allows each attempt 5
    // seconds.
    m_session->open(video, std::nullopt, true);
    m_player->reportWidth(0, 0); // no picture yet
    m_clock->advance(4999ms);
    EXPECT_TRUE(messages(QStringLiteral("player.video")).empty());
    // Changes the state without an event. The session must read the position when it reopens,
    // since loading the file again would otherwise start it from the beginning.
    m_player->mutableState().position = 2'500'000;
    forgetCalls();
    m_clock->advance(1ms);
    // Reopened, then back to where playback was.
    EXPECT_EQ(m_player->calls, (QStringList{"open " + video, "seek 2500000"}));
    // The second wait ends in the error, and the further minute adds nothing: there is one reopen
    // per opening and no loop.
    m_clock->advance(5000ms);
    m_clock->advance(60s);
    EXPECT_EQ(messages(QStringLiteral("player.video")),
              (std::vector<std::string>{"WARN Картинка не пошла — открываю заново",
                                        "ERROR Картинка не пошла и после повторного открытия"}));
    // Both records say 5000 because the time is counted from the latest load, not from the first
    // opening, which would give 10000 in the second.
    for (const auto& record : m_log.records(QStringLiteral("player.video")))
        EXPECT_EQ(record["data"]["ms"], 5000);
    EXPECT_EQ(m_clock->runningTimers(), 0);
}

TEST_F(Session, TheFirstPositiveWidthStopsTheWatchdogAndIsWrittenOncePerOpen)
{
    m_session->open(video, std::nullopt, true);
    m_clock->advance(1200ms);
    // This first width ends the watch and is the one recorded, with the 1200 ms since opening. The
    // later change to 640 × 480 is not written.
    m_player->reportWidth(320, 240);
    m_player->reportWidth(640, 480);
    m_clock->advance(30s);
    EXPECT_EQ(messages(QStringLiteral("player.video")), (std::vector<std::string>{"INFO Картинка пошла"}));
    EXPECT_EQ(m_log.records(QStringLiteral("player.video"))[0]["data"].dump(),
              R"({"width":320,"height":240,"ms":1200,"reopens":0})");

    // A picture after the reopen counts the reopen.
    m_session->open(video, std::nullopt, true);
    m_clock->advance(5000ms);
    m_player->reportWidth(320, 240);
    const auto records = m_log.records(QStringLiteral("player.video"));
    // The three records are the first picture, the warning at the reopen and the picture after it.
    // A new open allows a reopen again and counts it from zero.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]["data"]["reopens"], 1);
}

TEST_F(Session, AMissingAudioDeviceIsToldOncePerOpen)
{
    int told = 0;
    QObject::connect(m_session.get(), &PlayerSession::noAudioDevice, [&] { ++told; });
    m_session->open(video, 1, true);
    m_player->reportNoAudioDevice();
    m_player->reportNoAudioDevice(); // libmpv tries again at a track change
    EXPECT_EQ(told, 1);
    // The reopen must not pass through whatever resets the told-once mark, or the user would get
    // the same notice twice for one file.
    m_clock->advance(5s); // the watchdog's reopen is the same opening
    m_player->reportNoAudioDevice();
    EXPECT_EQ(told, 1);
    m_session->open(video, 1, true);
    m_player->reportNoAudioDevice();
    EXPECT_EQ(told, 2);
}

TEST_F(Session, WithoutPictureWatchNothingIsReopened)
{
    // With the watch off, a file that never reports a width is left alone, however long it takes.
    m_session->open(video, std::nullopt, false);
    forgetCalls();
    m_clock->advance(60s);
    EXPECT_TRUE(m_player->calls.isEmpty());
    EXPECT_TRUE(m_log.records(QStringLiteral("player.video")).empty());
}

TEST_F(Session, AStallIsReportedAfterThreeSecondsAndItsEndOnce)
{
    // The position is set and then left unchanged, which is what a stall looks like to the
    // session. No file is opened: the stall check depends on playing, not on opening.
    m_player->mutableState().position = 4'000'000;
    m_player->mutableState().buffer = 5'260'000;
    m_player->mutableState().buffering = true;
    m_player->play();
    m_clock->advance(2999ms);
    EXPECT_TRUE(m_log.records(QStringLiteral("player.stall")).empty());
    m_clock->advance(1ms);
    // The stall goes on for ten more seconds without a second warning.
    m_clock->advance(10s);
    auto stalls = m_log.records(QStringLiteral("player.stall"));
    ASSERT_EQ(stalls.size(), 1u);
    EXPECT_EQ(stalls[0]["level"], "WARN");
    EXPECT_EQ(stalls[0]["msg"], "Воспроизведение стоит");
    // buffer_s is how far the buffer reaches past the position: 5.26 − 4.0 = 1.26 s, written as
    // 1.3.
    EXPECT_EQ(stalls[0]["data"].dump(),
              R"({"position_s":4.0,"stalled_ms":3000,"buffering":true,"buffer_s":1.3,"video_shown":false})");

    m_player->mutableState().position = 4'040'000;
    m_clock->advance(1s);
    stalls = m_log.records(QStringLiteral("player.stall"));
    ASSERT_EQ(stalls.size(), 2u);
    EXPECT_EQ(stalls[1]["msg"], "Воспроизведение пошло после остановки");
    // The length runs from the start of standing still to the check that saw movement: 3 s until
    // the warning, 10 s more and 1 s after the position changed.
    EXPECT_EQ(stalls[1]["data"].dump(), R"({"stalled_ms":14000})");

    // Pausing during a stall ends it as well; paused, nothing is checked.
    m_clock->advance(3s);
    // The position has stood at 4.04 s for three seconds, so a second stall is open. Pausing
    // closes it, which keeps each warning paired with an end record, and also stops the timer.
    m_session->pause();
    m_clock->advance(30s);
    EXPECT_EQ(messages(QStringLiteral("player.stall")),
              (std::vector<std::string>{"WARN Воспроизведение стоит", "INFO Воспроизведение пошло после остановки",
                                        "WARN Воспроизведение стоит", "INFO Воспроизведение пошло после остановки"}));
    EXPECT_EQ(m_clock->runningTimers(), 0);
}

TEST_F(Session, PlayAndPauseRecordsRoundPositionsToOneDecimal)
{
    // Microseconds are first cut to whole milliseconds and then rounded to one decimal: 1249 ms
    // gives 1.2. Rounding to 1250 ms first would give 1.3. The range end of 12.25 s goes up to
    // 12.3.
    m_player->mutableState().position = 1'249'999; // 1249 ms
    m_session->playRange(1.2, 12.25);
    m_player->mutableState().position = 1'250'000;
    m_session->pause();
    m_player->reportPlaying(false); // the same value again is not written
    const auto played = m_log.records(QStringLiteral("player.play"));
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0]["msg"], "Воспроизведение");
    EXPECT_EQ(played[0]["data"].dump(), R"({"position_s":1.2,"to_s":12.3})");
    EXPECT_EQ(played[1]["msg"], "Пауза");
    EXPECT_EQ(played[1]["data"].dump(), R"({"position_s":1.3})");
}

TEST_F(Session, LogMessagesAreWrittenOncePerKeyAndAtMostAHundred)
{
    // The text is trimmed, and prefix and text together form the key. The same text at another
    // level is therefore a repeat, while the same text from another prefix is new.
    m_player->reportLog(QStringLiteral("ffmpeg"), QStringLiteral("warn"), QStringLiteral("  bad packet\n"));
    m_player->reportLog(QStringLiteral("ffmpeg"), QStringLiteral("error"), QStringLiteral("bad packet"));
    m_player->reportLog(QStringLiteral("vd"), QStringLiteral("warn"), QStringLiteral("bad packet"));
    auto written = m_log.records(QStringLiteral("player.mpv"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["msg"], "Сообщение libmpv");
    EXPECT_EQ(written[0]["data"].dump(), R"({"prefix":"ffmpeg","level":"warn","error":"bad packet"})");

    for (int i = 0; i < 120; ++i)
        m_player->reportLog(QStringLiteral("cplayer"), QStringLiteral("warn"), QStringLiteral("message %1").arg(i));
    written = m_log.records(QStringLiteral("player.mpv"));
    ASSERT_EQ(written.size(), 100u);
    // Two records were written before the loop, so 98 places were left, for messages 0 to 97.
    EXPECT_EQ(written.back()["data"]["error"], "message 97");

    // Errors are written under their own name and do not count towards the hundred, so one still
    // gets through when the limit is used up.
    m_player->reportError(QStringLiteral("loading failed"));
    const auto errors = m_log.records(QStringLiteral("player.error"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["msg"], "Плеер сообщил об ошибке");
    EXPECT_EQ(errors[0]["data"].dump(), R"({"error":"loading failed"})");
}

TEST_F(RawSession, WithLibmpvOpenAsksForPreciseSeeksAndReadsTheExactPosition)
{
    m_session->open(video, std::nullopt, false);
    // The option is set before the file is loaded, so seeks are precise from the first one on.
    EXPECT_EQ(m_player->calls, (QStringList{"set hr-seek=yes", "open " + video}));

    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {{"12.345000", 12.345}, {"0.040000", 0.04}, {"", std::nullopt},
                 {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}};
    for (const auto& c : cases) {
        m_player->rawValues[QStringLiteral("time-pos")] = QString::fromLatin1(c.text);
        QFuture<std::optional<double>> position = m_session->positionSeconds();
        ASSERT_TRUE(position.isFinished());
        EXPECT_EQ(position.result(), c.seconds) << c.text;
    }

    forgetCalls();
    m_session->frameStep(true);
    m_session->frameStep(false);
    EXPECT_EQ(m_player->calls, (QStringList{"command frame-step", "command frame-back-step"}));
}

// A screen recording has pictures only where the screen changes: the position stands on the
// last picture, then jumps past the range's end. With libmpv the sound's position ends it.
TEST_F(RawSession, ARangeWhosePictureStandsStillEndsWhenItsSoundReachesItsEnd)
{
    const auto gets = [&] { return m_player->calls.count(QStringLiteral("get audio-pts")); };
    const auto pauses = [&] { return m_player->calls.count(QStringLiteral("pause")); };
    // No position event is sent in this test, so only the timer and the sound's position can end
    // the range.
    m_player->mutableState().position = 12'000'000; // the picture before the range's start
    m_session->playRange(12.3, 12.6);
    ASSERT_TRUE(m_session->isPlaying());
    forgetCalls();
    m_player->rawValues[QStringLiteral("audio-pts")] = QStringLiteral("12.450000");
    // The first wait comes from the known position, not from the range's start: 12.6 − 12.0 = 600
    // ms, although the range is only 300 ms long.
    m_clock->advance(599ms);
    EXPECT_EQ(gets(), 0); // the sound is 0.6 s from the end
    m_clock->advance(1ms);
    EXPECT_EQ(gets(), 1);
    EXPECT_EQ(pauses(), 0);
    m_player->rawValues[QStringLiteral("audio-pts")] = QStringLiteral("12.601000");
    // At the first ask the sound stood at 12.45 s, so the next is due after 12.6 − 12.45 = 150 ms.
    // The checks at 149 and 151 ms enclose that moment, and 12.601 is past the end.
    m_clock->advance(149ms);
    EXPECT_EQ(pauses(), 0);
    m_clock->advance(2ms);
    EXPECT_EQ(pauses(), 1);
    EXPECT_FALSE(m_session->isPlaying());
    m_player->play();
    m_clock->advance(5000ms);
    EXPECT_EQ(gets(), 2); // the range is over: playing on passes its end

    // A player that stands when the end is due is asked again once it plays.
    m_player->reportPlaying(false);
    m_session->playRange(12.3, 12.6);
    // The player stops without the session being asked to pause, so the range is kept. While it
    // stands, the sound's position is not requested.
    m_player->reportPlaying(false);
    forgetCalls();
    m_clock->advance(1000ms);
    EXPECT_EQ(gets(), 0);
    m_player->reportPlaying(true);
    m_clock->advance(600ms);
    EXPECT_EQ(gets(), 1);
    // The sound's position is still 12.601 from before, so the first ask after playing resumes
    // already pauses.
    EXPECT_EQ(pauses(), 1);

    // Without sound the position is all there is; a move forgets the range and its sound.
    const std::vector<std::pair<const char*, std::function<void(PlayerSession&)>>> cases = {
        {"no sound", [](PlayerSession&) {}},
        {"seek", [](PlayerSession& s) { s.seek(11); }},
        {"pause", [](PlayerSession& s) { s.pause(); }},
        {"togglePlay", [](PlayerSession& s) { s.togglePlay(); }},
    };
    m_player->rawValues[QStringLiteral("audio-pts")] = QString();
    for (const auto& [name, move] : cases) {
        m_player->reportPlaying(false);
        m_session->playRange(12.3, 12.6);
        move(*m_session);
        m_player->play();
        forgetCalls();
        m_clock->advance(5000ms);
        // Without a sound position the one question brings nothing to wait for, so it is neither
        // repeated nor followed by a pause. After a move the timer must be gone too, so nothing is
        // asked.
        EXPECT_EQ(gets(), name == std::string("no sound") ? 1 : 0) << name;
        EXPECT_EQ(pauses(), 0) << name;
    }
}

TEST_F(RawSession, TheNamedVideoTrackIsSetBeforeEveryLoadAndGivenBackLater)
{
    // The fourth argument names the video track. It is set before the load so that the file opens
    // with that track straight away.
    m_session->open(video, 1, true, 2);
    EXPECT_EQ(m_player->calls, (QStringList{"set hr-seek=yes", "set vid=2", "open " + video}));

    // The watchdog's reopen keeps the track.
    forgetCalls();
    m_clock->advance(5s);
    EXPECT_EQ(m_player->calls.mid(0, 3), (QStringList{"set hr-seek=yes", "set vid=2", "open " + video}));

    // A later file without a named track gets the player's own choice again, once.
    forgetCalls();
    m_session->open(video, 1, false);
    // The track setting outlives a file, so a file without a named track would inherit track 2.
    // The session remembers that it changed the setting, puts it back to auto once, and leaves it
    // alone at the next open.
    EXPECT_EQ(m_player->calls.mid(0, 3), (QStringList{"set hr-seek=yes", "set vid=auto", "open " + video}));
    forgetCalls();
    m_session->open(video, 1, false);
    EXPECT_EQ(m_player->calls.mid(0, 2), (QStringList{"set hr-seek=yes", "open " + video}));
}

TEST_F(Session, WithoutLibmpvThePositionIsTheStateAndFrameStepsDoNothing)
{
    // Without raw access the state's microseconds are all there is: 1500000 becomes 1.5 s, in a
    // future that is already finished.
    m_player->mutableState().position = 1'500'000;
    QFuture<std::optional<double>> position = m_session->positionSeconds();
    ASSERT_TRUE(position.isFinished());
    EXPECT_EQ(position.result(), 1.5);
    m_session->frameStep(true);
    EXPECT_TRUE(m_player->calls.isEmpty());
}

TEST_F(RawSession, AfterDisposeNothingTouchesThePlayer)
{
    // An open still loading, and a watchdog reopen still loading.
    m_player->holdOpen = true;
    m_session->open(video, 1, true);
    // Completes only the first load. The reopen five seconds later is held again and is still open
    // when the session is disposed.
    m_player->finishOpen();
    m_player->mutableState().position = 3'000'000;
    m_clock->advance(5s);
    ASSERT_EQ(m_player->calls.count("open " + video), 2);
    m_player->play();

    EXPECT_TRUE(m_session->dispose().isFinished());
    // The held reopen completes after dispose. Its continuation would seek back to 3 s, so it has
    // to notice that the session has ended.
    m_player->finishOpen();
    m_session->seek(1);
    m_session->playRange(1, 2);
    m_session->pause();
    m_session->togglePlay();
    m_session->setAudioOrdinal(2);
    m_session->frameStep(true);
    // The future must still finish, with no value, or a caller waiting for it would hang.
    QFuture<std::optional<double>> position = m_session->positionSeconds();
    m_session->open(video, 1, true);
    m_player->reportAudioTracks(2, QStringLiteral("1"));
    m_player->reportPosition(1'000'000);
    m_player->reportWidth(320, 240);
    m_player->reportLog(QStringLiteral("x"), QStringLiteral("warn"), QStringLiteral("y"));
    // Gives any timer left running, such as the picture watch or the stall check, a full minute to
    // show itself.
    m_clock->advance(60s);

    EXPECT_EQ(m_player->callsAfterDispose, 0) << m_player->calls.join(QLatin1Char(',')).toStdString();
    ASSERT_TRUE(position.isFinished());
    EXPECT_EQ(position.result(), std::nullopt);
    EXPECT_EQ(m_clock->runningTimers(), 0);
    // The one record is from the opening that completed before dispose. Neither the late reopen
    // nor the open call made afterwards adds another.
    EXPECT_EQ(m_log.records(QStringLiteral("player.open")).size(), 1u);
    EXPECT_TRUE(m_log.records(QStringLiteral("player.mpv")).empty());
    // This destroys the player too and leaves m_player dangling, so every check on the fake comes
    // before it.
    m_session.reset(); // the destructor does not dispose twice
}

} // namespace
} // namespace vantrel::media
