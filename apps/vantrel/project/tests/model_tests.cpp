#include "project/clip.h"
#include "project/project.h"

#include <gtest/gtest.h>

using namespace vantrel::project;

TEST(ModelTest, Placeholder) { SUCCEED(); }
