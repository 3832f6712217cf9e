/*
 * Walks the choice of the work folder through its rounds: explain, pick a folder, test that it can
 * be written, then store it or say why not and ask again. Most tests put scripted dialogs in place
 * of the real ones and compare the list of what was shown, which pins both the texts and their
 * order. The chosen folder goes to a preferences store in a temporary folder made for each test.
 * The last two tests open the real widget dialogs and answer them through the event loop, so they
 * need a running QApplication.
 */
#include "foundation/choose_work_root.h"
#include "ui/testing/screen_fit_check.h"
#include "foundation/device_prefs.h"
#include "foundation/device_prefs_store.h"
#include "foundation/preferences.h"

#include "test_event_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include <deque>

using namespace vantrel::foundation;
using vantrel::testing::waitUntil;

namespace {

// Shared by both forms of the explanation: the first-project form puts one sentence before it, the
// other shows it alone.
const QString kCommon = QStringLiteral(
    "В нём для каждого видео заводится своя папка: проект, а потом расшифровка и нарезанные клипы.\n\n"
    "Клипы занимают место — выберите диск с запасом. Прежние проекты при смене каталога остаются, где были.");

// Answers from a script and records what was shown.
class FakeDialogs : public WorkRootDialogs
{
public:
    // Answers at once, inside the call. An empty script answers no, so a loop that asks once more
    // than expected ends as cancelled and shows up in the list. The hook runs before done, so a
    // test can delete the screen while the answer is still on its way.
    void explain(QWidget*, const QString& text, std::function<void(bool)> done) override
    {
        shown.push_back(QStringLiteral("explain: ") + text);
        const bool answer = explainAnswers.empty() ? false : explainAnswers.front();
        if (!explainAnswers.empty())
            explainAnswers.pop_front();
        if (onExplain)
            onExplain();
        done(answer);
    }
    // An empty script means nothing was chosen, the same as a queued nullopt. As in explain, the
    // hook comes before the answer.
    void pickFolder(QWidget*, const QString& title, std::function<void(std::optional<QString>)> done) override
    {
        shown.push_back(QStringLiteral("pick: ") + title);
        std::optional<QString> answer;
        if (!folders.empty()) {
            answer = folders.front();
            folders.pop_front();
        }
        if (onPick)
            onPick();
        done(answer);
    }
    // Notes the start folder apart from the shown list and hands the rest to pickFolder, so the
    // list, the queue and onPick work the same for both pickers.
    void pickWorkFolder(QWidget* screen, const QString& title, const QString& startFolder,
                        std::function<void(std::optional<QString>)> done) override
    {
        starts.push_back(startFolder);
        pickFolder(screen, title, std::move(done));
    }
    void showMessage(QWidget*, const QString& title, const QString& message, std::function<void()> done) override
    {
        shown.push_back(QStringLiteral("message: ") + title + QStringLiteral(" / ") + message);
        if (onMessage)
            onMessage();
        done();
    }

    // Answers are used up from the front, one per dialog; assigning a new list drops what an
    // earlier run left over.
    std::deque<bool> explainAnswers;
    std::deque<std::optional<QString>> folders;
    std::function<void()> onExplain;
    std::function<void()> onPick;
    std::function<void()> onMessage;
    QStringList shown;
    QStringList starts; // where the work-folder pickers opened
};

class ChooseWorkRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // A store on a file of its own keeps the tests from reading each other's folder or the
        // user's real settings.
        Preferences::installStore(std::make_shared<DevicePrefsStore>(m_tmp.filePath(QStringLiteral("prefs.json"))));
        // A plain file stands where a folder is needed, so nothing can be created inside it.
        // Unlike a folder without write permission, this also holds for an administrator.
        m_blocked = m_tmp.filePath(QStringLiteral("blocked"));
        QFile(m_blocked).open(QIODevice::WriteOnly);
        // Only the path is set; the folder is not created here, so choosing it also covers a
        // folder that does not exist yet.
        m_good = m_tmp.filePath(QStringLiteral("work"));
        m_dialogs = std::make_shared<FakeDialogs>();
        m_screen = new QWidget;
    }
    void TearDown() override
    {
        // Some tests delete the screen themselves. The QPointer is null by then, and deleting null
        // does nothing.
        delete m_screen;
        // The store is global, so it is taken out before the temporary folder it writes to goes
        // away.
        Preferences::installStore(nullptr);
    }

    // Runs one whole choice and waits for its end. A cancelled choice must still deliver exactly
    // one result, an empty optional; a future finished without any result fails the count check,
    // and the guard below then avoids reading a result that is not there.
    std::optional<QString> run(bool first)
    {
        QFuture<std::optional<QString>> future = chooseWorkRoot(m_screen, first, m_dialogs);
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
        EXPECT_EQ(future.resultCount(), 1);
        return future.resultCount() ? future.result() : std::nullopt;
    }

    QString unwritableMessage() const
    {
        return QStringLiteral("message: Сюда не записать / В папку ") + m_blocked +
               QStringLiteral(" нельзя записать. Выберите другую.");
    }

    QTemporaryDir m_tmp;
    QString m_blocked;
    QString m_good;
    std::shared_ptr<FakeDialogs> m_dialogs;
    // Tests delete the screen from inside a dialog; a plain pointer would be left dangling for
    // TearDown.
    QPointer<QWidget> m_screen;
};

const QString kPick = QStringLiteral("pick: Рабочий каталог Вантрела");

} // namespace

TEST_F(ChooseWorkRootTest, WritableFolderIsStoredAndReturned)
{
    m_dialogs->explainAnswers = {true};
    m_dialogs->folders = {m_good};
    EXPECT_EQ(run(true), m_good);
    EXPECT_EQ(m_dialogs->shown,
              QStringList({QStringLiteral("explain: Перед первым проектом выберите рабочий каталог. ") + kCommon, kPick}));
    EXPECT_EQ(readWorkRoot(), m_good);
}

TEST_F(ChooseWorkRootTest, CancelAtEitherDialogEndsWithNothing)
{
    // No answers are queued, so the explanation is declined and the picker never opens.
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_EQ(m_dialogs->shown, QStringList{QStringLiteral("explain: ") + kCommon});
    m_dialogs->shown.clear();
    // The explanation is now accepted, but no folder is queued, so the cancel comes from the
    // picker.
    m_dialogs->explainAnswers = {true};
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_EQ(m_dialogs->shown, QStringList({QStringLiteral("explain: ") + kCommon, kPick}));
    EXPECT_EQ(readWorkRoot(), std::nullopt);
}

TEST_F(ChooseWorkRootTest, UnwritableFolderExplainsAndAsksAgain)
{
    // Two full rounds of explain, pick and message, then a third explanation that is declined:
    // seven entries, and nothing stored.
    m_dialogs->explainAnswers = {true, true, false};
    m_dialogs->folders = {m_blocked, m_blocked};
    EXPECT_EQ(run(false), std::nullopt);
    const QString explain = QStringLiteral("explain: ") + kCommon;
    EXPECT_EQ(m_dialogs->shown,
              QStringList({explain, kPick, unwritableMessage(), explain, kPick, unwritableMessage(), explain}));
    EXPECT_EQ(readWorkRoot(), std::nullopt);

    m_dialogs->shown.clear();
    m_dialogs->explainAnswers = {true, true};
    m_dialogs->folders = {m_blocked, m_good};
    EXPECT_EQ(run(false), m_good);
    // Explain, pick and message for the blocked folder, then explain and pick for the good one.
    // Success shows no message.
    EXPECT_EQ(m_dialogs->shown.size(), 5);
    EXPECT_EQ(readWorkRoot(), m_good);
}

TEST_F(ChooseWorkRootTest, ScreenGoneEndsTheLoop)
{
    // Closed while the reason is shown: no second round.
    m_dialogs->explainAnswers = {true, true};
    // The good folder is there for a second round that must not happen: were the loop to go on, it
    // would be stored and returned.
    m_dialogs->folders = {m_blocked, m_good};
    m_dialogs->onMessage = [this] { delete m_screen; };
    EXPECT_EQ(run(false), std::nullopt);
    // Explain, pick and message of the first round only.
    EXPECT_EQ(m_dialogs->shown.size(), 3);

    // Closed before the write test answers: no message at all.
    m_screen = new QWidget;
    // The list and the earlier hook are cleared first, since the dialogs object is shared by the
    // three parts and the old hook would still fire.
    m_dialogs->shown.clear();
    m_dialogs->onMessage = nullptr;
    m_dialogs->explainAnswers = {true};
    m_dialogs->folders = {m_blocked};
    // The screen goes before the picker's answer is delivered, so the folder is handed to a choice
    // whose screen no longer exists.
    m_dialogs->onPick = [this] { delete m_screen; };
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_EQ(m_dialogs->shown.size(), 2);
    EXPECT_EQ(readWorkRoot(), std::nullopt);

    // Closed while the explaining dialog is up: no folder picker.
    m_screen = new QWidget;
    m_dialogs->shown.clear();
    m_dialogs->onPick = nullptr;
    m_dialogs->explainAnswers = {true};
    m_dialogs->folders = {m_good};
    m_dialogs->onExplain = [this] { delete m_screen; };
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_EQ(m_dialogs->shown, QStringList{QStringLiteral("explain: ") + kCommon});
    EXPECT_EQ(readWorkRoot(), std::nullopt);
}

TEST_F(ChooseWorkRootTest, PickerOpensInTheCurrentWorkFolderElseHome)
{
    // Three runs share these queues: the first picks the good folder, the other two accept the
    // explanation and cancel the picker, which leaves the stored folder as it was.
    m_dialogs->explainAnswers = {true, true, true};
    m_dialogs->folders = {m_good, std::nullopt, std::nullopt};
    EXPECT_EQ(run(true), m_good);
    EXPECT_EQ(run(false), std::nullopt);
    // The preference still names the folder, but it is gone from the disk, so the third picker has
    // to fall back to the home folder.
    ASSERT_TRUE(QDir(m_good).removeRecursively());
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_EQ(m_dialogs->starts, QStringList({QDir::homePath(), m_good, QDir::homePath()}));
}

TEST(WorkRootWidgetDialogs, FolderPickerOpensInTheFolderAsked)
{
    QTemporaryDir start;
    // The outer optional tells whether the dialog answered at all, the inner one whether a folder
    // was chosen. With a single optional, no answer yet and a cancelled picker would look the
    // same.
    std::optional<std::optional<QString>> answer;
    widgetWorkRootDialogs()->pickWorkFolder(nullptr, QStringLiteral("Рабочий каталог Вантрела"), start.path(),
                                            [&](std::optional<QString> folder) { answer = folder; });
    QFileDialog* picker = nullptr;
    // The picker may appear only after the event loop has run, and the call returns no handle to
    // it, so it is looked for among the visible top-level windows.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
                picker = dialog;
        return picker != nullptr;
    }));
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Рабочий каталог Вантрела"));
    EXPECT_EQ(picker->directory().absolutePath(), QDir(start.path()).absolutePath());
    picker->reject();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt) << "nothing chosen";
}

TEST(WorkRootWidgetDialogs, ExplainOffersCancelAndChoose)
{
    QWidget screen;
    screen.show();
    std::optional<bool> answer;
    widgetWorkRootDialogs()->explain(&screen, QStringLiteral("текст"), [&](bool chosen) { answer = chosen; });
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Found by object name and not by title, so the title can be checked on its own below.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("vantrelWorkRootDialog") && w->isVisible())
                dialog = qobject_cast<QDialog*>(w);
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Рабочий каталог"));
    vantrel::ui::testing::expectInsideScreen(dialog);
    QStringList texts;
    QPushButton* cancel = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        texts.append(b->text());
        if (b->text() == QStringLiteral("Отмена"))
            cancel = b;
    }
    // The order counts as well: cancel comes first, then the button that goes on to the picker.
    EXPECT_EQ(texts, QStringList({QStringLiteral("Отмена"), QStringLiteral("Выбрать папку…")}));
    ASSERT_TRUE(cancel);
    cancel->click();
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, false);
}
