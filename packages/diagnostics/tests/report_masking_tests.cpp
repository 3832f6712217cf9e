#include "diagnostics/report_masking.h"

#include "diag_test_support.h"

#include <gtest/gtest.h>

using namespace vantrel::diagnostics;

namespace {

SensitiveWords garden()
{
    return buildSensitiveWordSet({QStringLiteral("Garden")});
}

struct Hits {
    QStringList places;
    HitSink sink()
    {
        return [this](const QString& place) { places << place; };
    }
};

TEST(ReportMasking, WordSetTakesWordsNotMailHostsOrShortRuns)
{
    const SensitiveWords words = buildSensitiveWordSet(
        {QStringLiteral("  ivan.petrov@gmail.com "), QStringLiteral("example Shop 12345 abc"), QStringLiteral("東京"),
         QStringLiteral("@lead")});
    EXPECT_EQ(words.words, (QSet<QString> {"ivan", "petrov", "shop", "東京", "lead"}));
    EXPECT_EQ(words.cjk, QStringList {"東京"});
}

TEST(ReportMasking, MatchingTable)
{
    const SensitiveWords words = buildSensitiveWordSet({QStringLiteral("garden"), QStringLiteral("서울"), QStringLiteral("gard")});
    const struct {
        const char* word;
        bool hit;
    } cases[] = {{"garden", true}, {"gardens", true}, {"gardener", true}, {"gardenerss", false},
                 {"서울시", true}, {"gar", false}, {"gards", false}};
    for (const auto& c : cases)
        EXPECT_EQ(matchesSensitiveWord(QString::fromUtf8(c.word), words), c.hit) << c.word;

    const struct {
        const char* token;
        bool technical;
    } tokens[] = {{"report_2024.zip", true}, {"C:\\path\\file.txt", true}, {"ab12", true}, {"garden", false},
                  {"12345", false}, {"сад.txt", false}, {"a-b", false}};
    for (const auto& t : tokens)
        EXPECT_EQ(isTechnicalToken(QString::fromUtf8(t.token)), t.technical) << t.token;
}

TEST(ReportMasking, LogLineMaskedByPlace)
{
    const SensitiveWords words = garden();
    const struct {
        const char* line;
        const char* expected; // nullptr: unchanged
        QStringList places;
    } cases[] = {
        {R"({"op":"db.open","data":{"user":"Garden","sql":"garden","stack":"garden"}})",
         R"({"op":"db.open","data":{"user":"TOKEN","sql":"garden","stack":"garden"}})", {"db.open data.user"}},
        {R"({"data":{"name":"x","gardens":"ok"}})", R"({"data":{"name":"x","TOKEN":"ok"}})", {"- data.<key>"}},
        {R"({"op":"a","msg":"garden","data":{"file":"report_garden.zip"}})", nullptr, {}},
        {R"({"op":"a","data":{"list":["gardener"]}})", R"({"op":"a","data":{"list":["TOKEN"]}})", {"a data.list"}},
        {"plain garden text", "plain TOKEN text", {"- -"}},
        {R"({"op":"a","data":{"v":"gar"}})", nullptr, {}},
    };
    for (const auto& c : cases) {
        Hits hits;
        const QString line = QString::fromUtf8(c.line);
        const QString out = maskLogLine(line, words, hits.sink());
        if (!c.expected) {
            EXPECT_EQ(out, line);
        } else {
            QString expected = QString::fromUtf8(c.expected);
            const QString token = maskValueToken(QStringLiteral("Garden"));
            // The token depends on the word that was found; compare with it put in.
            for (const char* w : {"Garden", "gardens", "gardener", "garden"})
                if (line.contains(QString::fromUtf8(w)))
                    expected.replace(QStringLiteral("TOKEN"), maskValueToken(QString::fromUtf8(w)));
            EXPECT_EQ(out, expected) << c.line;
            EXPECT_NE(token, QStringLiteral("Garden"));
        }
        EXPECT_EQ(hits.places, c.places) << c.line;
    }
}

TEST(ReportMasking, NoProviderLeavesLogsAsLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vantrel::diagnostics::testing::writeFile(dir.filePath("a.jsonl"), "{\"op\":\"x\"}\r\nsecond\rthird\n");
    vantrel::diagnostics::testing::writeFile(dir.filePath("b.jsonl"), "");
    vantrel::diagnostics::testing::writeFile(dir.filePath("c.jsonl"), "bad \xff\xfe utf-8\n");
    EXPECT_TRUE(sensitiveWordProviders().isEmpty());
    const MaskedLogs out = maskLogsForReport({dir.filePath("a.jsonl"), dir.filePath("b.jsonl"), dir.filePath("c.jsonl"),
                                              dir.filePath("missing.jsonl")},
                                             collectSensitiveWords());
    ASSERT_EQ(out.texts.size(), 4);
    EXPECT_EQ(out.texts[0], QStringLiteral("{\"op\":\"x\"}\nsecond\nthird\n"));
    EXPECT_EQ(out.texts[1], QString());
    EXPECT_FALSE(out.texts[2]);
    EXPECT_FALSE(out.texts[3]);
    EXPECT_EQ(out.result.lines, 3);
    const LogData json = out.result.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> {"words", "lines", "hits", "by_place", "ms"}));
    EXPECT_EQ(json["words"], 0);
    EXPECT_EQ(json["hits"], 0);
    EXPECT_EQ(json["by_place"], LogData::object());
}

TEST(ReportMasking, UserNameTable)
{
    const struct {
        std::optional<QString> account;
        const char* text;
        const char* expected;
    } cases[] = {
        {QStringLiteral("Ivanov"), "ivanov открыл C:\\Users\\Ivanov\\video.mp4", "<user> открыл C:\\Users\\<user>\\video.mp4"},
        {QStringLiteral("Ivanov"), "Ivanovich и ivanov_1 остаются", "Ivanovich и ivanov_1 остаются"},
        {QStringLiteral("owner"), "owner здесь", "owner здесь"},
        {QStringLiteral("ab"), "ab здесь", "ab здесь"},
        {QStringLiteral(" a.b+c "), "a.b+c и axb+c", "<user> и axb+c"},
        {std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        Internal::setAccountUserNameForTests(c.account.value_or(QString()));
        EXPECT_EQ(maskUserName(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
    }
    Internal::setAccountUserNameForTests(QStringLiteral("nobody-here"));
    const QString mail = maskUserName(QStringLiteral("почта ivan.petrov@mail.ru"));
    EXPECT_FALSE(mail.contains(QStringLiteral("ivan.petrov"))) << mail.toStdString();
    EXPECT_TRUE(mail.endsWith(QStringLiteral("@mail.ru"))) << mail.toStdString();
    Internal::setAccountUserNameForTests(std::nullopt);
}

} // namespace
