#pragma once

#include "media/setup/speech_model.h"
#include "media/tools/media_tools.h"
#include "media/tools/tools_search.h"
#include "project/phrase_draft.h"
#include "project/text_source.h"
#include "sources/subtitle_extract_job.h"
#include "sources/transcription_runner.h"
#include "sources/words_files.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vantrel::media {
class PlayerSession;
}

namespace vantrel::project {
class EditorController;
class Project;
struct OpenedProject;
} // namespace vantrel::project


namespace vantrel::screens {

class ClampedLabel;

// What the panel takes from the machine; a default-made value is the application's own.
struct TextSourcePanelEnv {
    std::function<std::optional<media::MediaTools>()> tools {};                    // currentMediaTools
    std::function<std::optional<media::SpeechModelPaths>()> findModel {};          // findSpeechModel
    std::function<std::optional<media::SpeechModelPaths>(QString)> setModelFolder {}; // setSpeechModelFolder
    media::FolderPicker pickFolder {};                                             // the folder dialog
    std::function<QFuture<void>(QWidget* caller)> openSetup {}; // openSetupScreen
    // The runner's resume point for the header (TranscriptionRunner::readResumePoint).
    std::function<QFuture<std::optional<double>>(const sources::WordsHeader& expected)> readResumePoint {};
};

// Whole minutes as "12 мин", below a minute whole seconds as "45 с".
QString formatRemaining(double seconds);
// The note after subtitles whose bad UTF-8 bytes were replaced in that many lines.
QString damagedLinesNote(int lines);

// Under the source choice: what can be done with the chosen text source. Takes subtitles (from
// the cache, by extracting the track, or from a file) and corrects their offset; finds the
// speech model, starts, stops, continues and redoes recognition through the project's runner
// and rebuilds the phrases from saved words; names a script's marks file. Replacing phrases is
// handed to the project screen, after asking when the project has clips.
class TextSourcePanel : public QWidget
{
    Q_OBJECT

public:
    using ReplacePhrases = std::function<void(const project::PhraseDrafts& drafts, const project::TextSource& source)>;
    using SettingsChanged = std::function<void()>;

    TextSourcePanel(project::OpenedProject& opened, sources::TranscriptionRunner& runner, media::PlayerSession& player,
                    project::EditorController& editor, ReplacePhrases onReplacePhrases, SettingsChanged onSettingsChanged,
                    TextSourcePanelEnv env = {}, QWidget* parent = nullptr);
    ~TextSourcePanel() override;

    // Draws the panel anew from the project and the runner; looks up the recognition state
    // again when the audio track changed while no run was going. The fields keep their text.
    void refresh();

    // The button actions; each finishes when it is done (true unless it failed unexpectedly).
    QFuture<bool> takeSubtitles();
    QFuture<bool> startRecognition(bool again = false);
    QFuture<bool> rebuildFromSavedWords();
    QFuture<bool> shiftFromPlayer();
    QFuture<bool> chooseSpeechModelFolder();
    QFuture<bool> openSetup();

    // True at once in a project without clip records, else the user's answer.
    QFuture<bool> confirmReplacePhrases();
    // "Отмена" is the default and has the focus; any other way of closing gives false.
    QFuture<bool> askConfirmation(const QString& title, const QString& message, const QString& confirmLabel);
    // Looks up the model, the resume point and the final words file; only the newest lookup
    // that completes sets the fields.
    QFuture<bool> refreshSpeechState();
    project::TextSource speechSourceFromFields() const;

    bool subtitleBusy() const { return m_subtitleBusy; }
    sources::SubtitleExtractJob* extractJob() const { return m_extractJob; }
    bool speechStateLoaded() const { return m_speechStateLoaded; }
    const std::optional<media::SpeechModelPaths>& speechModel() const { return m_speechModel; }
    std::optional<double> resumePoint() const { return m_resumePoint; }
    bool finalWordsExist() const { return m_finalWordsExist; }
    bool detailsOpen() const { return m_detailsOpen; }
    project::EditorController& editor() const { return m_editor; }

signals:
    // A control that held the focus has gone with a redraw (a button hidden as recognition
    // starts, "Остановить" disabled while stopping); Qt has passed the focus on to the next
    // control, which one more Space would press.
    void focusLeft();

private:
    void build();
    QWidget* buildSubtitles();
    QWidget* buildSpeech();
    void refreshSubtitles();
    void refreshExtractProgress();
    void refreshSpeech();
    void onRunnerChanged();
    void refreshRunning();
    void refreshIdle();
    void ensureDetailsFields();
    bool runGoing() const;
    bool hasAudio() const; // the video has a sound track to recognise
    // Inside a catch of a speech action: a words file's failure is told to the user, anything
    // else is recorded as the program's guard does. What the action then gives (false for the latter).
    static bool tellSpeechFailure(const QPointer<TextSourcePanel>& self);
    void shiftTo(double offset);
    void setSubtitleBusy(bool busy);
    void watchJob(sources::SubtitleExtractJob* job);
    bool phrasesFromChosenSource() const;
    QString firstPauseText() const;
    QString firstMaxLenText() const;
    project::Project& project() const;
    std::optional<int> audioOrdinal() const;
    void snack(const QString& text);

    project::OpenedProject& m_opened;
    QPointer<sources::TranscriptionRunner> m_runner;
    QPointer<media::PlayerSession> m_player;
    project::EditorController& m_editor;
    ReplacePhrases m_onReplacePhrases;
    SettingsChanged m_onSettingsChanged;
    TextSourcePanelEnv m_env;

    bool m_subtitleBusy = false;
    QPointer<sources::SubtitleExtractJob> m_extractJob;
    bool m_speechStateLoaded = false;
    std::optional<media::SpeechModelPaths> m_speechModel;
    std::optional<double> m_resumePoint;
    // Why the partial words file cannot be continued: only starting anew is offered then.
    std::optional<QString> m_partialDamage;
    bool m_finalWordsExist = false;
    bool m_detailsOpen = false;
    std::optional<int> m_speechStateOrdinal;
    quint64 m_speechGeneration = 0; // the newest lookup; older ones set nothing
    bool m_offsetFieldMade = false;
    bool m_detailsFieldsMade = false;
    bool m_ordinalCheckQueued = false;

    // Kind none and script.
    QLabel* m_noneText = nullptr;
    QLabel* m_scriptText = nullptr;
    // Subtitles.
    QWidget* m_subtitles = nullptr;
    QPushButton* m_take = nullptr;
    QProgressBar* m_readBar = nullptr;
    QWidget* m_extractBox = nullptr;
    QProgressBar* m_extractBar = nullptr;
    QLabel* m_extractStatus = nullptr;
    ClampedLabel* m_extractCues = nullptr;
    QWidget* m_offsetBox = nullptr;
    QLineEdit* m_offsetField = nullptr;
    // Speech.
    QWidget* m_speech = nullptr;
    QLabel* m_noAudio = nullptr;
    QLabel* m_lookingForModel = nullptr;
    QWidget* m_noModelBox = nullptr;
    QLabel* m_noFfmpeg = nullptr;
    QWidget* m_readyBox = nullptr;
    QWidget* m_runningBox = nullptr;
    QProgressBar* m_runBar = nullptr;
    QLabel* m_runStatus = nullptr;
    QPushButton* m_stop = nullptr;
    QWidget* m_idleBox = nullptr;
    QLabel* m_runError = nullptr;
    QPushButton* m_recognize = nullptr;
    QPushButton* m_recognizeAgain = nullptr;
    QPushButton* m_fromSavedWords = nullptr;
    QPushButton* m_details = nullptr;
    QWidget* m_detailsBox = nullptr;
    QLineEdit* m_pauseField = nullptr;
    QLineEdit* m_maxLenField = nullptr;
    QPushButton* m_rebuild = nullptr;
};

} // namespace vantrel::screens
