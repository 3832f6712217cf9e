#include "diagnostics/firebird_dirs.h"

#include <gtest/gtest.h>

using namespace vantrel::diagnostics::Internal;

// The executable's folder comes with "/" from Qt, the environment's with "\"; the letter case
// of a folder is whatever the one who set it typed.
TEST(FirebirdLogPathKey, BothSeparatorsAndAnyLetterCaseNameTheSameFile)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"C:\\app/firebird.log", "C:/app/firebird.log", true},
        {"C:\\app\\firebird.log", "C:/app/firebird.log", true},
        {"C:\\app\\\\firebird.log", "C:\\app\\firebird.log", true},
        {"\\\\server\\share/firebird.log", "//server/share/firebird.log", true},
        {"\\\\server\\share\\firebird.log", "\\server\\share\\firebird.log", false}, // a network path stays one
        {"C:\\app\\fb\\firebird.log", "C:\\app\\firebird.log", false},
        // Windows paths ignore letter case, in every alphabet.
        {"C:\\Program Files\\Firebird\\Firebird_5_0\\firebird.log",
         "c:\\program files\\firebird\\FIREBIRD_5_0/firebird.log", true},
        {"C:\\Users\\Вася\\Documents\\firebird.log", "C:\\users\\ВАСЯ\\documents\\Firebird.LOG", true},
        {"C:\\Program Files\\Firebird\\Firebird_5_0\\firebird.log",
         "C:\\Program Files\\Firebird\\Firebird_4_0\\firebird.log", false},
        {"C:\\Users\\Вася\\firebird.log", "C:\\Users\\Ваня\\firebird.log", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firebirdLogPathKey(c.a) == firebirdLogPathKey(c.b), c.same) << c.a << " | " << c.b;
}
