/*
 * Tests the source panel at two levels: the free functions that turn stream data and text sources
 * into labels and keys, and the panel itself over a real Project. The panel tests build a probe
 * and sidecar list, call makePanel, then act through clicks, keys or the choose methods. Results
 * are read back from three places: the visible radio rows, the Project, and m_calls, where the
 * panel's two callbacks record their reports in order. A test that needs another probe must change
 * it before makePanel, and m_calls carries over between panels until it is cleared.
 */
#include "screens/source/source_panel.h"

#include "project/project.h"
#include "ui/theme.h"

#include "test_event_loop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace vantrel::screens {
namespace {

using media::AudioStreamInfo;
using media::MediaProbe;
using media::SubtitleStreamInfo;
using project::TextSource;
using project::TextSourceKind;

using Text = std::optional<QString>;
using vantrel::testing::waitUntil;

// Language and title are optional because a label leaves out a missing part together with its
// separator.
AudioStreamInfo audioStream(int streamIndex, int ordinal, const QString& codec, int channels, Text language = {},
                            Text title = {})
{
    AudioStreamInfo s;
    s.streamIndex = streamIndex;
    s.ordinal = ordinal;
    s.codec = codec;
    s.channels = channels;
    s.language = language;
    s.title = title;
    return s;
}

SubtitleStreamInfo subtitleStream(int ordinal, const QString& codec, Text language = {}, Text title = {})
{
    SubtitleStreamInfo s;
    s.ordinal = ordinal;
    s.codec = codec;
    s.language = language;
    s.title = title;
    return s;
}

// An unset fps is a real case: the facts line then ends after the picture size.
media::VideoStreamInfo videoStream(const QString& codec, int width, int height, std::optional<double> fps)
{
    media::VideoStreamInfo v;
    v.codec = codec;
    v.width = width;
    v.height = height;
    v.fps = fps;
    return v;
}

// Typed one character at a time, as keystrokes with their text (QTest only knows ASCII keys).
void typeText(QWidget* widget, const QString& text)
{
    // The text travels in the event while the key stays unknown, so Cyrillic works. Events go
    // straight to the widget, which therefore needs no focus. A QChar is one UTF-16 unit, so a
    // character outside the basic plane would arrive as two presses.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Audio and subtitles stay empty, as the facts line is tested on format, duration and video alone.
MediaProbe probeOf(const QString& format, std::optional<double> duration, std::optional<media::VideoStreamInfo> video)
{
    MediaProbe p;
    p.formatName = format;
    p.duration = duration;
    p.video = video;
    return p;
}

// Four counts have names of their own; the rest, zero included, fall back to the bare number, so 3
// gives "3 кан.".
TEST(SourceLabels, Channels)
{
    const std::vector<std::pair<int, QString>> cases{
        {1, "моно"}, {2, "стерео"}, {6, "5.1"}, {8, "7.1"}, {3, "3 кан."}, {0, "0 кан."}, {4, "4 кан."}};
    for (const auto& [channels, label] : cases)
        EXPECT_EQ(channelsLabel(channels), label) << channels;
}

// The parts run ordinal, language, title, then channels for audio or codec for subtitles. The
// audio codec is not shown: the fourth stream, flac with three channels and no language or title,
// becomes "4 · 3 кан.".
TEST(SourceLabels, AudioAndSubtitleTracks)
{
    const std::vector<std::pair<AudioStreamInfo, QString>> audio{
        {audioStream(1, 1, "aac", 2, "rus"), "1 · rus · стерео"},
        {audioStream(2, 2, "ac3", 6, "eng", "Режиссёр"), "2 · eng · Режиссёр · 5.1"},
        {audioStream(3, 3, "opus", 1, {}, "Комментарий"), "3 · Комментарий · моно"},
        {audioStream(4, 4, "flac", 3), "4 · 3 кан."},
    };
    for (const auto& [stream, label] : audio)
        EXPECT_EQ(audioTrackLabel(stream), label);

    const std::vector<std::pair<SubtitleStreamInfo, QString>> subtitles{
        {subtitleStream(1, "subrip", "rus", "Полные"), "1 · rus · Полные · subrip"},
        {subtitleStream(2, "ass"), "2 · ass"},
        {subtitleStream(3, "hdmv_pgs_subtitle", "eng"), "3 · eng · hdmv_pgs_subtitle"},
    };
    for (const auto& [stream, label] : subtitles)
        EXPECT_EQ(subtitleTrackLabel(stream), label);
}

// A key identifies a row, not a whole source. Offset, model, pause and the script's path are lost
// in it, so a source cannot be rebuilt from its key alone; ChoosingATextSourceMakesItFromTheKey
// shows what the panel does about that.
TEST(SourceLabels, TextSourceKeys)
{
    const std::vector<std::pair<TextSource, QString>> cases{
        {{}, "none"},
        {{.kind = TextSourceKind::subtitleTrack, .ordinal = 12, .offset = 2}, "track:12"},
        {{.kind = TextSourceKind::subtitleFile, .path = "/v/Фильм.ru.srt"}, "file:/v/Фильм.ru.srt"},
        {{.kind = TextSourceKind::speech, .model = "gigaam-v2-ru", .pause = 0.3}, "speech"},
        {{.kind = TextSourceKind::script, .path = "/s/a.clips.md"}, "script"},
    };
    for (const auto& [source, key] : cases)
        EXPECT_EQ(textSourceKey(source), key);
}

// Time is cut to whole seconds, not rounded: 5025.4 s is 1 h, 23 min and 45.4 s, giving 01:23:45,
// and 59.9 s gives 00:00:59. The rate has three decimals, so 30000/1001 reads 29.970. A missing
// duration or video drops out with its separator.
TEST(SourceLabels, FactsLine)
{
    const std::vector<std::pair<MediaProbe, QString>> cases{
        {probeOf("matroska,webm", 5025.4, videoStream("h264", 1920, 1080, 25.0)),
         "matroska,webm · 01:23:45 · h264 1920×1080, 25.000\u00a0к/\u2060с"},
        {probeOf("wav", {}, {}), "wav"},
        {probeOf("avi", 59.9, videoStream("mpeg4", 640, 360, {})), "avi · 00:00:59 · mpeg4 640×360"},
        {probeOf("mov,mp4", {}, videoStream("hevc", 3840, 2160, 30000.0 / 1001)), "mov,mp4 · hevc 3840×2160, 29.970\u00a0к/\u2060с"},
    };
    for (const auto& [probe, line] : cases)
        EXPECT_EQ(probeFactsLine(probe), line);
}

TEST(SourceLabels, FactsLineBreaksOnlyBetweenValues)
{
    const QString line = probeFactsLine(probeOf("matroska,webm", 5025.4, videoStream("h264", 1920, 1080, 25.0)));
    // As read: a no-break space reads as a space, a word joiner as nothing.
    const auto read = [](QString text) { return text.replace(QChar(0x00a0), QLatin1Char(' ')).remove(QChar(0x2060)); };
    // Written with a plain space, so they match the text only after read has replaced the special
    // characters.
    const QStringList values{"01:23:45", "1920×1080", "25.000 к/с"};
    // Every width from narrower than any value to the whole line, as the label wraps it.
    for (int width = 10; width <= 500; width += 3) {
        // The wrapping is done by hand in the small text font, which gives the line breaks for a
        // width without showing a widget.
        QTextLayout layout(line, ui::font(ui::TextRole::Small));
        QTextOption option;
        // WordWrap never breaks inside a word: one wider than the line sticks out instead. That is
        // why even a width of 10 px must keep the values whole.
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        // createLine returns an invalid line once the text is used up. The width has to be set
        // before the next createLine, since it decides where that next line starts.
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(width);
            lines << read(line.mid(l.textStart(), l.textLength()));
        }
        layout.endLayout();
        // A value broken across two lines would be found whole in neither, so one line containing
        // it proves that no break fell inside.
        for (const QString& value : values)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(value); }))
                << width << " px: " << lines.join(" | ").toStdString();
    }
}

// Holds the data a panel is built from and the record of what it reported. The constructor only
// fills in the data; nothing is built until a test calls makePanel.
class SourcePanelTest : public ::testing::Test
{
protected:
    SourcePanelTest()
    {
        m_probe.formatName = "matroska,webm";
        m_probe.duration = 600;
        // The second track has stream index 3 but ordinal 2, so a test can tell when one number is
        // used in place of the other.
        m_probe.audio = {audioStream(1, 1, "aac", 2, "rus"), audioStream(3, 2, "ac3", 6, "eng")};
        // The second track is a picture format, which the panel names in a label and does not
        // offer as a choice.
        m_probe.subtitles = {subtitleStream(1, "subrip", "rus"), subtitleStream(2, "hdmv_pgs_subtitle", "eng")};
        m_sidecars = {{"/v/Фильм.srt", std::nullopt}, {"/v/Фильм.ru.ass", QStringLiteral("ru")}};
    }

    // Can be called several times in one test; the project and panel are then replaced, while
    // m_calls keeps its entries. The default project has the first audio track chosen and no text
    // source.
    void makePanel(std::optional<project::AudioRef> audio = project::AudioRef{1, 1}, project::ProjectFields fields = {})
    {
        m_project = std::make_unique<project::Project>(project::VideoRef{"/v/Фильм.mkv", 1, {}, "p"}, audio, std::move(fields));
        // The two callbacks write to one list, so the order between an audio report and a settings
        // report can be checked too. There is no text source panel here, hence the nullptr.
        m_panel = std::make_unique<SourcePanel>(
            *m_project, m_probe, m_sidecars, [this](int ordinal) { m_calls << QStringLiteral("audio %1").arg(ordinal); },
            [this] { m_calls << QStringLiteral("settings"); }, nullptr);
        m_panel->resize(400, 900);
        m_panel->show();
    }

    // The visible rows of a choice list, top to bottom, as "title" with "*" before the selected one.
    QStringList rows(const QString& prefix) const
    {
        QStringList out;
        // findChildren follows the order of the child lists, so the result matches the screen as
        // long as rows are created from top to bottom.
        for (QRadioButton* radio : m_panel->findChildren<QRadioButton*>()) {
            // Visibility is asked relative to the panel, so a row hidden on purpose is left out
            // whether or not the window itself is on screen. The script row relies on this.
            if (radio->objectName().startsWith(prefix) && radio->isVisibleTo(m_panel.get()))
                out << (radio->isChecked() ? QStringLiteral("*") : QString()) + radio->text();
        }
        return out;
    }
    // Null when there is no row of that name, so callers must name one that exists.
    QRadioButton* radio(const QString& name) const { return m_panel->findChild<QRadioButton*>(name); }

    MediaProbe m_probe;
    std::vector<media::SidecarSubtitle> m_sidecars;
    std::unique_ptr<project::Project> m_project;
    // Declared after m_project so that it is destroyed first: it was built on a reference to that
    // project.
    std::unique_ptr<SourcePanel> m_panel;
    QStringList m_calls;
};

// Four of the five source rows come from the probe's text track, the two sidecars and speech; the
// last is "none", marked because the project has no source. The sidecar with a language gets it
// appended. With no start time in the probe the label is not created at all, so findChild gives
// null.
TEST_F(SourcePanelTest, ListsTracksSidecarsAndSourcesInOrder)
{
    makePanel();
    EXPECT_EQ(rows("audio:"), QStringList({"*1 · rus · стерео", "2 · eng · 5.1"}));
    EXPECT_EQ(rows("source:"), QStringList({"Субтитры в файле: 1 · rus · subrip", "Субтитры рядом: Фильм.srt",
                                            "Субтитры рядом: Фильм.ru.ass · ru", "Распознать речь", "*Пока не выбирать"}));
    const QLabel* picture = m_panel->findChild<QLabel*>("pictureTitle");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->text(), "Субтитры картинками: 2 · eng · hdmv_pgs_subtitle");
    EXPECT_EQ(m_panel->findChild<QLabel*>("facts")->text(), "matroska,webm · 00:10:00");
    EXPECT_EQ(m_panel->findChild<QLabel*>("startTime"), nullptr);
}

TEST_F(SourcePanelTest, StartTimeAndAFileWithoutAudio)
{
    // Both changes come before makePanel, since the panel takes its tracks and start time from the
    // probe it is built with.
    m_probe.startTime = 1.4;
    m_probe.audio.clear();
    makePanel(std::nullopt);
    ASSERT_NE(m_panel->findChild<QLabel*>("startTime"), nullptr);
    EXPECT_EQ(m_panel->findChild<QLabel*>("startTime")->text(), "Начало отсчёта файла — 1.400 с");
    EXPECT_TRUE(rows("audio:").isEmpty());
    EXPECT_EQ(m_panel->findChild<QLabel*>("noAudio")->text(), "Звуковых дорожек нет");
}

// Row names carry the ordinal, while the project needs the stream index as well. Choosing
// "audio:2" must look that up in the probe and store {2, 3}. The audio report comes before the
// settings report.
TEST_F(SourcePanelTest, ChoosingAnAudioTrackSetsOrdinalAndStreamIndexThenReports)
{
    makePanel(std::nullopt);
    EXPECT_EQ(rows("audio:"), QStringList({"1 · rus · стерео", "2 · eng · 5.1"}));
    radio("audio:2")->click();
    EXPECT_EQ(m_project->audio(), (project::AudioRef{2, 3}));
    EXPECT_EQ(m_calls, QStringList({"audio 2", "settings"}));
    EXPECT_EQ(rows("audio:"), QStringList({"1 · rus · стерео", "*2 · eng · 5.1"}));
    m_calls.clear();
    // An ordinal missing from the probe and an empty choice are both ignored without a report.
    m_panel->chooseAudioTrack(7); // no such stream
    m_panel->chooseAudioTrack(std::nullopt);
    EXPECT_TRUE(m_calls.isEmpty());
}

// What the phrases' source lends to a new choice depends on the kind. Speech takes over its model,
// pause and length when the phrases came from speech too. A track does not: phrases from track 1
// with offset 2 still give track 1 with no offset when "track:1" is chosen.
TEST_F(SourcePanelTest, ChoosingATextSourceMakesItFromTheKey)
{
    const TextSource spoken{.kind = TextSourceKind::speech, .model = "gigaam-v2-ru", .pause = 0.3, .maxLen = 8};
    const TextSource shifted{.kind = TextSourceKind::subtitleTrack, .ordinal = 1, .offset = 2};
    struct Case {
        std::optional<TextSource> phrasesFrom;
        QString key;
        TextSource expected;
    };
    // In the last case "track:2" sits inside a file path, so the kind has to be read from the
    // start of the key. That path is not among the sidecars either, yet it is accepted.
    const std::vector<Case> cases{
        {spoken, "speech", spoken},
        {shifted, "speech", {.kind = TextSourceKind::speech}},
        {shifted, "track:1", {.kind = TextSourceKind::subtitleTrack, .ordinal = 1}},
        {std::nullopt, "file:/v/Фильм.ru.ass", {.kind = TextSourceKind::subtitleFile, .path = "/v/Фильм.ru.ass"}},
        {std::nullopt, "file:/elsewhere/track:2.srt", {.kind = TextSourceKind::subtitleFile, .path = "/elsewhere/track:2.srt"}},
    };
    for (const Case& c : cases) {
        // Start from "none"; the phrases' source is untouched by the choice.
        makePanel(project::AudioRef{1, 1}, {.phrasesFrom = c.phrasesFrom});
        m_calls.clear();
        m_panel->chooseTextSource(c.key);
        EXPECT_EQ(m_project->textSource(), c.expected) << c.key.toStdString();
        EXPECT_EQ(m_project->phrasesFrom(), c.phrasesFrom);
        EXPECT_EQ(m_calls, QStringList({"settings"}));
    }

    // Choosing the selected row again, or nothing, reports nothing.
    makePanel();
    m_calls.clear();
    m_panel->chooseTextSource(QStringLiteral("none"));
    m_panel->chooseTextSource(std::nullopt);
    EXPECT_TRUE(m_calls.isEmpty());
    radio("source:none")->click(); // a click on the selected mark leaves it selected
    EXPECT_TRUE(radio("source:none")->isChecked());
}

// The script row depends on phrasesFrom, not on the current text source. This is what lets the
// user pick speech and come back: "script" holds no path, so the path and the 1.5 offset are taken
// from phrasesFrom again.
TEST_F(SourcePanelTest, ScriptRowOnlyForAScriptProjectAndKeepsItsSource)
{
    const TextSource script{.kind = TextSourceKind::script, .path = "/s/Фильм.clips.md", .offset = 1.5};
    makePanel(project::AudioRef{1, 1}, {.phrasesFrom = script});
    EXPECT_TRUE(rows("source:").contains("Из проекта скрипта"));
    m_panel->chooseTextSource(QStringLiteral("speech"));
    m_panel->chooseTextSource(QStringLiteral("script"));
    EXPECT_EQ(m_project->textSource(), script);
    EXPECT_TRUE(rows("source:").contains("*Из проекта скрипта"));

    makePanel();
    EXPECT_FALSE(rows("source:").contains("Из проекта скрипта"));
    // Without script phrases there is nothing to restore, so the key is ignored and the source
    // stays "none".
    m_panel->chooseTextSource(QStringLiteral("script"));
    EXPECT_EQ(m_project->textSource(), TextSource{});

    // A stored file that is no longer beside the video selects no row.
    makePanel(project::AudioRef{1, 1}, {.textSource = {.kind = TextSourceKind::subtitleFile, .path = "/v/old.srt"}});
    for (const QString& row : rows("source:"))
        EXPECT_FALSE(row.startsWith("*")) << row.toStdString();
}

// Walks the focus through both lists with real key presses. Tab enters a list at its selected mark
// and leaves it on the next press; arrows move the focus and the choice together, so the project
// changes with each arrow that moves.
TEST_F(SourcePanelTest, EachChoiceListIsOneTabStopWhoseArrowsMoveTheChoice)
{
    makePanel(project::AudioRef{2, 3}, {.textSource = {.kind = TextSourceKind::speech}});
    // Focus needs an active window, and the window system grants that later, so both steps wait
    // instead of checking at once.
    m_panel->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return m_panel->isActiveWindow(); }));
    radio("audio:2")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return radio("audio:2")->hasFocus(); }));
    // Joins the focused widget, the source key and the audio ordinal into one string, so a step
    // also fails when it changes something it should have left alone.
    const auto state = [&] {
        const QWidget* focus = QApplication::focusWidget();
        return (focus ? focus->objectName() : QStringLiteral("-")) + QStringLiteral(" · ")
               + textSourceKey(m_project->textSource()) + QStringLiteral(" · audio ")
               + QString::number(m_project->audio()->ordinal);
    };
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString after;
    };
    // The steps build on one another: each starts from the state the previous one left, so after
    // one failure the later ones may fail as well. Left acts like Up here, moving from speech to
    // the file row above it.
    const std::vector<Step> steps{
        {Qt::Key_Tab, Qt::NoModifier, "source:speech · speech · audio 2"}, // in at the selected mark
        {Qt::Key_Space, Qt::NoModifier, "source:speech · speech · audio 2"},
        {Qt::Key_Tab, Qt::NoModifier, "factTitle · speech · audio 2"}, // and out of the list
        {Qt::Key_Tab, Qt::ShiftModifier, "source:speech · speech · audio 2"},
        {Qt::Key_Down, Qt::NoModifier, "source:none · none · audio 2"}, // the hidden script row is passed
        {Qt::Key_Down, Qt::NoModifier, "source:none · none · audio 2"}, // the end stays
        {Qt::Key_Up, Qt::NoModifier, "source:speech · speech · audio 2"},
        {Qt::Key_Left, Qt::NoModifier, "source:file:/v/Фильм.ru.ass · file:/v/Фильм.ru.ass · audio 2"},
        {Qt::Key_Tab, Qt::ShiftModifier, "audio:2 · file:/v/Фильм.ru.ass · audio 2"},
        {Qt::Key_Up, Qt::NoModifier, "audio:1 · file:/v/Фильм.ru.ass · audio 1"},
        {Qt::Key_Tab, Qt::NoModifier, "source:file:/v/Фильм.ru.ass · file:/v/Фильм.ru.ass · audio 1"},
        {Qt::Key_Space, Qt::NoModifier, "source:file:/v/Фильм.ru.ass · file:/v/Фильм.ru.ass · audio 1"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        // Looked up again for every step, since the key must go to whichever widget the last step
        // left focused.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << i;
        QTest::keyClick(focus, steps[i].key, steps[i].modifiers);
        EXPECT_EQ(state().toStdString(), steps[i].after.toStdString()) << "step " << i;
    }
    EXPECT_TRUE(radio("source:file:/v/Фильм.ru.ass")->isChecked());
    EXPECT_EQ(m_project->audio(), (project::AudioRef{1, 1}));
}

// Two typed characters give two settings reports, so the project is up to date after each
// keystroke and not just when the field loses focus. The placeholder is the video's file name
// without its folder.
TEST_F(SourcePanelTest, FactFieldsWriteEveryKeystrokeAndKeepTheirText)
{
    makePanel(project::AudioRef{1, 1}, {.factTitle = "Встреча"});
    auto* title = m_panel->findChild<QLineEdit*>("factTitle");
    auto* prefix = m_panel->findChild<QLineEdit*>("factPrefix");
    EXPECT_EQ(title->text(), "Встреча");
    EXPECT_EQ(title->placeholderText(), "Фильм.mkv");
    m_calls.clear();
    typeText(title, " 2");
    EXPECT_EQ(m_project->factTitle(), "Встреча 2");
    EXPECT_EQ(m_calls, QStringList({"settings", "settings"}));
    typeText(prefix, "Иванов. ");
    EXPECT_EQ(m_project->factPrefix(), "Иванов. "); // untrimmed

    // A redraw from a project that says otherwise leaves the fields as typed.
    m_project->setFactTitle("другое");
    m_panel->refresh();
    EXPECT_EQ(title->text(), "Встреча 2");
}

} // namespace
} // namespace vantrel::screens
