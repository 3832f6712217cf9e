#include "foundation/current_open_project.h"

#include <gtest/gtest.h>

namespace vantrel::foundation {
namespace {

struct NoSave : OpenProject {
    QFuture<void> saveNow() override { return QFuture<void>(); }
};

TEST(CurrentOpenProject, ClearsOnlyTheProjectItHolds)
{
    auto first = std::make_shared<NoSave>();
    auto second = std::make_shared<NoSave>();
    setCurrentOpenProject(first);
    setCurrentOpenProject(second);
    // A screen disposed after the next one has published its project.
    clearCurrentOpenProject(first.get());
    EXPECT_EQ(currentOpenProject(), second);
    clearCurrentOpenProject(second.get());
    EXPECT_EQ(currentOpenProject(), nullptr);
}

} // namespace
} // namespace vantrel::foundation
