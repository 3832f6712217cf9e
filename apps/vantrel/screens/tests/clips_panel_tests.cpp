#include "phrase_fixture.h"

#include "screens/clips/clips_panel.h"
#include "screens/phrases/phrase_panel.h"
#include "screens/testing/key_events.h"
#include "screens/testing/layout_faults.h"

#include "foundation/messages.h"
#include "media/tools/tools_notifier.h"
#include "output_fixture.h"
#include "ui/testing/screen_fit_check.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>

using namespace vantrel;
using namespace vantrel::screens;
using namespace vantrel::screens::testing;
using output::CutState;
using vantrel::testing::waitUntil;

namespace {

// The clips tab of a phrase panel over a project in a temporary folder, with a real output
// controller and a fake ffmpeg.
class ClipsFixture : public ::testing::Test, public output::testing::ProjectFixture
{
protected:
    void SetUp() override
    {
        foundation::Internal::setSnackDurationMs(100000);
        m_log = path(QStringLiteral("ffmpeg.log"));
        m_tools = output::testing::fakeTools(path(QStringLiteral("tools")), m_log);
        output::testing::writeFile(m_videoPath, "video");
        useTools(m_tools);
    }
    void TearDown() override
    {
        window.reset();
        foundation::Internal::setSnackDurationMs(0);
    }

    static void useTools(const media::ToolsLookup& lookup)
    {
        media::toolsNotifier().store(media::toolsNotifier().beginSearch(), lookup);
    }

    void makePanel()
    {
        editor = std::make_unique<project::EditorController>(*m_project, [this] { ++m_saves; });
        controller = makeController();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        panel = new PhrasePanel({editor.get(), &player, nullptr, controller.get(), 0.04, [this] { ++directSaves; }});
        layout->addWidget(panel);
        window->resize(1000, 600);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
        panel->onTabChanged(true);
        clips = panel->clipsPanel();
        ASSERT_TRUE(waitUntil([&] { return clips->list()->hasFocus(); }));
    }

    template <typename T>
    T* child(const char* name) const
    {
        T* found = clips->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QString text(const char* name) const { return child<QAbstractButton>(name)->text(); }
    bool enabled(const char* name) const { return child<QWidget>(name)->isEnabled(); }
    bool shown(const char* name) const { return child<QWidget>(name)->isVisible(); }
    QString stateTip(int row) const
    {
        const QRect rect = clips->list()->rowRect(row);
        return clips->list()->toolTipAt(QPoint(rect.right() - 12, rect.center().y()));
    }
    QString padsTip(int row) const
    {
        const QRect rect = clips->list()->rowRect(row);
        for (int x = rect.right(); x > 0; --x)
            if (clips->list()->columnAt(row, x) == ClipsListView::Column::pads)
                return clips->list()->toolTipAt(QPoint(x, rect.center().y()));
        return {};
    }
    bool press(KeyPosition position, int key, Qt::KeyboardModifiers modifiers = {})
    {
        return sendKeyAt(position, key, modifiers);
    }
    QDialog* openPads(std::function<void()> open)
    {
        QDialog* dialog = nullptr;
        const auto connection = QObject::connect(clips, &ClipsPanel::padsDialogOpened, clips, [&](QDialog* d) { dialog = d; });
        open();
        QObject::disconnect(connection);
        EXPECT_TRUE(dialog && waitUntil([&] { return dialog->isVisible(); }));
        if (dialog)
            vantrel::ui::testing::expectInsideScreen(dialog);
        return dialog;
    }
    void finish(QDialog* dialog, const char* button)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        window->activateWindow();
    }

    QString m_log;
    media::MediaTools m_tools;
    FakePlayer player;
    std::unique_ptr<project::EditorController> editor;
    std::unique_ptr<output::OutputController> controller;
    std::unique_ptr<QWidget> window;
    PhrasePanel* panel = nullptr;
    ClipsPanel* clips = nullptr;
    int directSaves = 0;
};

} // namespace

TEST_F(ClipsFixture, WithoutToolsOrClipsAndTheEncoderChoices)
{
    useTools(media::ToolsNotFound{QStringLiteral("нет"), {}, {}});
    makePanel();
    EXPECT_TRUE(shown("noTools"));
    EXPECT_FALSE(shown("cutPanel"));
    EXPECT_EQ(child<QLabel>("clipsSummary")->text(), QStringLiteral("Клипов: 0 · 00:00:00"));
    EXPECT_EQ(child<QLabel>("projectPads")->text(), QStringLiteral("Запасы проекта: до 0,4 с, после 0,7 с"));
    EXPECT_EQ(panel->stripSummary(), QStringLiteral("Клипов нет"));

    // Tools found later: the cut panel follows.
    useTools(m_tools);
    EXPECT_FALSE(shown("noTools"));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Нарезать (0)"));
    EXPECT_FALSE(enabled("cutClips"));
    EXPECT_FALSE(enabled("buildPackage"));
    EXPECT_FALSE(enabled("handOver"));
    EXPECT_TRUE(enabled("showOutput"));
    EXPECT_EQ(text("showOutput"), QStringLiteral("Папка клипов"));

    struct Case {
        QStringList encoders;
        project::CutMode mode;
        const char* exactLabel;
        bool exactSelectable;
        const char* hint; // the encoder hint, empty when hidden
        bool fastHint;
    };
    const Case cases[] = {
        {{QStringLiteral("libx264")}, project::CutMode::exact, "Точно (перекодирование)", true, "", false},
        {{QStringLiteral("libopenh264")}, project::CutMode::exact, "Точно (перекодирование)", true,
            "Кодировщик libopenh264 — запасной: качество может быть ниже; лучше полная сборка ffmpeg (winget install Gyan.FFmpeg).",
            false},
        {{}, project::CutMode::exact, "Точно — нет кодировщика H.264", false, "", false},
        {{}, project::CutMode::fast, "Точно — нет кодировщика H.264", false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exactLabel);
        m_project->setCutMode(c.mode);
        media::MediaTools tools = m_tools;
        tools.encoders = c.encoders;
        useTools(tools);
        auto* mode = child<QComboBox>("cutMode");
        auto* model = static_cast<QStandardItemModel*>(mode->model());
        EXPECT_EQ(model->item(0)->text(), QString::fromUtf8(c.exactLabel));
        EXPECT_EQ(model->item(0)->isEnabled(), c.exactSelectable);
        EXPECT_EQ(model->item(1)->text(), QStringLiteral("Быстро (по ключевым кадрам)"));
        // A project already in exact mode keeps it, also without an encoder.
        EXPECT_EQ(mode->currentIndex(), c.mode == project::CutMode::exact ? 0 : 1);
        EXPECT_EQ(shown("encoderHint"), *c.hint != '\0');
        if (*c.hint) {
            EXPECT_EQ(child<QLabel>("encoderHint")->text(), QString::fromUtf8(c.hint));
        }
        EXPECT_EQ(shown("fastHint"), c.fastHint);
    }
}

TEST_F(ClipsFixture, AtNarrowWidthsTheSummaryStacksTheButtonsWrapAndTheClipTextKeepsItsWidth)
{
    addClip(0.3, 2, QStringLiteral("первый клип с длинным текстом, которому нужно место"));
    addClip(10, 12, QStringLiteral("второй"));
    makePanel();
    const auto place = [&](const char* name) {
        const QWidget* w = child<QWidget>(name);
        return QRect(w->mapTo(clips, QPoint()), w->size());
    };
    for (const int width : {1000, 620, panel->minimumSizeHint().width()}) {
        SCOPED_TRACE(width);
        // As low as the window can be at that width.
        window->resize(width, window->layout()->totalMinimumHeightForWidth(width));
        QCoreApplication::processEvents();
        EXPECT_EQ(screens::testing::layoutFaults(clips).join(u'\n').toStdString(), "");
        EXPECT_FALSE(place("clipsSummary").intersects(place("projectPads")));
        for (const char* name : {"cutMode", "cutClips", "buildPackage", "handOver", "showOutput"}) {
            EXPECT_TRUE(clips->rect().contains(place(name))) << name;
            EXPECT_LT(place(name).bottom(), clips->list()->y()) << name;
        }
        ClipsListView* list = clips->list();
        const QRect row = list->rowRect(0);
        int textWidth = 0;
        for (int x = row.left(); x <= row.right(); ++x)
            for (const int y : {row.top() + ClipsListView::kRowHeight / 2, row.bottom() - 4})
                if (list->columnAt(0, QPoint(x, y)) == ClipsListView::Column::text) {
                    ++textWidth;
                    break;
                }
        EXPECT_GE(textWidth, ClipsListView::kMinText);
    }
    // Wide, everything is on one line; narrow, the pads go under the count and the buttons wrap.
    window->resize(1000, 600);
    QCoreApplication::processEvents();
    EXPECT_LE(std::abs(place("clipsSummary").center().y() - place("projectPads").center().y()), 1);
    EXPECT_LE(std::abs(place("cutMode").center().y() - place("showOutput").center().y()), 1);
    window->resize(panel->minimumSizeHint().width(), 600);
    QCoreApplication::processEvents();
    EXPECT_GT(place("projectPads").top(), place("clipsSummary").bottom());
    EXPECT_GT(place("showOutput").top(), place("cutMode").bottom());
}

TEST_F(ClipsFixture, CutThenAnEditAndAModeSwitchMakeClipsChanged)
{
    addClip(0.3, 2, QStringLiteral("первый"));
    addClip(10, 12, QStringLiteral("второй"));
    makePanel();
    EXPECT_EQ(child<QLabel>("clipsSummary")->text(), QStringLiteral("Клипов: 2 · 00:00:05"));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Нарезать (2)"));
    EXPECT_TRUE(enabled("cutClips"));
    EXPECT_EQ(stateTip(0), QStringLiteral("Не нарезан"));
    EXPECT_EQ(padsTip(0), QStringLiteral("Запасы проекта; двойной щелчок — свои"));

    // A click selects the clip and seeks to its padded start, clamped at 0.
    QTest::mouseClick(clips->list()->viewport(), Qt::LeftButton, {}, clips->list()->rowRect(0).center());
    EXPECT_EQ(clips->currentIndex(), 0);
    ASSERT_TRUE(waitUntil([&] { return !player.seeks.empty(); }));
    EXPECT_EQ(player.seeks.back(), 0.0);

    QTest::mouseClick(child<QPushButton>("cutClips"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == output::OutputPhase::idle && m_project->cuts().size() == 2; }));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Всё нарезано"));
    EXPECT_FALSE(enabled("cutClips"));
    EXPECT_TRUE(enabled("buildPackage"));
    EXPECT_EQ(stateTip(0), QStringLiteral("Нарезан"));
    EXPECT_EQ(stateTip(1), QStringLiteral("Нарезан"));

    // An edit of the second clip through the editor, made on the phrases tab: back on the clips
    // tab that row reads changed.
    panel->onTabChanged(false);
    editor->moveEdge(m_project->clips()[1]->phraseIds.front(), project::Edge::end, 12.5);
    panel->onTabChanged(true);
    EXPECT_EQ(stateTip(0), QStringLiteral("Нарезан"));
    EXPECT_EQ(stateTip(1), QStringLiteral("Изменился после нарезки — нарежется заново"));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Нарезать (1)"));

    // The mode goes straight into the project and is saved; every row is changed.
    const int undoDepth = editor->undoDepth();
    auto* mode = child<QComboBox>("cutMode");
    emit mode->activated(1);
    EXPECT_EQ(m_project->cutMode(), project::CutMode::fast);
    EXPECT_EQ(directSaves, 1);
    EXPECT_EQ(editor->undoDepth(), undoDepth);
    EXPECT_EQ(stateTip(0), QStringLiteral("Изменился после нарезки — нарежется заново"));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Нарезать (2)"));
    EXPECT_TRUE(shown("fastHint"));
}

TEST_F(ClipsFixture, AClipFileRemovedOrAlteredOutsideShowsInItsRowAndTheCount)
{
    const QString first = addClip(1, 2, QStringLiteral("первый"));
    const QString second = addClip(5, 6, QStringLiteral("второй"));
    makePanel();
    QTest::mouseClick(child<QPushButton>("cutClips"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == output::OutputPhase::idle && m_project->cuts().size() == 2; }));
    ASSERT_EQ(text("cutClips"), QStringLiteral("Всё нарезано"));

    // Nothing is clicked: the clips folder tells.
    ASSERT_TRUE(QFile::remove(clipPath(m_project->cuts().find(first)->file)));
    ASSERT_TRUE(waitUntil([&] { return stateTip(0) == QStringLiteral("Не нарезан"); }));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Нарезать (1)"));
    output::testing::writeFile(clipPath(m_project->cuts().find(second)->file), "другие байты");
    ASSERT_TRUE(waitUntil([&] { return stateTip(1) == QStringLiteral("Изменился после нарезки — нарежется заново"); }));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Нарезать (2)"));
}

// A video without any sound is said to be uncuttable before a cut, not after each clip; a video
// with sound (or not probed) shows nothing of it.
TEST_F(ClipsFixture, AVideoWithoutSoundIsSaidBeforeTheCut)
{
    addClip(1, 2, QStringLiteral("a"));
    output::CutSource silent = m_source;
    silent.audioStreams = 0;
    setSource(silent);
    makePanel();
    ASSERT_TRUE(shown("soundlessVideo"));
    EXPECT_EQ(child<QLabel>("soundlessVideo")->text(),
              QStringLiteral("В видео нет звука, а клипу нужна звуковая дорожка — это видео не нарезать. Для клипов "
                             "откройте видео со звуком."));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Нарезать (1)"));
    EXPECT_FALSE(enabled("cutClips"));
    EXPECT_FALSE(shown("outputStatus"));
    // The package build is refused with the same words, said once.
    QTest::mouseClick(child<QPushButton>("buildPackage"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->status().has_value(); }));
    EXPECT_EQ(controller->status(), child<QLabel>("soundlessVideo")->text());
    EXPECT_FALSE(shown("outputStatus"));
    EXPECT_TRUE(shown("soundlessVideo"));

    silent.audioStreams = 1;
    setSource(silent);
    controller->changed();
    EXPECT_FALSE(shown("soundlessVideo"));
    EXPECT_TRUE(enabled("cutClips"));
}

TEST_F(ClipsFixture, ProgressCountsUpAndStopEndsTheRun)
{
    addClip(1, 2, QStringLiteral("a"));
    addClip(5, 6, QStringLiteral("b"));
    addClip(9, 10, QStringLiteral("c"));
    makePanel();
    output::testing::writeFile(m_log + QStringLiteral(".hold"), "");
    QStringList packingTexts;
    QObject::connect(controller.get(), &output::OutputController::changed, clips, [&] {
        if (controller->phase() == output::OutputPhase::packing)
            packingTexts << child<QLabel>("progressText")->text() + (shown("stopCut") ? QStringLiteral(" +stop") : QString());
    });

    QTest::mouseClick(child<QPushButton>("cutClips"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == output::OutputPhase::cutting; }));
    EXPECT_TRUE(shown("cutProgress"));
    EXPECT_EQ(child<QLabel>("progressText")->text(), QStringLiteral("Нарезано 0 из 3"));
    EXPECT_EQ(child<QProgressBar>("progressBar")->maximum(), 3);
    EXPECT_TRUE(shown("stopCut"));
    for (const char* name : {"cutMode", "cutClips", "buildPackage", "handOver"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_TRUE(enabled("showOutput"));

    QTest::mouseClick(child<QPushButton>("stopCut"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == output::OutputPhase::idle; }));
    QFile::remove(m_log + QStringLiteral(".hold"));
    EXPECT_FALSE(shown("cutProgress"));
    EXPECT_LT(m_project->cuts().size(), 3);
    EXPECT_TRUE(enabled("cutClips"));

    // Packing cuts what is missing, then shows only its text and a bar without a value.
    QTest::mouseClick(child<QPushButton>("buildPackage"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->lastPackage().has_value() && controller->phase() == output::OutputPhase::idle; }, 30000))
        << controller->status().value_or(QString()).toStdString();
    EXPECT_FALSE(packingTexts.isEmpty());
    for (const QString& t : packingTexts)
        EXPECT_EQ(t, QStringLiteral("Собираю пакет…"));
    EXPECT_EQ(text("showOutput"), QStringLiteral("Показать пакет"));
}

TEST_F(ClipsFixture, PadsDialogForTheProjectAndForAClip)
{
    const QString key = addClip(5, 6, QStringLiteral("a"));
    addClip(9, 10, QStringLiteral("b"));
    makePanel();

    // The project: a comma reads as a point, an empty side keeps its pad, no undo step.
    QDialog* dialog = openPads([&] { QTest::mouseClick(child<QPushButton>("editProjectPads"), Qt::LeftButton); });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Запасы проекта"));
    auto* before = dialog->findChild<QLineEdit*>(QStringLiteral("padBefore"));
    auto* after = dialog->findChild<QLineEdit*>(QStringLiteral("padAfter"));
    EXPECT_EQ(before->text(), QStringLiteral("0,4"));
    EXPECT_EQ(after->text(), QStringLiteral("0,7"));
    EXPECT_EQ(dialog->focusWidget(), before);
    before->setText(QStringLiteral(" 0,25 "));
    after->clear();
    finish(dialog, "apply");
    EXPECT_EQ(m_project->padBefore(), 0.25);
    EXPECT_EQ(m_project->padAfter(), 0.7);
    EXPECT_EQ(directSaves, 1);
    EXPECT_EQ(editor->undoDepth(), 0);
    EXPECT_EQ(child<QLabel>("projectPads")->text(), QStringLiteral("Запасы проекта: до 0,25 с, после 0,7 с"));
    EXPECT_TRUE(waitUntil([&] { return clips->list()->hasFocus(); }));

    // "Отмена" changes nothing.
    dialog = openPads([&] { clips->editPads(nullptr); });
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>(QStringLiteral("padBefore"))->setText(QStringLiteral("3"));
    finish(dialog, "cancel");
    EXPECT_EQ(m_project->padBefore(), 0.25);

    // A pad past a day no cut can use: ignored like a negative one.
    dialog = openPads([&] { clips->editPads(nullptr); });
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>(QStringLiteral("padAfter"))->setText(QStringLiteral("1e300"));
    finish(dialog, "apply");
    EXPECT_EQ(m_project->padAfter(), 0.7);

    // A clip, by a double click on its pads: empty fields, a negative value ignored, undoable.
    const QRect row = clips->list()->rowRect(0);
    int padsX = row.right();
    while (clips->list()->columnAt(0, padsX) != ClipsListView::Column::pads)
        --padsX;
    dialog = openPads([&] { QTest::mouseDClick(clips->list()->viewport(), Qt::LeftButton, {}, QPoint(padsX, row.center().y())); });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Запасы клипа"));
    before = dialog->findChild<QLineEdit*>(QStringLiteral("padBefore"));
    after = dialog->findChild<QLineEdit*>(QStringLiteral("padAfter"));
    EXPECT_TRUE(before->text().isEmpty());
    EXPECT_TRUE(after->text().isEmpty());
    before->setText(QStringLiteral("1.5"));
    after->setText(QStringLiteral("-1"));
    finish(dialog, "apply");
    EXPECT_EQ(clipRecord(key)->padBefore, 1.5);
    EXPECT_EQ(clipRecord(key)->padAfter, std::nullopt);
    EXPECT_EQ(padsTip(0), QStringLiteral("Свои запасы клипа"));
    EXPECT_EQ(editor->undoDepth(), 1);

    // Emptying both fields removes the clip's own pads.
    dialog = openPads([&] { clips->editPads(&clips->clips()[0]); });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("padBefore"))->text(), QStringLiteral("1,5"));
    dialog->findChild<QLineEdit*>(QStringLiteral("padBefore"))->clear();
    finish(dialog, "apply");
    EXPECT_EQ(clipRecord(key)->padBefore, std::nullopt);
    EXPECT_EQ(padsTip(0), QStringLiteral("Запасы проекта; двойной щелчок — свои"));
}

TEST_F(ClipsFixture, ListKeysAndRedoThroughThePhrasePanel)
{
    addClip(1, 2, QStringLiteral("a"));
    const QString second = addClip(5, 6, QStringLiteral("b"));
    addClip(9, 10, QStringLiteral("c"));
    project::PhraseList phrases = m_project->phrases();
    phrases.push_back(project::makePhrase({99, 20, 21, QStringLiteral("вне клипа")}));
    m_project->setPhrases(phrases);
    makePanel();
    editor->setClipPads(second, 0.1, 0.2);
    // No current clip: ↑ goes to the first; ↓ on the last stays.
    editor->selectOnly(99);
    EXPECT_EQ(clips->currentIndex(), -1);
    // Enter without a current clip opens no edit in the hidden phrase list, which would hold every key.
    EXPECT_FALSE(press(KeyPosition::Enter, Qt::Key_Return));
    EXPECT_FALSE(panel->list()->isEditing());
    EXPECT_TRUE(press(KeyPosition::ArrowUp, Qt::Key_Up));
    EXPECT_EQ(clips->currentIndex(), 0);
    EXPECT_TRUE(press(KeyPosition::ArrowDown, Qt::Key_Down));
    EXPECT_TRUE(press(KeyPosition::ArrowDown, Qt::Key_Down));
    EXPECT_TRUE(press(KeyPosition::ArrowDown, Qt::Key_Down));
    EXPECT_EQ(clips->currentIndex(), 2);

    // Space plays the current clip with its pads, Space again pauses.
    EXPECT_TRUE(press(KeyPosition::ArrowUp, Qt::Key_Up));
    player.ranges.clear();
    EXPECT_TRUE(press(KeyPosition::Space, Qt::Key_Space));
    ASSERT_EQ(player.ranges.size(), 1u);
    EXPECT_DOUBLE_EQ(player.ranges[0].first, 4.9);
    EXPECT_DOUBLE_EQ(player.ranges[0].second, 6.2);
    EXPECT_TRUE(press(KeyPosition::Space, Qt::Key_Space));
    EXPECT_FALSE(player.isPlaying());

    // Delete, then Ctrl+Z brings the clip back with its key and pads; Ctrl+Shift+Z (not the
    // list's row) reaches the phrase panel, which redoes.
    EXPECT_TRUE(press(KeyPosition::Delete, Qt::Key_Delete));
    EXPECT_FALSE(clipRecord(second));
    EXPECT_TRUE(press(KeyPosition::KeyZ, Qt::Key_Z, Qt::ControlModifier));
    ASSERT_TRUE(clipRecord(second));
    EXPECT_EQ(clipRecord(second)->padBefore, 0.1);
    EXPECT_TRUE(press(KeyPosition::KeyZ, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(clipRecord(second));
    EXPECT_TRUE(press(KeyPosition::KeyY, Qt::Key_Y, Qt::ControlModifier));
    EXPECT_EQ(m_project->clips().size(), 2u);

    // Enter shows the clip's phrases on the phrases tab.
    editor->undo();
    editor->selectClip(*clipRecord(second));
    EXPECT_TRUE(press(KeyPosition::Enter, Qt::Key_Return));
    EXPECT_FALSE(panel->clipsTab());
    EXPECT_EQ(editor->selectedIds(), clipRecord(second)->phraseIds);
    EXPECT_TRUE(waitUntil([&] { return panel->list()->hasFocus(); }));
}

// A clip that can never be cut (a reversed marks line) says why in its row, by its phrase, and
// the cut names the phrase instead of giving ffmpeg a length below zero.
TEST_F(ClipsFixture, AClipWithoutAPositiveLengthSaysWhyInItsRow)
{
    addClip(1, 2, QStringLiteral("a"));
    addClip(5, 2, QStringLiteral("обратная фраза"));
    makePanel();
    EXPECT_EQ(child<QLabel>("clipsSummary")->text(), QStringLiteral("Клипов: 2 · 00:00:02"));
    EXPECT_EQ(stateTip(0), QStringLiteral("Не нарезан"));
    EXPECT_EQ(stateTip(1), QStringLiteral("Не нарежется: конец (00:00:02.000) раньше начала (00:00:05.000). "
                                          "Поправьте время фразы."));
    QTest::mouseClick(child<QPushButton>("cutClips"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown("outputStatus"); }));
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == output::OutputPhase::idle; }));
    EXPECT_EQ(child<QLabel>("outputStatus")->text(),
              QStringLiteral("Клип «обратная фраза» не нарезан: конец (00:00:02.000) раньше начала (00:00:05.000). "
                             "Поправьте время фразы."));
    EXPECT_EQ(stateTip(0), QStringLiteral("Нарезан"));
}

// A failed cut says why in Russian; ffmpeg's own lines are the status's tooltip.
TEST_F(ClipsFixture, FfmpegsOwnWordsAreTheStatusDetails)
{
    addClip(1, 2, QStringLiteral("fail-blank"));
    makePanel();
    QTest::mouseClick(child<QPushButton>("cutClips"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown("outputStatus"); }));
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == output::OutputPhase::idle; }));
    auto* status = child<QLabel>("outputStatus");
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("ffmpeg остановился с ошибкой (код 3) — его сообщение в журнале")))
        << status->text().toStdString();
    EXPECT_EQ(status->toolTip(), QStringLiteral("Подробности: первая строка\nConversion failed!"));
}

TEST_F(ClipsFixture, RowMenuAndTheStatusInTheErrorColour)
{
    addClip(1, 2, QStringLiteral("a"));
    const QString second = addClip(5, 6, QStringLiteral("b"));
    makePanel();
    QMenu* menu = nullptr;
    QObject::connect(clips, &ClipsPanel::menuOpened, clips, [&](QMenu* m) { menu = m; });
    const auto choose = [&](int row, const QString& value) {
        menu = nullptr;
        const QRect rect = clips->list()->rowRect(row);
        QTest::mouseClick(clips->list()->viewport(), Qt::RightButton, {}, rect.center());
        if (!waitUntil([&] { return menu && menu->isVisible(); }))
            return QStringList{};
        QStringList labels;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                labels << action->text();
            if (action->data().toString() == value)
                action->trigger();
        }
        menu->hide();
        window->activateWindow(); // the offscreen platform leaves no window active after a popup
        return labels;
    };
    EXPECT_EQ(choose(1, QStringLiteral("listen")),
        (QStringList{QStringLiteral("Послушать клип    Пробел"), QStringLiteral("Показать фразы    Enter"),
            QStringLiteral("Свои запасы…"), QStringLiteral("Снять клип    Delete")}));
    EXPECT_EQ(clips->currentIndex(), 1); // the menu selects its row first
    ASSERT_TRUE(waitUntil([&] { return player.ranges.size() == 1; }));
    EXPECT_DOUBLE_EQ(player.ranges[0].first, 4.6);
    choose(1, QStringLiteral("remove"));
    ASSERT_TRUE(waitUntil([&] { return !clipRecord(second); }));
    EXPECT_TRUE(waitUntil([&] { return clips->list()->hasFocus(); }));
    choose(0, QString()); // dismissed: nothing happens
    EXPECT_EQ(m_project->clips().size(), 1u);

    // Exact mode without an encoder: the cut reports it in the status, in the error colour.
    media::MediaTools tools = m_tools;
    tools.encoders.clear();
    useTools(tools);
    ASSERT_TRUE(enabled("cutClips"));
    QTest::mouseClick(child<QPushButton>("cutClips"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown("outputStatus"); }));
    auto* status = child<QLabel>("outputStatus");
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("В этой сборке ffmpeg нет кодировщика H.264")));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), ui::colors().error);

    // A fast cut of a video MP4 cannot hold goes exactly: said in the status, but not as a failure.
    useTools(m_tools);
    m_source.videoCodec = QStringLiteral("vp8");
    child<QComboBox>("cutMode")->activated(1);
    ASSERT_TRUE(waitUntil([&] { return enabled("cutClips"); }));
    QTest::mouseClick(child<QPushButton>("cutClips"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return status->text().contains(QStringLiteral("нарезаются точно")); }))
        << status->text().toStdString();
    EXPECT_EQ(status->palette().color(QPalette::WindowText), ui::colors().onSurfaceVariant);
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == output::OutputPhase::idle; }));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), ui::colors().onSurfaceVariant);
}

TEST_F(ClipsFixture, CutAndPackByKeyboardFromTheCutPanelsButtons)
{
    addClip(1, 2, QStringLiteral("a"));
    addClip(5, 6, QStringLiteral("b"));
    makePanel();
    EXPECT_EQ(tabCycle().join(' ').toStdString(), "previousClip playClip pauseClip nextClip tabPhrases tabClips "
                                                  "keysHelp editProjectPads cutMode cutClips buildPackage handOver "
                                                  "showOutput clipsList");

    // Shift+Tab from the list reaches the cut button; the list's arrows still work there.
    for (int i = 0; i < 4; ++i)
        sendKey(Qt::Key_Backtab, Qt::ShiftModifier, 0);
    auto* cut = child<QPushButton>("cutClips");
    ASSERT_TRUE(cut->hasFocus());
    editor->selectClip(*m_project->clips()[0]);
    EXPECT_TRUE(press(KeyPosition::ArrowDown, Qt::Key_Down));
    EXPECT_EQ(clips->currentIndex(), 1);
    EXPECT_TRUE(cut->hasFocus());
    EXPECT_TRUE(press(KeyPosition::Delete, Qt::Key_Delete));
    EXPECT_EQ(m_project->clips().size(), 1u);
    EXPECT_TRUE(press(KeyPosition::KeyZ, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(m_project->clips().size(), 2u);

    // Enter cuts; the disabled button leaves the focus on its panel, not on the next control.
    EXPECT_TRUE(press(KeyPosition::Enter, Qt::Key_Return));
    ASSERT_TRUE(waitUntil([&] { return controller->phase() == output::OutputPhase::idle && m_project->cuts().size() == 2; }));
    EXPECT_EQ(text("cutClips"), QStringLiteral("Всё нарезано"));
    EXPECT_EQ(QApplication::focusWidget(), clips->list()) << "the panel's own place for it";

    // Space on the package button builds the package.
    auto* pack = child<QPushButton>("buildPackage");
    pack->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return pack->hasFocus(); }));
    EXPECT_TRUE(press(KeyPosition::Space, Qt::Key_Space));
    ASSERT_TRUE(waitUntil([&] { return controller->lastPackage().has_value() && controller->phase() == output::OutputPhase::idle; }, 30000))
        << controller->status().value_or(QString()).toStdString();
    EXPECT_TRUE(player.ranges.empty()) << "Space pressed the button and played nothing";
    // The button disabled while packing takes the focus back: a second Space packs again
    // rather than pressing the folder button that now reads "Показать пакет".
    EXPECT_EQ(text("showOutput"), QStringLiteral("Показать пакет"));
    EXPECT_EQ(QApplication::focusWidget(), pack) << QApplication::focusWidget()->objectName().toStdString();

    // The cut mode box opens its list on Enter and leaves the arrows to the clips list.
    auto* mode = child<QComboBox>("cutMode");
    mode->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return mode->hasFocus(); }));
    const int index = mode->currentIndex();
    EXPECT_TRUE(press(KeyPosition::ArrowUp, Qt::Key_Up));
    EXPECT_EQ(mode->currentIndex(), index);
    EXPECT_EQ(clips->currentIndex(), 0);
    EXPECT_TRUE(press(KeyPosition::Enter, Qt::Key_Return));
    EXPECT_TRUE(waitUntil([&] { return mode->view()->isVisible(); }));
    mode->hidePopup();
}
