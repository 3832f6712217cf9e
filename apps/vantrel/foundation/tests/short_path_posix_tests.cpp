#include "foundation/short_path.h"

#include <gtest/gtest.h>

using vantrel::foundation::shortPathNameUtf8;

// Linux has no short names, so a non-Latin root fails the Latin check as on a volume without them.
TEST(ShortPathPosix, AnswersNoneWithoutError)
{
    for (const char* path : {"/tmp", "/tmp/Проекты", "/does/not/exist"}) {
        const auto result = shortPathNameUtf8(path);
        EXPECT_FALSE(result.path) << path;
        EXPECT_TRUE(result.error.empty()) << path;
    }
}
