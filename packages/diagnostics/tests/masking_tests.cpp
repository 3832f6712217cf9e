#include "diag_test_support.h"

#include "diagnostics/masking.h"
#include "diagnostics/scrub.h"

#include <gtest/gtest.h>

using namespace vantrel::diagnostics;

namespace {

std::string masked(const char* key, const LogData& value)
{
    return maskData(LogData{{key, value}}).at(key).dump();
}

} // namespace

TEST(Masking, ShortHashIsFnv1aOverLowBytes)
{
    EXPECT_EQ(shortHash6("abc"), "47e90b");
    EXPECT_EQ(shortHash6("hello world"), "8b3fa7");
    // A code unit above 0xFF counts with its low byte only.
    EXPECT_EQ(shortHash6(QString(QChar(0x0418))), shortHash6(QString(QChar(0x0018))));
    EXPECT_EQ(shortHash6(""), "1c9dc5");
}

TEST(Masking, PartialAndDigitForms)
{
    const struct {
        const char* in;
        const char* partial;
    } partials[] = {
        {"", ""}, {"a", "*"}, {"abcd", "****"}, {"abcde", "a*e"}, {"abcdefgh", "a*h"},
        {"abcdefghi", "ab*hi"}, {"abcdefghijklmnop", "ab*op"}, {"abcdefghijklmnopq", "abc*opq"},
        {"Иван Петров", "Ив*ов"},
    };
    for (const auto& c : partials)
        EXPECT_EQ(maskPartial(QString::fromUtf8(c.in)), QString::fromUtf8(c.partial)) << c.in;

    const struct {
        const char* in;
        const char* digits;
    } digitCases[] = {
        {"12-34-56", "******"}, {"+7 (912) 345-67-89", "79*6789"}, {"1234567", "12*4567"}, {"abc", ""},
    };
    for (const auto& c : digitCases)
        EXPECT_EQ(maskDigits(c.in), QString::fromUtf8(c.digits)) << c.in;

    const struct {
        const char* in;
        bool phone;
    } phones[] = {
        {"1234567", true}, {"123456", false}, {"+7 (912) 345-67-89", true}, {"12 34 56", false},
        {"1234567890123456", false}, {"123-4567x", false}, {"       ", false},
    };
    for (const auto& c : phones)
        EXPECT_EQ(looksLikePhone(c.in), c.phone) << c.in;
}

TEST(Masking, TokenForm)
{
    const struct {
        const char* in;
        const char* token;
    } cases[] = {
        {"abc", "***[3:47e90b]"},
        {"hello world", "he*ld[11:8b3fa7]"},
        {" abc ", "␣***[5:340a03]␣"},
        {"   ", "␣[3:384657]␣"},
        {"", "<пусто>"},
        {"Иван Петров", "Ив*ов[11:f655ca]"},
        // A text that looks like a telephone number gets the digits form.
        {"+7 912 345 67 89", "79*6789[16:4682ef]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskValueToken(QString::fromUtf8(c.in)), QString::fromUtf8(c.token)) << c.in;
}

TEST(Masking, AlreadyMaskedAndPlainTests)
{
    EXPECT_TRUE(isAlreadyMasked("***[3:47e90b]"));
    EXPECT_TRUE(isAlreadyMasked("path Ив*ов[11:f655ca]"));
    EXPECT_TRUE(isAlreadyMasked("␣***[5:340a03]␣"));
    EXPECT_TRUE(isAlreadyMasked("<s:12:abcdef>"));
    EXPECT_TRUE(isAlreadyMasked("<пусто>"));
    EXPECT_FALSE(isAlreadyMasked("***[3:47e90b] and more"));
    EXPECT_FALSE(isAlreadyMasked("[3:47E90B]"));
    EXPECT_FALSE(isAlreadyMasked("abc"));

    EXPECT_TRUE(isPlainText("C:/data/file_123456.txt"));
    EXPECT_FALSE(isPlainText("file_1234567"));
    EXPECT_FALSE(isPlainText("a@b"));
    EXPECT_FALSE(isPlainText("Папка"));
    EXPECT_TRUE(isPlainKey("video_codec"));
    EXPECT_FALSE(isPlainKey("two words"));
    EXPECT_TRUE(hasNonAsciiLetter("abc Ж"));
    EXPECT_FALSE(hasNonAsciiLetter("abc № 5 — ok"));
}

TEST(Masking, ValuesByKeyKind)
{
    Internal::resetUnknownLogKeys();
    const struct {
        const char* key;
        LogData value;
        LogData expected;
    } cases[] = {
        // personal
        {"name", "abc", "***[3:47e90b]"},
        {"name", 5, 5},
        {"name", 1234567, "12*4567[7:ae7927]"},
        {"name", 2.5, "<num>"},
        {"name", true, true},
        {"name", LogData::array({"x"}), "<list:1>"},
        {"name", LogData{{"a", 1}}, "<map:1>"},
        {"name", "-", "-"},
        {"name", nullptr, nullptr},
        {"name", " abc ", "␣***[5:340a03]␣"},
        {"Name", "abc", "***[3:47e90b]"},
        // phone: the digits form whatever the text looks like
        {"phone", "+7 (912) 345-67-89", "79*6789[18:b9a516]"},
        {"phone", 999999, 999999},
        // text: scrubbed as free text
        {"path", "C:\\Users\\Иван\\Documents\\a.mp4", "C:\\Users\\<user>\\Documents\\a.mp4"},
        // raw: kept whatever it is
        {"serial", "Иван Петров 89123456789", "Иван Петров 89123456789"},
        {"serial", 12345678901, 12345678901},
        // sql: only the quoted literals
        {"filter_clause", "name = 'Smith' and age > 30", "name = 'S*h[5:ad8130]' and age > 30"},
        // service: ASCII scrubbed and kept, non-ASCII letters tokenized, other values kept
        {"mode", "exact", "exact"},
        {"mode", "Иванов", "И*в[6:994568]"},
        {"bytes", 123456789012, 123456789012},
        {"ok", LogData::array({"a", "Иван"}), LogData::array({"a", "****[4:fa0970]"})},
        // no kind
        {"user_label", "abc", "***[3:47e90b]"},
        {"UserLabel", "abc", "***[3:47e90b]"},
        {"user_label", 42, 42},
        {"user_label", 1000000, "10*0000[7:c1039c]"},
        {"user_label", -1000000, "10*0000[8:7b8b13]"},
        {"user_label", 0.5, "<num>"},
        {"user_label", false, false},
        // already masked values are not masked again
        {"name", "***[3:47e90b]", "***[3:47e90b]"},
        {"user_label", "<пусто>", "<пусто>"},
        {"name", "", "<пусто>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(masked(c.key, c.value), c.expected.dump()) << c.key << " = " << c.value.dump();

    const QStringList unknown = unknownLogKeys();
    EXPECT_TRUE(unknown.contains("user_label"));
    EXPECT_FALSE(unknown.contains("UserLabel"));
}

// Values under password, pwd, pass, token and secret keep nothing of their content: every text
// and integer becomes one fixed token, so neither the length nor a hash can be matched or guessed.
TEST(Masking, SecretKeysKeepNoContent)
{
    const LogData secret = "********[0:000000]";
    const struct {
        const char* key;
        LogData value;
        LogData expected;
    } cases[] = {
        {"password", "abc", secret},
        {"password", "correct horse battery", secret},
        {"PWD", "+7 912 345-67-89", secret},
        {"pass", 42, secret},
        {"token", 1000000, secret},
        {"secret", "", secret},
        {"secret", "  x  ", secret},
        {"pass", "-", secret},
        {"secret", true, true},
        {"token", 2.5, "<num>"},
        // A secret that merely ends like a token is masked all the same.
        {"token", "sk-live-42 ***[3:47e90b]", secret},
        {"token", "<пусто>", secret},
        // Its own masked form stays.
        {"token", secret, secret},
    };
    for (const auto& c : cases)
        EXPECT_EQ(masked(c.key, c.value), c.expected.dump()) << c.key << " = " << c.value.dump();

    // Two different secrets of different lengths cannot be told apart.
    EXPECT_EQ(maskValueToken("a", "password"), maskValueToken("a much longer passphrase", "password"));
    EXPECT_TRUE(isAlreadyMasked(secret.get<std::string>().c_str()));
    // The token passes a second masking and the scrubbing of free text unchanged.
    EXPECT_EQ(scrubFreeText(QStringLiteral("secret='********[0:000000]'")), QStringLiteral("secret='********[0:000000]'"));

    // Nested maps classify their keys afresh.
    const LogData nested = maskData(LogData{{"creds", {{"user", "x"}, {"password", "hunter22"}}}});
    EXPECT_EQ(nested.dump(), R"({"creds":{"user":"x","password":"********[0:000000]"}})");
    EXPECT_EQ(maskData(nested).dump(), nested.dump());
}

TEST(Masking, KeysOfNestedMaps)
{
    const LogData out = maskData(LogData{
        {"Ключ", "x"},
        {"ok", {{"ключ", 1}, {"plain_key", 2}, {"two words", 3}}},
    });
    // Top-level keys are never masked; nested keys only when they are not plain.
    EXPECT_EQ(out.dump(), R"({"Ключ":"*[1:0c5087]","ok":{"****[4:5beab9]":1,"plain_key":2,"tw*ds[9:493fcc]":3}})");
    EXPECT_EQ(maskData(LogData()).dump(), "{}");
    EXPECT_EQ(maskData(LogData::object()).dump(), "{}");
}

TEST(Masking, RenderLogValue)
{
    EXPECT_EQ(renderLogValue(nullptr).dump(), "null");
    EXPECT_EQ(renderLogValue("abc").dump(), R"("***[3:47e90b]")");
    EXPECT_EQ(renderLogValue(3).dump(), R"("<num>")");
    EXPECT_EQ(renderLogValue(false).dump(), R"("<bool>")");
    EXPECT_EQ(renderLogValue(LogData::array({1, 2})).dump(), R"("<list:2>")");
    EXPECT_EQ(renderLogValue(LogData::object()).dump(), R"("<map:0>")");
}

TEST(Masking, UnknownKeysStopAt200)
{
    Internal::resetUnknownLogKeys();
    for (int i = 0; i < 250; ++i)
        maskData(LogData{{"unknown_key_" + std::to_string(i), 1}});
    const QStringList keys = unknownLogKeys();
    ASSERT_EQ(keys.size(), 200);
    EXPECT_EQ(keys.first(), "unknown_key_0");
    EXPECT_EQ(keys.last(), "unknown_key_199");
}

TEST(Masking, KeySetsTakeTheFirstKind)
{
    EXPECT_EQ(classifyKey("serial"), LogKeyKind::raw);
    EXPECT_EQ(classifyKey("number"), LogKeyKind::phone);
    EXPECT_EQ(classifyKey("TEXT"), LogKeyKind::personal);
    EXPECT_EQ(classifyKey("saved_condition"), LogKeyKind::sql);
    EXPECT_EQ(classifyKey("stack"), LogKeyKind::text);
    EXPECT_EQ(classifyKey("winget_dirs"), LogKeyKind::service);
    EXPECT_EQ(classifyKey("no_such_key_here"), std::nullopt);
}
