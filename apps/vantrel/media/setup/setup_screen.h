#pragma once

#include "media/setup/component_card_state.h"
#include "media/setup/speech_model.h"
#include "media/tools/tools_search.h"
#include "ui/page.h"

#include <QFuture>
#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;
class QVBoxLayout;

namespace vantrel::media {

class ComponentCard;

// Everything the setup page takes from outside; appSetupScreenEnv() is the application's own.
struct SetupScreenEnv {
    SetupComponent ffmpeg;
    SetupComponent model;
    ToolsSearchEnv tools;                                      // the ffmpeg search and its notifier
    std::function<std::optional<SpeechModelPaths>()> findModel; // findSpeechModel
    ComponentCardEnv card;                                     // without folderAction and onChanged
    FolderPicker pickFolder;                                   // the folder dialog
    QString userDir;                                           // shown in the footer
};

SetupScreenEnv appSetupScreenEnv();

// The page's state: whether the first look-up has ended and the model it found.
class SetupScreenState : public QObject
{
    Q_OBJECT
public:
    explicit SetupScreenState(SetupScreenEnv env, QObject* parent = nullptr);

    bool loaded() const { return m_loaded; }
    const std::optional<SpeechModelPaths>& modelPaths() const { return m_modelPaths; }
    const SetupScreenEnv& env() const { return m_env; }

    // A new ffmpeg search (published in the notifier) and model look-up. Safe to call after the
    // state is gone: the search still runs and publishes, only the state is not updated.
    static QFuture<void> refresh(QPointer<SetupScreenState> state, SetupScreenEnv env);

signals:
    void changed();

private:
    SetupScreenEnv m_env;
    bool m_loaded = false;
    std::optional<SpeechModelPaths> m_modelPaths;
};

// The page "Подготовка": whether ffmpeg and the speech model are there, and how to get them.
class SetupScreen : public ui::Page
{
    Q_OBJECT
public:
    explicit SetupScreen(SetupScreenEnv env = appSetupScreenEnv(), QWidget* parent = nullptr);
    ~SetupScreen() override;

    SetupScreenState& state() { return *m_state; }
    ComponentCard* ffmpegCard() const { return m_ffmpegCard; }
    ComponentCard* modelCard() const { return m_modelCard; }

private:
    void build();
    void redraw();
    ComponentCardEnv cardEnv(std::function<QFuture<std::optional<QString>>()> folderAction);

    SetupScreenState* m_state = nullptr;
    QStackedWidget* m_stack = nullptr;
    ComponentCard* m_ffmpegCard = nullptr;
    ComponentCard* m_modelCard = nullptr;
};

// Pushes the setup page over the caller's page stack; finishes when the page has been closed.
QFuture<void> openSetupScreen(QWidget* caller, SetupScreenEnv env = appSetupScreenEnv());

// The status line of the ffmpeg card: none unless ffmpeg was found.
std::optional<QString> ffmpegStatus(const std::optional<ToolsLookup>& lookup);

} // namespace vantrel::media
