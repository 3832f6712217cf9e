/*
 * Checks that OutputController hands back the very same shared CutStates while nothing it depends
 * on has moved, and a fresh one once something has. The fixture gives two clips a file and a cut
 * record each, so both start as done. A table then pairs every change with a step that undoes it
 * and the states expected in between. Changes made in memory are asked about at once, while those
 * made on disk first wait for the controller's signal.
 */
#include "output/output_controller.h"
#include "output_fixture.h"
#include "project/editor_controller.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace vantrel::output {
namespace {

using vantrel::testing::waitUntil;
using States = std::vector<CutState>;

class CutStatesTest : public ::testing::Test, public testing::ProjectFixture
{
protected:
    // Both clips need a file and a matching record, else the first states would not be done. The
    // source is read through a callback, so a case can change m_source in place without building a
    // new controller.
    void SetUp() override
    {
        m_first = addClip(1, 3, "первый");
        m_second = addClip(10, 12, "второй");
        m_editor = std::make_unique<project::EditorController>(*m_project, [] {});
        m_controller = std::make_unique<OutputController>(OutputEditor::of(*m_editor), [] {},
                                                          [this] { return m_source; }, m_projectFolder);
        // Both clips cut, as a run leaves them.
        QDir().mkpath(m_controller->clipsFolder());
        for (const project::Clip& clip : m_editor->clips()) {
            const PlannedCut plan = m_controller->planCut(clip);
            testing::writeFile(clipPath(plan.fileName), "clip");
            m_project->cuts().set(plan.clipKey, m_controller->makeCutRecord(plan, m_encoder, 4));
        }
    }

    // The path comes from the cut record, not from the disk, so it still resolves after the file
    // is deleted. A record for the key must exist, as the result of find is dereferenced.
    QString fileOf(const QString& key) const { return clipPath(m_project->cuts().find(key)->file); }

    QString m_first, m_second;
    QString m_encoder = QStringLiteral("libx264");
    // Declared before the controller so that it is destroyed after it: the controller is built
    // over this editor.
    std::unique_ptr<project::EditorController> m_editor;
    std::unique_ptr<OutputController> m_controller;
};

// Asked again without a change, the same states come back; each input, changed, gives them
// anew (worked out once), and changed back gives the first states again.
TEST_F(CutStatesTest, WorkedOutAgainOnlyWhenSomethingTheyDependOnChanged)
{
    std::shared_ptr<const CutStates> shown = m_controller->cutStates(m_encoder);
    ASSERT_EQ(shown->states, (States {CutState::done, CutState::done}));
    EXPECT_EQ(shown->toCut, 0);
    EXPECT_EQ(shown->clips.size(), 2u);
    m_editor->selectOnly(1);
    m_controller->stop();
    // Comparing two shared_ptr compares addresses, so this demands the same object, not merely
    // equal states.
    EXPECT_EQ(m_controller->cutStates(m_encoder), shown) << "a selection or a notification is no input";

    // A copy, not a pointer into the store, because one case overwrites this record and later puts
    // it back.
    const project::CutRecord secondRecord = *m_project->cuts().find(m_second);
    struct Case {
        const char* what;
        std::function<void()> change;
        States expected;
        std::function<void()> back;
        // True where only a clip file on disk changes, so the test has to wait for the signal
        // before asking again.
        bool throughTheFolder = false;
    };
    const Case cases[] = {
        {"cut mode", [&] { m_project->setCutMode(project::CutMode::fast); }, {CutState::changed, CutState::changed},
         [&] { m_project->setCutMode(project::CutMode::exact); }},
        {"project pad", [&] { m_project->setPadAfter(1.5); }, {CutState::changed, CutState::changed},
         [&] { m_project->setPadAfter(project::kDefaultPadAfter); }},
        {"audio track", [&] { m_source.audioOrdinal = 2; }, {CutState::changed, CutState::changed},
         [&] { m_source.audioOrdinal = 1; }},
        {"encoder", [&] { m_encoder = QStringLiteral("h264_nvenc"); }, {CutState::changed, CutState::changed},
         [&] { m_encoder = QStringLiteral("libx264"); }},
        {"a clip edited", [&] { m_editor->setText(1, QStringLiteral("другой")); }, {CutState::changed, CutState::done},
         [&] { m_editor->undo(); }},
        {"a cut record", [&] {
             project::CutRecord other = secondRecord;
             other.title = QStringLiteral("прежний");
             m_project->cuts().set(m_second, other);
         },
         {CutState::done, CutState::changed}, [&] { m_project->cuts().set(m_second, secondRecord); }},
        {"a clip file removed", [&] { QFile::remove(fileOf(m_first)); }, {CutState::notCut, CutState::done},
         [&] { testing::writeFile(fileOf(m_first), "clip"); }, true},
        {"a clip file altered", [&] { testing::writeFile(fileOf(m_second), "longer clip"); },
         {CutState::done, CutState::changed}, [&] { testing::writeFile(fileOf(m_second), "clip"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made before the change, so a signal sent during it is counted too.
        QSignalSpy told(m_controller.get(), &OutputController::changed);
        c.change();
        if (c.throughTheFolder) { // nobody else tells
            ASSERT_TRUE(waitUntil([&] { return told.count() > 0; }));
        }
        const std::shared_ptr<const CutStates> changed = m_controller->cutStates(m_encoder);
        // The old object is still held by shown, so a new one cannot land on its address and pass
        // for it.
        EXPECT_NE(changed, shown);
        EXPECT_EQ(changed->states, c.expected);
        // Both notCut and changed count as work to do: {changed, done} gives 1, {changed, changed}
        // gives 2.
        EXPECT_EQ(changed->toCut, int(std::count(c.expected.begin(), c.expected.end(), CutState::notCut)
                                      + std::count(c.expected.begin(), c.expected.end(), CutState::changed)));
        EXPECT_EQ(m_controller->cutStates(m_encoder), changed);

        // Drops the signals of the change, so the wait below counts from the step back.
        told.clear();
        c.back();
        if (c.throughTheFolder) {
            ASSERT_TRUE(waitUntil([&] { return told.count() > 0; }));
        }
        // Kept for the next case, which must compare with the latest object and not with the one
        // from before the loop.
        shown = m_controller->cutStates(m_encoder);
        EXPECT_EQ(shown->states, (States {CutState::done, CutState::done}));
    }
}

} // namespace
} // namespace vantrel::output
