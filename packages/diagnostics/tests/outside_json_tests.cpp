#include "diagnostics/masking.h"
#include "diagnostics/outside_json.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel::diagnostics;

namespace {

std::string nested(int depth, char open = '[', char close = ']')
{
    return std::string(size_t(depth), open) + std::string(size_t(depth), close);
}

// A value nested depth levels deep, built without recursion.
LogData nestedValue(int depth)
{
    LogData value = 1;
    for (int i = 0; i < depth; ++i) {
        LogData list = LogData::array();
        list.push_back(std::move(value));
        value = std::move(list);
    }
    return value;
}

// Levels along the first members.
int depthOf(const LogData& value)
{
    int depth = 0;
    const LogData* v = &value;
    while (v->is_structured()) {
        ++depth;
        if (v->empty())
            break;
        v = &*v->begin();
    }
    return depth;
}

} // namespace

TEST(OutsideJson, NestingPastTheLimitIsRefusedWhereItStarts)
{
    const std::string hostile = "{\"x\":" + nested(60000) + ",\"v\":1,\"args\":[]}";
    const struct {
        std::string text;
        size_t excess; // npos: within the limit
    } cases[] = {
        {nested(64), std::string::npos},
        {nested(65), 64},
        {nested(65, '{', '}'), 64},
        {"[{\"a\":" + nested(62) + "}]", std::string::npos},
        {"[{\"a\":" + nested(64) + "}]", 6 + 62},
        {hostile, 5 + 63},
        // Brackets inside strings, escaped quotes among them, do not count.
        {"[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]", std::string::npos},
        {"[\"\\\\\"," + nested(64) + "]", 6 + 63},
        // Closing brackets of broken text never make the depth negative.
        {"]]]]" + nested(65), 4 + 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonNestingExcess(c.text), c.excess) << c.text.substr(0, 80);
        if (c.excess == std::string::npos) {
            EXPECT_FALSE(parseOutsideJsonOrDiscarded(c.text).is_discarded()) << c.text.substr(0, 80);
            continue;
        }
        EXPECT_TRUE(parseOutsideJsonOrDiscarded(c.text).is_discarded()) << c.text.substr(0, 80);
        try {
            parseOutsideJson(c.text);
            ADD_FAILURE() << "parsed: " << c.text.substr(0, 80);
        } catch (const JsonTooDeep& e) {
            EXPECT_EQ(e.byte(), c.excess);
        }
    }
    EXPECT_THROW(parseOutsideJson("{\"a\": }"), LogData::parse_error);
    EXPECT_TRUE(parseOutsideJsonOrDiscarded("{\"a\": }").is_discarded());
    EXPECT_TRUE(parseOutsideJsonOrDiscarded("[1e400]").is_discarded());
    EXPECT_EQ(parseOutsideJson(" {\"a\": [1, \"]\"]} ").dump(), R"({"a":[1,"]"]})");
}

TEST(OutsideJson, DepthOfAValueStopsAtTheLimit)
{
    EXPECT_FALSE(jsonDeeperThan(LogData(5)));
    EXPECT_FALSE(jsonDeeperThan(nestedValue(64)));
    EXPECT_TRUE(jsonDeeperThan(nestedValue(65)));
    EXPECT_FALSE(jsonDeeperThan(LogData::parse(nested(64))));
    EXPECT_TRUE(jsonDeeperThan(LogData::parse("[1, {\"a\": " + nested(64) + "}]")));
    EXPECT_TRUE(jsonDeeperThan(nestedValue(100000))); // a walk of 65 levels, not 100000
}

// Data built in the process can be deeper than any parsed text; the masked copy is not.
TEST(OutsideJson, MaskedDataNestsNoDeeperThanTheLimit)
{
    // Room for every member first: a growing member list copies what it holds, recursively.
    LogData data = LogData::object();
    data.get_ref<LogData::object_t&>().reserve(4);
    data["items"] = nestedValue(100000);
    data["serial"] = nestedValue(100000);
    data["kept"] = nestedValue(10);
    data["code"] = 7;
    const LogData masked = maskData(data);
    EXPECT_EQ(depthOf(masked), kJsonDepthLimit);
    EXPECT_FALSE(jsonDeeperThan(masked));
    EXPECT_EQ(masked.at("serial"), "<list:1>"); // raw values are kept only when they fit
    EXPECT_EQ(masked.at("kept"), nestedValue(10));
    EXPECT_EQ(masked.at("code"), 7);
    const LogData* deepest = &masked.at("items");
    while (deepest->is_array())
        deepest = &deepest->at(0);
    EXPECT_EQ(*deepest, "<list:1>");
    EXPECT_EQ(maskValue(nestedValue(100000), LogKeyKind::text, "items").dump().size(), 2u * kJsonDepthLimit + 10);
}
