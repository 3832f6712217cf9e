/*
 * Builds a text source panel together with the objects it works on, and gives tests short ways to
 * read and click its controls by object name. A test prepares the inputs, calls makePanel() and
 * acts on the panel; when the panel hands over new phrases, the fixture records the state of the
 * controls and then runs the real replacement with itself as the phrase screen. Saves succeed at
 * once, and time, player and recognizer are fakes. The panel refers to the runner, player and
 * editor, so it has to be destroyed before them.
 */
#pragma once

#include "screens/source/clamped_label.h"
#include "screens/source/text_source_panel.h"
#include "screens/testing/open_question.h"

#include "fake_scheduler.h"
#include "test_event_loop.h"

#include "media/player/player_session.h"
#include "media/setup/setup_component.h"
#include "media/testing/fake_player.h"
#include "media/testing/manual_player_clock.h"
#include "project/editor_controller.h"
#include "project/opened_project.h"
#include "project/project_document.h"
#include "project/replace_phrases.h"
#include "sources/testing/fake_recognizer_launcher.h"
#include "sources/transcription_runner.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace vantrel::screens::testing {

// Every snack bar shown while it lives, in order, however short it stays on screen.
class ShownSnacks : public QObject
{
public:
    // A filter on the application object sees the events of all widgets, so no snack has to be
    // known in advance. Qt removes the filter when this object is destroyed.
    ShownSnacks() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The text is copied at the moment of showing, so it can still be checked after the bar
        // has gone. The label must already be filled in by then.
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("vantrelSnack"))
            if (auto* text = watched->findChild<QLabel*>(QStringLiteral("text")))
                texts.append(text->text());
        // False lets the event go on to its widget; true would swallow it and change what is being
        // tested.
        return false;
    }
    QStringList texts;
};

// A text source panel over a real project document, editor, player session and runner; the
// tools are fakes in a folder of the test's own.
class PanelFixture : public ::testing::Test, public project::PhraseScreen
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_video = m_dir.filePath(QStringLiteral("Фильм.mp4"));
        // Opening for writing creates an empty file, and the temporary closes it at once. Only the
        // path has to exist, as the stream data comes from m_probe.
        QFile(m_video).open(QIODevice::WriteOnly);
        QDir().mkpath(m_dir.filePath(QStringLiteral("project")));
        m_tools = media::MediaTools{};
        // Tools are present but nothing exists at this path. A test that extracts a track calls
        // fakeFfmpeg(), and one that needs no tools at all resets m_tools.
        m_tools->ffmpeg = m_dir.filePath(QStringLiteral("no-ffmpeg"));
        m_model = media::SpeechModelPaths{m_dir.filePath("model"), "e.onnx", "d.onnx", "j.onnx", "tokens.txt"};
        m_probe.formatName = QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
        m_probe.duration = 600;
        media::AudioStreamInfo audio;
        audio.streamIndex = 1;
        audio.ordinal = 1;
        audio.codec = QStringLiteral("aac");
        audio.channels = 2;
        media::AudioStreamInfo second = audio;
        second.streamIndex = 2;
        second.ordinal = 2;
        // makePanel() copies the probe into the opened project, so a test that changes the streams
        // must do it before that call.
        m_probe.audio = {audio, second};
        media::SubtitleStreamInfo subs;
        subs.ordinal = 1;
        subs.codec = QStringLiteral("subrip");
        m_probe.subtitles = {subs};
    }
    void TearDown() override { destroyPanel(); }

    // A fresh project, controllers and panel; an earlier panel goes first.
    void makePanel(project::ProjectFields fields, std::optional<project::AudioRef> audio = project::AudioRef{1, 1})
    {
        destroyPanel();
        m_runner.reset();
        // The editor goes before the document is replaced below: it works on that document's
        // project, and its save callback holds a plain pointer to the document.
        m_editor.reset();
        m_player.reset();
        auto model = std::make_unique<project::Project>(project::VideoRef{m_video, 0, {}, QStringLiteral("p")}, audio,
                                                        std::move(fields));
        // The writer reports success straight away with an empty error, so no save stays pending
        // and nothing is written to disk.
        m_opened.document = std::make_shared<project::ProjectDocument>(
            std::move(model), m_dir.filePath(QStringLiteral("project/Фильм.vantrel")), m_scheduler,
            [](QObject*, const QString&, std::string, std::function<void(QString)> done) { done(QString()); });
        m_opened.probe = m_probe;
        m_editor = std::make_unique<project::EditorController>(
            m_opened.document->project(), [doc = m_opened.document.get()] { doc->scheduleSave(); }, m_scheduler);
        auto player = std::make_unique<media::testing::FakePlayer>();
        // Taken before ownership moves to the session; valid until m_player is reset by the next
        // makePanel().
        m_fakePlayer = player.get();
        m_player = std::make_unique<media::PlayerSession>(std::move(player),
                                                          std::make_shared<media::testing::ManualPlayerClock>());
        m_launcher = std::make_shared<sources::testing::FakeRecognizerLauncher>();
        m_runner = std::make_unique<sources::TranscriptionRunner>(
            project::WordsLocation::of(m_opened.document->projectFolder(), m_video), m_probe.duration, m_launcher,
            m_scheduler);
        // Only these two counters start again with each panel. Snacks, chosen folders, dialog
        // titles, model lookups and setups add up over the whole test.
        m_replacements = 0;
        m_settingsChanges = 0;
        // Has no parent widget, so the fixture owns it and destroyPanel() deletes it.
        m_panel = new TextSourcePanel(
            m_opened, *m_runner, *m_player, *m_editor,
            [this](const project::PhraseDrafts& drafts, const project::TextSource& source) {
                ++m_replacements;
                // Read before replacePhrases() runs, because the panel restores its controls once
                // the take is over.
                m_atReplace = {m_panel->subtitleBusy(), button("take")->isEnabled(), visible("readBar"),
                               visible("extractBox")};
                m_focusAtReplace = QApplication::focusWidget();
                project::replacePhrases({*m_editor, *m_opened.document, *this}, drafts, source);
            },
            [this] {
                ++m_settingsChanges;
                // The pointer is still null while the constructor runs, and null again after the
                // panel is destroyed.
                if (m_panel)
                    m_panel->refresh();
            },
            env());
        m_panel->resize(420, 700);
        m_panel->show();
    }
    void destroyPanel()
    {
        // Deleting clears the QPointer, and deleting null does nothing, so a test may call this
        // itself before TearDown() does. The runner is disposed but kept, which means dispose()
        // can be called twice on the same one.
        delete m_panel.data();
        if (m_runner)
            m_runner->dispose();
    }

    TextSourcePanelEnv env()
    {
        // The callbacks read the members when they are called, so a test can change m_tools,
        // m_foundModel or m_pickedFolder after the panel is built.
        TextSourcePanelEnv e;
        e.tools = [this] { return m_tools; };
        e.findModel = [this] {
            ++m_modelLookups;
            return m_foundModel;
        };
        e.setModelFolder = [this](const QString& folder) {
            // Recorded before the outcome is chosen, so a folder that throws is listed too. The
            // end of the path decides: "damaged-model" throws, "with-model" yields m_model, and
            // other folders yield no model.
            m_chosenFolders << folder;
            if (folder.endsWith(QLatin1String("damaged-model")))
                throw media::SetupError(
                    QStringLiteral("Модель распознавания не подходит: файл decoder.onnx не разбирается как модель ONNX"));
            return folder.endsWith(QLatin1String("with-model")) ? std::optional(m_model) : std::nullopt;
        };
        e.pickFolder = [this](QWidget*, const QString& title, std::function<void(std::optional<QString>)> done) {
            m_folderDialogs << title;
            // Answers within the call; the default empty m_pickedFolder stands for a dialog closed
            // without a choice.
            done(m_pickedFolder);
        };
        e.openSetup = [this](QWidget*) {
            ++m_setups;
            return QtFuture::makeReadyFuture();
        };
        return e;
    }

    // A stand-in for ffmpeg that records its arguments and runs the body.
    void fakeFfmpeg(const QByteArray& body)
    {
        const QString path = m_dir.filePath(QStringLiteral("ffmpeg"));
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Each argument goes on its own line of args.txt, so the mere existence of that file
        // proves the script was run. The cd makes relative names in the body, such as "touch
        // started", land in the test's folder. wait_for polls for a file every 10 ms.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_dir.filePath("args.txt").toUtf8() + "'\n" + "cd '"
                     + m_dir.path().toUtf8() + "'\n" + "wait_for() { while [ ! -e \"$1\" ]; do sleep 0.01; done; }\n" + body);
        script.close();
        // Without the execute bit the script could not be started as a program.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        m_tools = media::MediaTools{};
        m_tools->ffmpeg = path;
    }
    QString writeFile(const QString& relative, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(relative);
        QFile file(path);
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static project::PhraseList threePhrases()
    {
        project::PhraseList phrases;
        int id = 1;
        // The same times as the three cues of the sample subtitles in the panel tests, but with
        // another text.
        for (const auto& [start, end] : {std::pair{0.5, 1.0}, std::pair{1.0, 3.0}, std::pair{5.0, 6.0}})
            phrases.push_back(project::makePhrase({id++, start, end, QStringLiteral("старая"), std::nullopt}));
        return phrases;
    }
    static project::ClipRecordList threeClips()
    {
        project::ClipRecordList clips;
        // Each clip names one phrase by id, so these belong together with threePhrases().
        for (project::PhraseId id : {1, 2, 3})
            clips.push_back(project::makeClipRecord({project::newClipKey(), {id}, std::nullopt, std::nullopt}));
        return clips;
    }

    // PhraseScreen of the replacement.
    bool isShown() const override { return !m_panel.isNull(); }
    void redraw() override
    {
        if (m_panel)
            m_panel->refresh();
    }
    // Kept apart from snacks(): a message of the replacement lands here and shows no widget.
    void showSnack(const QString& text) override { m_replaceSnacks << text; }

    TextSourcePanel* panel() const { return m_panel.data(); }
    project::Project& project() const { return m_opened.document->project(); }
    std::vector<std::pair<double, double>> phraseTimes() const
    {
        std::vector<std::pair<double, double>> out;
        for (const project::PhrasePtr& p : project().phrases())
            out.emplace_back(p->start, p->end);
        return out;
    }
    template <typename T>
    T* child(const char* name) const
    {
        // A wrong type gives null just like a wrong name.
        T* found = m_panel->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    QLineEdit* field(const char* name) const { return child<QLineEdit>(name); }
    QString buttonText(const char* name) const { return button(name) ? button(name)->text() : QString(); }
    QString label(const char* name) const { return child<QLabel>(name) ? child<QLabel>(name)->text() : QString(); }
    QString cuesLine() const { return child<ClampedLabel>("extractCues") ? child<ClampedLabel>("extractCues")->text() : QString(); }
    bool visible(const char* name) const
    {
        const QWidget* w = child<QWidget>(name);
        // Judged relative to the panel, so a control inside a hidden box counts as hidden,
        // whatever the state of the window.
        return w && w->isVisibleTo(m_panel.data());
    }
    void click(const char* name) const
    {
        QPushButton* b = button(name);
        ASSERT_NE(b, nullptr);
        // Qt ignores click() on a disabled button, so without this check a test would go on as if
        // the click had worked.
        ASSERT_TRUE(b->isVisibleTo(m_panel.data()) && b->isEnabled()) << name;
        b->click();
    }
    QStringList snacks() const { return m_snacks.texts; }
    int replacements() const { return m_replacements; }
    int settingsChanges() const { return m_settingsChanges; }

    QTemporaryDir m_dir;
    QString m_video;
    media::MediaProbe m_probe;
    std::optional<media::MediaTools> m_tools;
    media::SpeechModelPaths m_model;
    std::optional<media::SpeechModelPaths> m_foundModel;
    std::optional<QString> m_pickedFolder;
    QStringList m_chosenFolders;
    QStringList m_folderDialogs;
    int m_modelLookups = 0;
    int m_setups = 0;

    std::shared_ptr<project::testing::FakeScheduler> m_scheduler = std::make_shared<project::testing::FakeScheduler>();
    // Declared before the editor, player and runner, so it is destroyed after them.
    project::OpenedProject m_opened;
    std::unique_ptr<project::EditorController> m_editor;
    std::unique_ptr<media::PlayerSession> m_player;
    media::testing::FakePlayer* m_fakePlayer = nullptr;
    std::shared_ptr<sources::testing::FakeRecognizerLauncher> m_launcher;
    std::unique_ptr<sources::TranscriptionRunner> m_runner;
    QPointer<TextSourcePanel> m_panel;
    QStringList m_replaceSnacks;
    int m_replacements = 0;
    int m_settingsChanges = 0;
    ShownSnacks m_snacks;
    // The subtitle controls as the phrases were handed over, while the take was still under way.
    struct TakeState {
        // The defaults describe an idle panel, so a comparison with a running take fails if the
        // phrases were never handed over.
        bool busy = false;
        bool takeEnabled = true;
        bool readBar = false;
        bool extractBox = false;
        friend bool operator==(const TakeState&, const TakeState&) = default;
    };
    TakeState m_atReplace;
    QPointer<QWidget> m_focusAtReplace;
};

} // namespace vantrel::screens::testing
