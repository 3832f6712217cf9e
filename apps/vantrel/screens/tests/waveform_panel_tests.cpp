#include "screens/waveform/waveform_panel.h"

#include "media/peaks/peaks_cache.h"
#include "media/player/player_session.h"
#include "media/testing/fake_player.h"
#include "media/testing/manual_player_clock.h"
#include "project/editor_controller.h"

#include "fake_tools.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <limits>

#include "test_event_loop.h"

namespace vantrel::screens {
namespace {

using media::testing::FakePlayer;
using project::PhraseId;

// Edits that run in no time, so that one drag is one undo step however slow the machine is.
class FrozenScheduler : public project::Scheduler
{
public:
    std::unique_ptr<project::ScheduledCall> callLater(std::chrono::milliseconds, std::function<void()>) override
    {
        return std::make_unique<project::ScheduledCall>();
    }
    project::LocalDateTime localNow() override { return project::LocalDateTime::fromMicrosSinceEpoch(0); }
    std::chrono::steady_clock::time_point steadyNow() override { return {}; }
};

class WavePanel : public ::testing::Test
{
protected:
    WavePanel()
    {
        project::PhraseList phrases;
        for (const auto& [id, start, end] : {std::tuple{1, 10.0, 12.0}, std::tuple{2, 13.0, 15.0}, std::tuple{3, 16.0, 18.0}})
            phrases.push_back(project::makePhrase({id, start, end, QStringLiteral("фраза"), std::nullopt}));
        make(std::move(phrases));
    }

    void make(project::PhraseList phrases, project::ClipRecordList clips = {})
    {
        m_panel.reset();
        m_session.reset();
        m_editor.reset();
        m_project = std::make_unique<project::Project>(project::VideoRef{QStringLiteral("/v/a.mp4"), 1, {}, QStringLiteral("p")},
                                                       std::nullopt,
                                                       project::ProjectFields{.phrases = phrases, .clips = std::move(clips)});
        m_editor = std::make_unique<project::EditorController>(*m_project, [] {}, std::make_shared<FrozenScheduler>());
        auto player = std::make_unique<FakePlayer>();
        m_player = player.get();
        m_session = std::make_unique<media::PlayerSession>(std::move(player),
                                                           std::make_shared<media::testing::ManualPlayerClock>());
        m_panel = std::make_unique<WaveformPanel>(*m_editor, *m_session, nullptr, 600.0);
        m_panel->resize(1000, WaveformPanel::kHeight);
        m_panel->show();
    }

    // The panel settles what the editor told it at the next turn of the event loop.
    void settle() { QCoreApplication::sendPostedEvents(m_panel.get(), QEvent::MetaCall); }
    void selectOnly(PhraseId id)
    {
        m_editor->selectOnly(id);
        settle();
    }

    double xOf(double t) const
    {
        const WaveWindow w = *m_panel->viewWindow();
        return (t - w.from) / w.length() * m_panel->width();
    }
    void mouse(QEvent::Type type, double x, Qt::MouseButtons buttons)
    {
        const QPointF local(x, 80);
        QMouseEvent event(type, local, m_panel->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(m_panel.get(), &event);
    }
    void wheel(QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF local(500, 80);
        QWheelEvent event(local, m_panel->mapToGlobal(local), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(m_panel.get(), &event);
    }

    std::unique_ptr<project::Project> m_project;
    std::unique_ptr<project::EditorController> m_editor;
    FakePlayer* m_player = nullptr;
    std::unique_ptr<media::PlayerSession> m_session;
    std::unique_ptr<WaveformPanel> m_panel;
};

TEST_F(WavePanel, WithoutASelectionOnlyTheMessageAndNoInput)
{
    EXPECT_EQ(m_panel->message(), "Волну не построить: нет ffmpeg или звука.");
    mouse(QEvent::MouseButtonPress, 300, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 300, Qt::NoButton);
    wheel(QPoint(0, -120));
    EXPECT_TRUE(m_player->calls.isEmpty());
    EXPECT_FALSE(m_panel->viewWindow());
}

TEST_F(WavePanel, ABucketThatCannotBeReadIsToldNotAwaited)
{
    // An ffmpeg that fails as it does on a video removed or cut short under the project.
    QTemporaryDir dir;
    media::MediaTools tools;
    tools.ffmpeg = media::testing::writeScript(dir.path(), QStringLiteral("ffmpeg"), QStringLiteral("exit 1"));
    media::PeaksCache cache(1, tools, QStringLiteral("/v/a.mp4"), dir.filePath(QStringLiteral("project")));
    // What the panel showed at each paint: the failure must repaint it, with nothing else going on.
    struct Painted : QObject {
        WaveformPanel* panel = nullptr;
        QStringList messages;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                messages << panel->message();
            return false;
        }
    } painted;
    painted.panel = m_panel.get();
    m_panel->installEventFilter(&painted);
    m_panel->setPeaksCache(&cache);
    selectOnly(1);
    const QString told = QStringLiteral("Звук здесь не прочитан: видео изменилось или пропало. Откройте проект заново.");
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return !painted.messages.isEmpty() && painted.messages.last() == told; }))
        << painted.messages.join(" | ").toStdString();
    EXPECT_TRUE(cache.isFailed(0));
    m_panel->removeEventFilter(&painted);
    m_panel->setPeaksCache(nullptr);
}

TEST_F(WavePanel, AFarSelectionAfterANearOneGetsTheWindowFittedToItAlone)
{
    // 100 phrases over the 600 s: phrase i from 6 (i − 1) + 1 for 3 s.
    const auto make100 = [this] {
        project::PhraseList phrases;
        for (int i = 1; i <= 100; ++i)
            phrases.push_back(project::makePhrase({i, 6.0 * (i - 1) + 1, 6.0 * (i - 1) + 4, QStringLiteral("фраза"), std::nullopt}));
        make(std::move(phrases), {project::makeClipRecord({project::newClipKey(), {50, 51}, std::nullopt, std::nullopt})});
    };
    struct Case {
        const char* name;
        std::function<void(project::EditorController&)> choose;
        WaveWindow window;
    };
    const Case cases[] = {
        // The window keeps its 20 s and is centred on 595–598, then held inside the media.
        {"the last phrase", [](project::EditorController& e) { e.selectOnly(100); }, {580, 600}},
        {"a clip of two phrases", [this](project::EditorController& e) { e.selectClip(*m_project->clips().front()); },
            {289.5, 309.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make100();
        selectOnly(1);
        ASSERT_EQ(*m_panel->viewWindow(), (WaveWindow{0, 20}));
        c.choose(*m_editor);
        settle();
        ASSERT_TRUE(m_panel->viewWindow());
        EXPECT_NEAR(m_panel->viewWindow()->from, c.window.from, 1e-9);
        EXPECT_NEAR(m_panel->viewWindow()->to, c.window.to, 1e-9);
        EXPECT_EQ(m_panel->findChild<QLabel*>(QStringLiteral("wave-length"))->text(), QStringLiteral("20 с"));
    }
}

TEST_F(WavePanel, ATimeThatIsNotFiniteLeavesADashInTheLengthLabel)
{
    for (const double end : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(end);
        make({project::makePhrase({1, 10.0, end, QStringLiteral("фраза"), std::nullopt})});
        selectOnly(1);
        EXPECT_EQ(m_panel->findChild<QLabel*>(QStringLiteral("wave-length"))->text(), QStringLiteral("— с"));
        m_panel->grab(); // the painting ends
    }
}

TEST_F(WavePanel, DraggingTheStartHandleMovesTheEdgeThroughTheEditorAndSeeksThere)
{
    selectOnly(2);
    ASSERT_TRUE(m_panel->viewWindow());
    EXPECT_EQ(*m_panel->viewWindow(), (WaveWindow{3, 25}));
    const WaveWindow before = *m_panel->viewWindow();

    mouse(QEvent::MouseButtonPress, xOf(13.0) + 3, Qt::LeftButton);
    for (double t : {12.8, 12.0, 11.5})
        mouse(QEvent::MouseMove, xOf(t) + 3, Qt::LeftButton);
    EXPECT_EQ(*m_panel->viewWindow(), before); // the window stays during the drag
    mouse(QEvent::MouseButtonRelease, xOf(11.5) + 3, Qt::NoButton);

    const project::PhrasePtr moved = m_editor->phraseById(PhraseId(2));
    EXPECT_NEAR(moved->start, 11.5 + 3 * 22.0 / 1000, 1e-9); // the time under the pointer
    EXPECT_LE(m_editor->phraseById(PhraseId(1))->end, moved->start); // the previous phrase gives way
    EXPECT_EQ(m_editor->undoDepth(), 1);
    ASSERT_EQ(m_player->calls.size(), 2);
    EXPECT_EQ(m_player->calls[0], "pause");
    EXPECT_EQ(m_player->calls[1], "seek " + QString::number(std::llround(moved->start * 1e6)));
}

TEST_F(WavePanel, AClickPausesThenSeeksAndADragOfTheEmptyAreaScrolls)
{
    selectOnly(2);
    mouse(QEvent::MouseButtonPress, 500, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 500, Qt::NoButton);
    EXPECT_EQ(m_player->calls, (QStringList{"pause", "seek 14000000"}));

    mouse(QEvent::MouseButtonPress, 800, Qt::LeftButton);
    mouse(QEvent::MouseMove, 900, Qt::LeftButton); // to the right: earlier times
    mouse(QEvent::MouseButtonRelease, 900, Qt::NoButton);
    EXPECT_NEAR(m_panel->viewWindow()->from, 0.8, 1e-9);
    EXPECT_NEAR(m_panel->viewWindow()->to, 22.8, 1e-9);
    EXPECT_TRUE(m_panel->isManualWindow());
    EXPECT_EQ(m_player->calls.size(), 2);
}

TEST_F(WavePanel, WheelEventsCountInWholeNotches)
{
    selectOnly(2);
    const WaveWindow start = *m_panel->viewWindow(); // 3 to 25 s
    wheel(QPoint(0, -60));
    EXPECT_EQ(*m_panel->viewWindow(), start);
    EXPECT_FALSE(m_panel->isManualWindow());
    wheel(QPoint(0, 0));
    wheel(QPoint(0, -60)); // the second half of a notch towards the user: later by 15%
    EXPECT_NEAR(m_panel->viewWindow()->from, 3 + 0.15 * 22, 1e-9);
    EXPECT_TRUE(m_panel->isManualWindow());

    // Ctrl: away from the user zooms in around the pointer, here the middle.
    const WaveWindow shifted = *m_panel->viewWindow();
    for (int i = 0; i < 4; ++i)
        wheel(QPoint(0, 30), Qt::ControlModifier);
    EXPECT_NEAR(m_panel->viewWindow()->length(), 22 * 0.8, 1e-9);
    EXPECT_NEAR((m_panel->viewWindow()->from + m_panel->viewWindow()->to) / 2, (shifted.from + shifted.to) / 2, 1e-9);

    // Back to the selection undoes the manual window.
    auto* back = m_panel->findChild<QWidget*>(QStringLiteral("wave-to-selection"));
    ASSERT_TRUE(back);
    QMetaObject::invokeMethod(back, "click");
    EXPECT_EQ(*m_panel->viewWindow(), start);
    EXPECT_FALSE(m_panel->isManualWindow());
}

} // namespace
} // namespace vantrel::screens
