#pragma once

#include "fake_scheduler.h"

#include "project/open_project.h"
#include "project/project_json.h"

#include "foundation/choose_work_root.h"
#include "foundation/device_prefs.h"
#include "foundation/device_prefs_store.h"
#include "foundation/preferences.h"
#include "media/tools/tools_notifier.h"

#include "diagnostics/testing/log_capture.h"

#include "test_event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace vantrel::project::testing {

// One dialog the operation showed.
struct Prompt {
    QString kind; // "ask", "choose", "pick", "message", "setup"
    QString title;
    QString text; // the question or message; the extensions of a picker, joined by blanks
    QString buttons; // "<refuse>|<primary>" of a question, "<refuse>|<way>|…" of a choice

    bool operator==(const Prompt&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Prompt& p)
{
    return out << p.kind.toStdString() << " «" << p.title.toStdString() << "» " << p.text.toStdString() << " "
               << p.buttons.toStdString();
}

// Answers from a script and records what was shown. An unscripted question or picker is a test
// failure, answered with a refusal so the operation ends.
class FakePrompts : public ProjectPrompts
{
public:
    std::vector<Prompt> shown;
    std::deque<bool> answers;                 // questions
    std::deque<std::optional<QString>> files; // pickers
    std::deque<int> ways;                  // choices among several ways: an index, -1 the refusal
    std::function<void()> onSetup;            // runs while the setup screen is "open"
    std::function<void(const Prompt&)> onPrompt;
    std::optional<QString> workFolderChoice; // the folder the work-folder dialogs pick
    std::function<void()> onWorkFolderPick;  // runs just before the work-folder dialog answers

    void ask(QWidget*, const QString& title, const QString& text, const QString& refuse, const QString& primary,
             std::function<void(bool)> done) override
    {
        record({QStringLiteral("ask"), title, text, refuse + QLatin1Char('|') + primary});
        if (answers.empty()) {
            ADD_FAILURE() << "unscripted question " << title.toStdString();
            done(false);
            return;
        }
        const bool answer = answers.front();
        answers.pop_front();
        done(answer);
    }
    void choose(QWidget*, const QString& title, const QString& text, const QString& refuse, const QStringList& choices,
                std::function<void(int)> done) override
    {
        record({QStringLiteral("choose"), title, text, (QStringList(refuse) + choices).join(QLatin1Char('|'))});
        if (ways.empty()) {
            ADD_FAILURE() << "unscripted choice " << title.toStdString();
            done(-1);
            return;
        }
        const int chosen = ways.front();
        ways.pop_front();
        done(chosen);
    }
    void pickFile(QWidget*, const QString& title, const QStringList& extensions,
                  std::function<void(std::optional<QString>)> done) override
    {
        record({QStringLiteral("pick"), title, extensions.join(QLatin1Char(' ')), {}});
        if (files.empty()) {
            ADD_FAILURE() << "unscripted picker " << title.toStdString();
            done(std::nullopt);
            return;
        }
        const std::optional<QString> file = files.front();
        files.pop_front();
        done(file);
    }
    void showMessage(QWidget*, const QString& title, const QString& message, std::function<void()> done) override
    {
        record({QStringLiteral("message"), title, message, {}});
        done();
    }
    void openSetupScreen(QWidget*, std::function<void()> done) override
    {
        record({QStringLiteral("setup"), {}, {}, {}});
        if (onSetup)
            onSetup();
        done();
    }
    std::shared_ptr<foundation::WorkRootDialogs> workRootDialogs() override;

    QStringList titles() const
    {
        QStringList out;
        for (const Prompt& p : shown)
            out << p.title;
        return out;
    }

private:
    void record(const Prompt& prompt)
    {
        shown.push_back(prompt);
        if (onPrompt)
            onPrompt(prompt);
    }
};

class FakeWorkRootDialogs : public foundation::WorkRootDialogs
{
public:
    explicit FakeWorkRootDialogs(FakePrompts& prompts) : m_prompts(prompts) {}
    void explain(QWidget*, const QString&, std::function<void(bool)> done) override
    {
        m_prompts.shown.push_back({QStringLiteral("work root"), {}, {}, {}});
        done(m_prompts.workFolderChoice.has_value());
    }
    void pickFolder(QWidget*, const QString&, std::function<void(std::optional<QString>)> done) override
    {
        if (m_prompts.onWorkFolderPick)
            m_prompts.onWorkFolderPick();
        done(m_prompts.workFolderChoice);
    }
    void showMessage(QWidget*, const QString&, const QString&, std::function<void()> done) override { done(); }

private:
    FakePrompts& m_prompts;
};

inline std::shared_ptr<foundation::WorkRootDialogs> FakePrompts::workRootDialogs()
{
    return std::make_shared<FakeWorkRootDialogs>(*this);
}

// A temporary folder with the preferences, a work folder, a fake ffprobe, fake prompts and a
// virtual clock for the saves.
class OpenFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        foundation::Preferences::installStore(
            std::make_shared<foundation::DevicePrefsStore>(path(QStringLiteral("config/device-prefs.json"))));
        ASSERT_FALSE(foundation::saveWorkRoot(workFolder()).has_value());
        useTools(fakeTools());
    }
    void TearDown() override { foundation::Preferences::installStore(nullptr); }

    // Relative to the temporary folder; an absolute path stays as it is.
    QString path(const QString& relative) const { return QDir(m_temp.path()).filePath(relative); }
    QString workFolder() const { return path(QStringLiteral("work")); }

    QString writeFile(const QString& relative, const QByteArray& bytes) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        out.write(bytes);
        return file;
    }
    static QByteArray readBytes(const QString& file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // A "video": ffprobe is a fake, so any bytes do; the content decides the fingerprint.
    QString writeVideo(const QString& relative, const QByteArray& content = QByteArrayLiteral("video one"))
    {
        return writeFile(relative, content);
    }
    // What the fake ffprobe answers for this video instead of one video and one audio stream.
    void setProbeAnswer(const QString& video, const QByteArray& json) { writeFile(video + QStringLiteral(".probe.json"), json); }

    // ffprobe answers with <video>.probe.json when it exists, else one video and one audio
    // stream; a path containing "broken" fails as an unreadable file.
    media::MediaTools fakeTools()
    {
        const QString fallback = writeFile(
            QStringLiteral("tools/answer.json"),
            R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "h264", "width": 64, "height": 36},
                            {"index": 1, "codec_type": "audio", "codec_name": "aac", "channels": 2}],
                "format": {"format_name": "mov,mp4", "duration": "10"}})");
        const QString script = writeFile(
            QStringLiteral("tools/ffprobe"),
            QStringLiteral("#!/bin/sh\nfor a; do last=$a; done\n"
                           "case \"$last\" in *broken*) echo \"$last: Invalid data found\" >&2; exit 1 ;; esac\n"
                           "if [ -f \"$last.probe.json\" ]; then cat \"$last.probe.json\"; else cat '%1'; fi\n")
                .arg(fallback)
                .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        media::MediaTools tools;
        tools.ffmpeg = path(QStringLiteral("tools/ffmpeg"));
        tools.ffprobe = script;
        tools.version = QStringLiteral("ffmpeg version fake");
        tools.source = QStringLiteral("settings");
        return tools;
    }
    static void useTools(const media::ToolsLookup& lookup)
    {
        media::ToolsNotifier& notifier = media::toolsNotifier();
        notifier.store(notifier.beginSearch(), lookup);
    }

    OpenEnv env() const { return {prompts, clock, defaultProjectFileWriter()}; }

    template <typename T>
    T await(QFuture<T> future)
    {
        // Fails the test instead of blocking on an operation that hangs.
        return vantrel::testing::awaitResult(future, 20000);
    }

    // The project as it is on disk now.
    static Project onDisk(const QString& projectFile) { return readProjectFile(projectFile); }
    // Runs the 3-second save and waits until its write has landed.
    void runScheduledSave(const std::shared_ptr<ProjectDocument>& document = nullptr)
    {
        clock->advance(kSaveDelay);
        if (document) {
            EXPECT_TRUE(vantrel::testing::waitUntil([&] { return !document->writing(); }));
        }
    }

    diagnostics::testing::LogCapture log;
    QTemporaryDir m_temp;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::shared_ptr<testing::FakeScheduler> clock = std::make_shared<testing::FakeScheduler>();
};

} // namespace vantrel::project::testing
