#include "diagnostics/scrub.h"

#include <gtest/gtest.h>

using namespace vantrel::diagnostics;

namespace {

struct Case {
    const char* in;
    const char* out;
};

void expectScrubbed(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c)
        EXPECT_EQ(scrubFreeText(QString::fromUtf8(c->in)).toStdString(), c->out) << c->in;
}

} // namespace

TEST(Scrub, EmailGuillemetsAndDatabaseKeyValues)
{
    const Case cases[] = {
        {"", ""},
        {"Проект сохранён", "Проект сохранён"},
        {"Письмо от ivan.pet@example.com дошло", "Письмо от i*t@example.com дошло"},
        {"Клиент «Иван Петров» открыт", "Клиент «Ив*ов[11:f655ca]» открыт"},
        // The value of a database key is masked even in plain ASCII; the column name stays.
        {"violation. Problematic key value is (\"NAME\" = 'Smith')", "violation. Problematic key value is (\"NAME\" = 'S*h[5:ad8130]')"},
        {"(\"NAME\" = 'Smith')", "(\"NAME\" = 'Smith')"},
        // Only to the end of the line.
        {"Problematic key value is (\"A\" = 'x')\nnext = 'y'", "Problematic key value is (\"A\" = '*[1:0c5087]')\nnext = 'y'"},
    };
    expectScrubbed(std::begin(cases), std::end(cases));
}

TEST(Scrub, UserFolders)
{
    const Case cases[] = {
        {"C:\\Users\\Ivan\\Documents\\report.txt", "C:\\Users\\<user>\\Documents\\report.txt"},
        {"d:/users/ivan/x.mp4", "d:/users/<user>/x.mp4"},
        {"C:\\\\Users\\\\Ivan\\\\x", "C:\\\\Users\\\\<user>\\\\x"},
        {"\\\\fileserver\\Users\\ivan\\docs", "\\\\fileserver\\Users\\<user>\\docs"},
        {"/home/ivan/video.mp4", "/home/<user>/video.mp4"},
        {"/HOME/ivan/video.mp4", "/HOME/<user>/video.mp4"},
        {"/Users/ivan/Movies", "/Users/<user>/Movies"},
        {"C:\\Users\\Иван\\Видео\\Иван", "C:\\Users\\<user>\\Видео\\Иван"},
        {"\"C:\\Users\\Ivan Petrov\\a.mp4\"", "\"C:\\Users\\<user>\\a.mp4\""},
        {"D:\\Video\\Users.txt", "D:\\Video\\Users.txt"},
    };
    expectScrubbed(std::begin(cases), std::end(cases));
}

TEST(Scrub, QuotedTexts)
{
    const Case cases[] = {
        {"open \"video\"", "open \"video\""},
        {"open \"Иван\"", "open \"****[4:fa0970]\""},
        {"user \"a@b\"", "user \"***[3:930f92]\""},
        {"code \"1234567\"", "code \"12*4567[7:ae7927]\""},
        // The e-mail pass runs first; its result is not plain text, so the quotes mask it.
        {"to \"ivan@example.com\"", "to \"***om[16:082688]\""},
        {"name 'Иван'", "name '****[4:fa0970]'"},
        {"mode 'exact'", "mode 'exact'"},
        {"name 'И*н[4:fa0970]'", "name 'И*н[4:fa0970]'"},
    };
    expectScrubbed(std::begin(cases), std::end(cases));
}

TEST(Scrub, AccountCodesIdentifiersAndPhones)
{
    const Case cases[] = {
        {"счёт DE44500105175407324931 закрыт", "счёт DE*4931 закрыт"},
        {"hash AB12C3D4E5F60718293A4B5C6D7E8F90", "hash AB12C3D4E5F60718293A4B5C6D7E8F90"},
        {"id 123e4567-e89b-12d3-a456-426614174000", "id 123e4567-e89b-12d3-a456-426614174000"},
        {"md5 d41d8cd98f00b204e9800998ecf8427e", "md5 d41d8cd98f00b204e9800998ecf8427e"},
        {"n 12345678901234567890123456789012", "n 12345678901234567890123456789012"},
        {"n 1234567890123456789012345678901", "n 12*8901"},
        {"n 12345678901234567890123456789012345", "n 12345678901234567890123456789012345"},
        {"звонок 912345678", "звонок 912345678"},
        {"звонок +912345678", "звонок 91*5678"},
        {"звонок 8 912 345 67 89.", "звонок 89*6789."},
        {"тел. +7 (912) 345-67-89", "тел. 79*6789"},
        {"ошибка 404, код 123456", "ошибка 404, код 123456"},
    };
    expectScrubbed(std::begin(cases), std::end(cases));
}

TEST(Scrub, IdLikeAndSqlLiterals)
{
    EXPECT_EQ(maskIdLike("ABCDEF"), "******");
    EXPECT_EQ(maskIdLike("ABCDEFG"), "AB*DEFG");

    const Case cases[] = {
        {"name = 'O''Brien'", "name = 'O*n[7:5d2bd5]'"},
        {"x = '?'", "x = '?'"},
        {"d >= '2024-01-01'", "d >= '20*0101[10:3404c9]'"},
        {"a = '' and b = '-' and c = ''''", "a = '' and b = '-' and c = ''''"},
        {"name = 'abc", "name = '***[3:47e90b]'"},
        // The rest of the text is scrubbed as well.
        {"where mail = 'x' -- ivan.pet@example.com", "where mail = '*[1:0c5087]' -- i*t@example.com"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskSqlLiterals(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}
