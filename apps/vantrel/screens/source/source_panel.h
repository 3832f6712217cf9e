#pragma once

#include "media/probe/media_probe.h"
#include "media/probe/sidecar_subtitles.h"
#include "project/text_source.h"
#include "screens/source/text_source_panel.h"

#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

namespace vantrel::project {
class Project;
}

namespace vantrel::screens {

// The entry of the source choice that names the source: "none", "track:2", "file:<path>",
// "speech", "script".
QString textSourceKey(const project::TextSource& source);
// "моно", "стерео", "5.1", "7.1", else "<n> кан.".
QString channelsLabel(int channels);
// "1 · rus · Русский · стерео": ordinal, language, title, channels.
QString audioTrackLabel(const media::AudioStreamInfo& stream);
// "2 · eng · subrip": ordinal, language, title, codec.
QString subtitleTrackLabel(const media::SubtitleStreamInfo& stream);
// The current source when it is a script's marks, else the phrases' source when it is; else none.
std::optional<project::TextSource> scriptSourceOf(const project::Project& project);
// "matroska,webm · 01:23:45 · h264 1920×1080, 25.000 к/с": what is known of the file.
QString probeFactsLine(const media::MediaProbe& probe);

// The right pane below the player: what the file holds, the audio track and the text source
// to use, the text source panel under that choice, and the two texts that go to VESK. Every
// choice is written straight into the project and reported through the callbacks; the phrases
// are never touched here.
class SourcePanel : public QScrollArea
{
    Q_OBJECT

public:
    using AudioTrackChanged = std::function<void(int ordinal)>;
    using SettingsChanged = std::function<void()>;

    // The text source panel is shown under the source choice; the panel takes it as a child.
    SourcePanel(project::Project& project, media::MediaProbe probe, std::vector<media::SidecarSubtitle> sidecars,
                AudioTrackChanged onAudioTrackChanged, SettingsChanged onSettingsChanged,
                TextSourcePanel* textSourcePanel, QWidget* parent = nullptr);
    ~SourcePanel() override;

    // Draws the choices anew from the project (and the text source panel with them); the two
    // text fields keep their own text.
    void refresh();

    // The handlers of the two choice lists; none does nothing.
    void chooseAudioTrack(std::optional<int> ordinal);
    void chooseTextSource(const std::optional<QString>& key);

    TextSourcePanel* textSourcePanel() const { return m_textSourcePanel; }

private:
    struct ChoiceRow {
        QString key;
        QRadioButton* radio = nullptr;
        QWidget* row = nullptr;
    };
    class ChoiceKeys;

    void build();
    // The two choice lists alone, without the text source panel.
    void refreshChoices();
    QWidget* buildAudioChoice();
    QWidget* buildSourceChoice();
    QWidget* buildForVesk();
    ChoiceRow addChoiceRow(QVBoxLayout* column, const QString& key, const QString& title, const QString& detail,
                           const QString& objectName);

    project::Project& m_project;
    media::MediaProbe m_probe;
    std::vector<media::SidecarSubtitle> m_sidecars;
    AudioTrackChanged m_onAudioTrackChanged;
    SettingsChanged m_onSettingsChanged;
    QPointer<TextSourcePanel> m_textSourcePanel;

    std::vector<ChoiceRow> m_audioRows;  // key: the ordinal in decimal
    std::vector<ChoiceRow> m_sourceRows; // key: textSourceKey
    // The keys of the two lists (children of the content).
    ChoiceKeys* m_audioKeys = nullptr;
    ChoiceKeys* m_sourceKeys = nullptr;
    QLineEdit* m_factTitleField = nullptr;
    QLineEdit* m_factPrefixField = nullptr;
};

} // namespace vantrel::screens
