#pragma once

#include "project/opened_project.h"
#include "project/replace_phrases.h"
#include "project/scheduler.h"

#include "media/probe/read_speed.h"
#include "media/tools/media_tools.h"
#include "output/cut_source.h"
#include "screens/source/text_source_panel.h"
#include "sources/speech_worker.h"
#include "ui/page.h"

#include <QFuture>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace vantrel::media {
class PeaksCache;
class PlayerSession;
} // namespace vantrel::media
namespace vantrel::project {
class EditorController;
}
namespace vantrel::output {
class OutputController;
}
namespace vantrel::sources {
class TranscriptionRunner;
}

namespace vantrel::screens {

class PhrasePanel;
class SessionPlayer;
class SlowReadBanner;
class SourcePanel;
class SplitPane;
class WaveformPanel;

// What the project screen takes from outside; empty members take the program's own.
struct ProjectScreenEnv {
    std::shared_ptr<project::Scheduler> scheduler = project::Scheduler::system();
    // The project's player; libmpv by default.
    std::function<std::unique_ptr<media::PlayerSession>()> makePlayer {};
    // media::checkVideoReadSpeed by default.
    std::function<QFuture<void>(QObject* screen, const QString& videoPath, std::optional<double> duration,
                                std::function<void(const media::ReadSpeed&)> setSlowRead)>
        checkReadSpeed {};
    // The found ffmpeg tools; media::currentMediaTools by default.
    std::function<std::optional<media::MediaTools>()> tools {};
    // Starts recognition workers; the sherpa-onnx worker by default.
    std::shared_ptr<sources::RecognizerLauncher> recognizer {};
    // What the text source panel takes from the machine.
    TextSourcePanelEnv textSource {};
};

// The working page of one open project. It creates, owns and releases the project's
// controllers, publishes the project for the shutdown, and lays out the panels. Its back arrow
// saves first and, when the save fails, asks as the window's close does before the page closes.
// Closing the page disposes the controllers and saves; a page that goes away with the window
// only frees memory, the shutdown has saved the project by then.
class ProjectScreen : public ui::Page, public project::PhraseScreen
{
    Q_OBJECT

public:
    static constexpr double kLeftMin = 480;
    static constexpr double kRightMin = 340;
    static constexpr int kDividerWidth = 6;
    static constexpr std::chrono::milliseconds kReadSpeedDelay {2000};

    explicit ProjectScreen(project::OpenedProject opened, ProjectScreenEnv env = {});
    ~ProjectScreen() override;

    // The least size of the screen's layouts, known before any project is open (the left pane
    // as built here, the right pane's contents at most as wide): the window's floor on every page.
    static QSize leastSize();

    const project::OpenedProject& opened() const { return m_opened; }
    project::ProjectDocument& document() const { return *m_opened.document; }
    project::EditorController& editor() const { return *m_editor; }
    output::OutputController& output() const { return *m_output; }
    media::PlayerSession& player() const { return *m_player; }
    sources::TranscriptionRunner& runner() const { return *m_runner; }

    // Derived from the project at each use.
    QString projectFolder() const;
    QString videoPath() const;
    std::optional<int> audioOrdinal() const;
    double frameStep() const;
    output::CutSource cutSource() const;

    // The cache the panels were given in the last redraw; none without ffmpeg or audio track.
    media::PeaksCache* shownPeaksCache() const { return m_shownCache; }
    const std::optional<media::ReadSpeed>& slowRead() const { return m_slowRead; }
    SplitPane* splitPane() const { return m_split; }
    WaveformPanel* waveformPanel() const { return m_waveform; }
    PhrasePanel* phrasePanel() const { return m_phrases; }
    SourcePanel* sourcePanel() const { return m_source; }

    // project::PhraseScreen
    bool isShown() const override { return !m_disposed; }
    void redraw() override;
    void showSnack(const QString& text) override;

    // The source panels' "settings changed": the save 3 s later, then a redraw.
    void sourceSettingsChanged();
    // The source panel's "audio track changed".
    void audioTrackChanged(int ordinal);

private:
    class ScreenProject;

    void initialise();
    void buildLayout();
    QWidget* buildRightPane();
    media::PeaksCache* choosePeaksCache();
    void showLiveOnWaveform();
    void startReadSpeedCheck();
    // After a replacement of the phrases, whose message offers Ctrl+Z.
    void offerUndo();
    // The back arrow: the page closes once the project is saved or the user drops what did not save.
    void leave();
    void dispose();

    project::OpenedProject m_opened;
    ProjectScreenEnv m_env;
    std::unique_ptr<media::PlayerSession> m_player;
    std::unique_ptr<project::EditorController> m_editor;
    std::unique_ptr<output::OutputController> m_output;
    std::unique_ptr<sources::TranscriptionRunner> m_runner;
    QMetaObject::Connection m_runnerListener;
    std::unique_ptr<SessionPlayer> m_phrasePlayer;
    std::unique_ptr<media::PeaksCache> m_cache;
    std::shared_ptr<ScreenProject> m_published;
    std::unique_ptr<project::ScheduledCall> m_readSpeedTimer;
    std::optional<media::ReadSpeed> m_slowRead;
    bool m_disposed = false;
    bool m_leaving = false; // from the back arrow until it closes the page or the user stays

    QVBoxLayout* m_column = nullptr;
    QPointer<SlowReadBanner> m_banner;
    SplitPane* m_split = nullptr;
    WaveformPanel* m_waveform = nullptr;
    PhrasePanel* m_phrases = nullptr;
    SourcePanel* m_source = nullptr;
    media::PeaksCache* m_shownCache = nullptr;
};

} // namespace vantrel::screens
