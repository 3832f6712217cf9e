#include "project/clip.h"
#include "project/project_file_error.h"
#include "project/project_json.h"
#include "project/project_paths.h"
#include "project/tests/project_json_tree.h"
#include "temp_folder.h"

#include "diagnostics/outside_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

using namespace vantrel::project;
using vantrel::project::testing::projectToJson;
using Json = nlohmann::ordered_json;

namespace {

const char* const kKeyA = "9a1c7e52-0d3b-4f6a-8e21-5b7c9d0e1f23";
const char* const kKeyB = "3f2b1c4d-5e6f-4a7b-9c8d-0e1f2a3b4c5d";

Project fullProject()
{
    VideoRef video {QStringLiteral("/видео/Лекция 1.mp4"), 1234567890123LL, LocalDateTime(2026, 2, 28, 9, 0, 0),
                    QStringLiteral("0123456789abcdef")};
    TextSource track {TextSourceKind::subtitleTrack, 2,   QStringLiteral("/видео/Лекция 1.ru.srt"), -1.5,
                      QStringLiteral("m"),           0.5, 12.0};
    TextSource speech {TextSourceKind::speech, std::nullopt, std::nullopt, 0, QStringLiteral("gigaam-v2-ru"), 0.4, 10.0};
    PhraseList phrases {
        makePhrase({1, 0.0, 1.5, QStringLiteral("Привет, \"мир\"\\"), std::nullopt}),
        makePhrase({2, 1.5, 3.25, QStringLiteral("Вторая\tфраза\n"), QStringLiteral("вторая фраза")}),
    };
    ClipRecordList clips {
        makeClipRecord({QString::fromLatin1(kKeyB), {2, 1}, 0.1, std::nullopt}),
        makeClipRecord({QString::fromLatin1(kKeyA), {}, std::nullopt, 0.9}),
    };
    CutMap cuts;
    cuts.set(QString::fromLatin1(kKeyA), CutRecord {QStringLiteral("Лекция 1_00-00-01_9a1c7e.mp4"), 1.1, 3.35,
                                                    CutMode::fast, QStringLiteral("copy"), 2, QStringLiteral("Вторая"), 2048,
                                                    LocalDateTime(2026, 3, 2, 10, 11, 12, 345000)});
    cuts.set(QString::fromLatin1(kKeyB), CutRecord {QStringLiteral("b.mp4"), 0.0, 12.0, CutMode::exact,
                                                    QStringLiteral("libx264"), 1, QString(), 7,
                                                    LocalDateTime(2026, 3, 2, 10, 11, 13, 7)});
    return Project(video, AudioRef {2, 3},
                   {.textSource = track,
                    .phrasesFrom = speech,
                    .factTitle = QStringLiteral("Факт «Весна»"),
                    .factPrefix = QStringLiteral("Урок 1: "),
                    .padBefore = 0.25,
                    .padAfter = 12.0,
                    .cutMode = CutMode::fast,
                    .phrases = phrases,
                    .clips = clips,
                    .cuts = cuts,
                    .created = LocalDateTime(2026, 3, 1, 14, 5, 9, 120457)});
}

const char* const kGolden = R"({
 "format": "vesk-vantrel-project",
 "version": 1,
 "created": "2026-03-01T14:05:09.120457",
 "video": {
  "path": "/видео/Лекция 1.mp4",
  "size": 1234567890123,
  "modified": "2026-02-28T09:00:00.000",
  "print": "0123456789abcdef"
 },
 "audio": {
  "ordinal": 2,
  "stream_index": 3
 },
 "text_source": {
  "kind": "subtitleTrack",
  "ordinal": 2,
  "path": "/видео/Лекция 1.ru.srt",
  "offset": -1.5,
  "model": "m",
  "pause": 0.5,
  "max_len": 12.0
 },
 "phrases_from": {
  "kind": "speech",
  "model": "gigaam-v2-ru",
  "pause": 0.4,
  "max_len": 10.0
 },
 "fact": {
  "title": "Факт «Весна»",
  "prefix": "Урок 1: "
 },
 "cut": {
  "pad_before": 0.25,
  "pad_after": 12.0,
  "mode": "fast"
 },
 "phrases": [
  {
   "id": 1,
   "start": 0.0,
   "end": 1.5,
   "text": "Привет, \"мир\"\\"
  },
  {
   "id": 2,
   "start": 1.5,
   "end": 3.25,
   "text": "Вторая\tфраза\n",
   "original_text": "вторая фраза"
  }
 ],
 "clips": [
  {
   "key": "3f2b1c4d-5e6f-4a7b-9c8d-0e1f2a3b4c5d",
   "phrases": [
    2,
    1
   ],
   "pad_before": 0.1
  },
  {
   "key": "9a1c7e52-0d3b-4f6a-8e21-5b7c9d0e1f23",
   "phrases": [],
   "pad_after": 0.9
  }
 ],
 "cuts": {
  "9a1c7e52-0d3b-4f6a-8e21-5b7c9d0e1f23": {
   "file": "Лекция 1_00-00-01_9a1c7e.mp4",
   "from": 1.1,
   "to": 3.35,
   "mode": "fast",
   "encoder": "copy",
   "audio_ordinal": 2,
   "title": "Вторая",
   "size": 2048,
   "at": "2026-03-02T10:11:12.345"
  },
  "3f2b1c4d-5e6f-4a7b-9c8d-0e1f2a3b4c5d": {
   "file": "b.mp4",
   "from": 0.0,
   "to": 12.0,
   "mode": "exact",
   "encoder": "libx264",
   "audio_ordinal": 1,
   "title": "",
   "size": 7,
   "at": "2026-03-02T10:11:13.000007"
  }
 }
})";

Project decode(const std::string& text)
{
    return decodeProjectText(text, QStringLiteral("film.vantrel"));
}

// The message a broken text fails with, or "" when it opens.
std::string failureOf(const std::string& text)
{
    try {
        decode(text);
        return {};
    } catch (const ProjectFileError& e) {
        return e.message().toStdString();
    }
}

const char* const kVideo = R"("video": {"path": "/v/a.mp4", "size": 10, "modified": "2026-01-01T00:00:00.000", "print": "p"})";

std::string withMembers(const std::string& members)
{
    return std::string(R"({"format": "vesk-vantrel-project", "version": 1, )") + kVideo
           + (members.empty() ? "" : ", " + members) + "}";
}

// The text up to the first occurrence of the mark, as a write cut short there leaves it.
std::string cutBefore(const std::string& text, const std::string& mark)
{
    return text.substr(0, text.find(mark));
}

} // namespace

TEST(ProjectFile, GoldenFileByteForByte)
{
    const Project project = fullProject();
    EXPECT_EQ(encodeProjectText(project), kGolden);
    EXPECT_EQ(projectToJson(project).dump(1), kGolden);
    EXPECT_EQ(decode(kGolden), project);
}

TEST(ProjectFile, OptionalMembersAreLeftOut)
{
    VideoRef video {QStringLiteral("/v/a.mp4"), 0, {}, QStringLiteral("p")};
    const Project project(video, std::nullopt, {.created = LocalDateTime(2026, 1, 1, 0, 0, 0)});
    const std::string text = encodeProjectText(project);
    EXPECT_EQ(text, R"({
 "format": "vesk-vantrel-project",
 "version": 1,
 "created": "2026-01-01T00:00:00.000",
 "video": {
  "path": "/v/a.mp4",
  "size": 0,
  "modified": "1970-01-01T00:00:00.000",
  "print": "p"
 },
 "text_source": {
  "kind": "none"
 },
 "fact": {
  "title": "",
  "prefix": ""
 },
 "cut": {
  "pad_before": 0.4,
  "pad_after": 0.7,
  "mode": "exact"
 },
 "phrases": [],
 "clips": []
})");
    EXPECT_EQ(decode(text), project);
}

namespace {

QString randomText(std::mt19937_64& rng)
{
    static const char32_t alphabet[] = {U'a', U'Z', U'0', U' ', U'"', U'\\', U'/', U'\n', U'\t', U'\0', U'\x01', U'\x1f',
                                        U'\x7f', U'ж', U'Ё', U'«', U'—', U'…', U'€', U'😀', U'\u2028', U'\ufeff'};
    const int n = int(rng() % 12);
    std::u32string s(rng() % 4 == 0 ? rng() % 3 : 0, U'\ufeff'); // leading marks, one or two
    for (int i = 0; i < n; ++i)
        s += alphabet[rng() % std::size(alphabet)];
    return QString::fromStdU32String(s);
}

double randomTime(std::mt19937_64& rng)
{
    static const double edges[] = {-0.0, 0.0, 1e300, -1e300, 5e-324, std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::min(), 1e15, 1e16, 1e-4, 1e-5};
    switch (rng() % 6) {
    case 0: return double(rng() % 10000000) / 1000.0;   // whole milliseconds
    case 1: return double(rng() % 1000);                // whole seconds: 12.0
    case 2: return std::ldexp(double(rng() % (1ULL << 52)), -int(rng() % 80)); // unrounded times
    case 3: return edges[rng() % std::size(edges)];
    case 4: {
        double any; // any finite double, from its bits
        do
            any = std::bit_cast<double>(std::uint64_t(rng()));
        while (!std::isfinite(any));
        return any;
    }
    default: return -double(rng() % 100000) / 1000.0;
    }
}

std::optional<double> maybeTime(std::mt19937_64& rng)
{
    return rng() % 2 ? std::optional<double>(randomTime(rng)) : std::nullopt;
}

LocalDateTime randomDate(std::mt19937_64& rng)
{
    const qint64 micros = rng() % 2 ? qint64(rng() % 86400000) * 1000 : qint64(rng() % (86400LL * 1000000));
    return LocalDateTime(QDate(1990, 1, 1).addDays(qint64(rng() % 40000)), micros);
}

std::optional<TextSource> randomSource(std::mt19937_64& rng)
{
    TextSource s;
    s.kind = TextSourceKind(rng() % 5);
    if (rng() % 2)
        s.ordinal = int(rng() % 20);
    if (rng() % 2)
        s.path = randomText(rng);
    s.offset = rng() % 2 ? randomTime(rng) : 0.0;
    if (rng() % 2)
        s.model = randomText(rng);
    s.pause = maybeTime(rng);
    s.maxLen = maybeTime(rng);
    return s;
}

Project randomProject(std::mt19937_64& rng)
{
    VideoRef video {randomText(rng), qint64(rng() >> 1), randomDate(rng), randomText(rng)};
    std::optional<AudioRef> audio;
    if (rng() % 2)
        audio = AudioRef {int(rng() % 9) + 1, int(rng() % 9)};
    ProjectFields f;
    f.textSource = *randomSource(rng);
    if (rng() % 2)
        f.phrasesFrom = randomSource(rng);
    f.factTitle = randomText(rng);
    f.factPrefix = randomText(rng);
    f.padBefore = randomTime(rng);
    f.padAfter = randomTime(rng);
    f.cutMode = CutMode(rng() % 2);
    const int phrases = int(rng() % 30);
    for (int i = 0; i < phrases; ++i) {
        std::optional<QString> original;
        if (rng() % 3 == 0)
            original = randomText(rng);
        f.phrases.push_back(makePhrase({PhraseId(rng()), randomTime(rng), randomTime(rng), randomText(rng), original}));
    }
    const int clips = int(rng() % 8);
    for (int i = 0; i < clips; ++i) {
        std::vector<PhraseId> ids;
        for (int k = int(rng() % 5); k > 0; --k)
            ids.push_back(PhraseId(rng() % 40) - 5);
        f.clips.push_back(makeClipRecord({newClipKey(), ids, maybeTime(rng), maybeTime(rng)}));
    }
    for (int i = int(rng() % 4); i > 0; --i)
        f.cuts.set(randomText(rng), CutRecord {randomText(rng), randomTime(rng), randomTime(rng), CutMode(rng() % 2),
                                               randomText(rng), int(rng() % 5), randomText(rng), qint64(rng() >> 2),
                                               randomDate(rng)});
    f.created = randomDate(rng);
    return Project(video, audio, std::move(f));
}

} // namespace

// The text reads back to the same project and the same bytes, and holds the same JSON as the
// tree of the members (numbers compared as values: nlohmann's own digits are not always the
// shortest).
TEST(ProjectFile, RandomProjectsRoundTrip)
{
    for (const std::uint64_t seed : {20260301ULL, 16ULL, 4102ULL, 99991ULL}) {
        std::mt19937_64 rng(seed);
        for (int i = 0; i < 150; ++i) {
            const Project project = randomProject(rng);
            const std::string text = encodeProjectText(project);
            ASSERT_EQ(Json::parse(text), projectToJson(project)) << "seed " << seed << " project " << i;
            const Project back = decode(text);
            ASSERT_EQ(encodeProjectText(back), text) << "seed " << seed << " project " << i;
            ASSERT_EQ(back, project) << "seed " << seed << " project " << i;
        }
    }
}

namespace {

std::string written(double value)
{
    std::string out;
    Internal::appendJsonNumber(out, value);
    return out;
}

// Significant digits of a number text such as "-0.00123", "4869.902687244145" or "1.5e+300".
int significantDigits(const std::string& text)
{
    std::string digits;
    for (const char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9')
            digits += c;
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 1;
    digits.erase(0, first);
    if (text.find('e') == std::string::npos && text.find('.') != std::string::npos) {
        // Trailing zeros after the point say nothing; those of a whole number ("1000.0") do not count either.
        while (digits.size() > 1 && digits.back() == '0')
            digits.pop_back();
    }
    return int(digits.size());
}

} // namespace

TEST(ProjectFile, NumbersInTheirShortestForm)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {12.0, "12.0"}, {0.25, "0.25"}, {-1.5, "-1.5"}, {0.0001, "0.0001"},
        {0.00012, "0.00012"}, {1e-5, "1e-05"}, {1.5e-7, "1.5e-07"}, {1e15, "1e+15"}, {999999999999999.0, "999999999999999.0"},
        {123456789012345.6, "123456789012345.6"}, {1e16, "1e+16"}, {1.2345678901234568e17, "1.2345678901234568e+17"},
        {1e300, "1e+300"}, {5e-324, "5e-324"}, {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {4869.902687244145, "4869.902687244145"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.value), c.text) << c.text;

    // Every text reads back to its double, and one significant digit less never does.
    std::mt19937_64 rng(6);
    for (int i = 0; i < 100000; ++i) {
        const double value = i % 2 ? std::ldexp(double(rng() % (1ULL << 52)), -int(rng() % 80))
                                   : std::bit_cast<double>(std::uint64_t(rng()));
        if (!std::isfinite(value))
            continue;
        const std::string text = written(value);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        const int digits = significantDigits(text);
        if (digits > 1) {
            char shorter[64];
            std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, value);
            ASSERT_NE(std::strtod(shorter, nullptr), value) << text << " could be " << shorter;
        }
    }
}

TEST(ProjectFile, BrokenInputMessages)
{
    const std::string damaged = "Файл проекта повреждён: ";
    struct Case {
        std::string text;
        std::string message; // exact, or a prefix when it ends in "…"
    } cases[] = {
        {"{\"format\": \"vesk-vantrel-project\",\n \"video\": }",
         "Файл проекта не читается как JSON: синтаксическая ошибка (строка 2, позиция 11). Рядом может лежать прошлая "
         "версия — film.vantrel.bak."},
        {"", "Файл проекта не читается как JSON: текст обрывается (строка 1, позиция 1). Рядом может лежать прошлая "
             "версия — film.vantrel.bak."},
        {"[1, 2]", "Это не файл проекта Вантрела."},
        {"{\"format\": \"vesk-other\"}", "Это не файл проекта Вантрела."},
        {"{\"version\": 1}", "Это не файл проекта Вантрела."},
        {withMembers("\"version\": 2"),
         "Проект сохранён более новой версией Вантрела (формат 2, эта понимает до 1). Обновите программу."},
        {withMembers("\"version\": 1.5"),
         "Проект сохранён более новой версией Вантрела (формат 1.5, эта понимает до 1). Обновите программу."},
        {withMembers("\"version\": \"1\""), damaged + "в «version» ожидается число, а не текст."},
        {R"({"format": "vesk-vantrel-project"})", damaged + "нет обязательного поля «video»."},
        {R"({"format": "vesk-vantrel-project", "video": {"path": "/a", "size": "10", "modified": "2026-01-01", "print": "p"}})",
         damaged + "в «video.size» ожидается целое число, а не текст."},
        {withMembers(R"("phrases": [{"id": 1, "start": 0, "end": null, "text": "a"}])"),
         damaged + "в «phrases[0].end» ожидается число, а не null."},
        {withMembers(R"("phrases": [{"id": 1, "start": 0, "end": 1, "text": "a"}, 5])"),
         damaged + "в «phrases[1]» ожидается объект, а не число."},
        {withMembers(R"("clips": [{"key": "k", "phrases": [1, "2"]}])"),
         damaged + "в «clips[0].phrases[1]» ожидается целое число, а не текст."},
        {withMembers(R"("audio": {"ordinal": 1})"), damaged + "нет обязательного поля «audio.stream_index»."},
        {withMembers(R"("audio": {"ordinal": 1e30, "stream_index": 0})"),
         damaged + "число в «audio.ordinal» вне допустимого диапазона."},
        {withMembers(R"("cut": {"mode": 1})"), damaged + "в «cut.mode» ожидается текст, а не число."},
        {withMembers(R"("phrases": [{"id": 1, "start": 1e400, "end": 2, "text": "a"}])"),
         "Файл проекта не читается как JSON: число вне допустимого диапазона. Рядом может лежать прошлая версия — "
         "film.vantrel.bak."},
        {withMembers(R"("cuts": [])"), damaged + "в «cuts» ожидается объект, а не массив."},
        {withMembers(R"("cuts": {"k": 5})"), ""},
        {R"({"format": "vesk-vantrel-project", "video": {"path": "/a", "size": 1, "modified": "вчера", "print": "p"}})",
         "Неверный формат даты в «video.modified»: «вчера»."},
        {withMembers(R"("cuts": {"k": {"file": "f", "from": 0, "to": 1, "mode": "fast", "encoder": "e",
             "audio_ordinal": 1, "title": "t", "size": 1, "at": "2026-13-01T00:00:00.000"}})"),
         "Неверный формат даты в «cuts.k.at»: «2026-13-01T00:00:00.000»."},
        {withMembers("\"fact\": {\"title\": \"\xD0\xB0\xFF\"}"),
         "Файл проекта не читается как текст UTF-8: неверный байт (строка 1, позиция 166). Рядом может лежать прошлая "
         "версия — film.vantrel.bak."},
        {"{\"a\": \"\xED\xA0\x80\"}", "Файл проекта не читается как текст UTF-8: неверный байт (строка 1, позиция 8). "
                                  "Рядом может лежать прошлая версия — film.vantrel.bak."},
        // Cut short inside "я" and inside a four-byte letter: the previous version is the way back.
        {cutBefore(withMembers("\"fact\": {\"title\": \"\xD0\xB0\xD1\x8F\"}"), "\x8F"),
         "Файл проекта не читается как текст UTF-8: текст обрывается посреди буквы (строка 1, позиция 166). Рядом может "
         "лежать прошлая версия — film.vantrel.bak."},
        {cutBefore(withMembers("\"fact\": {\"title\": \"\xD0\xB0\xF0\x9F\x98\x80\"}"), "\x80"),
         "Файл проекта не читается как текст UTF-8: текст обрывается посреди буквы (строка 1, позиция 166). Рядом может "
         "лежать прошлая версия — film.vantrel.bak."},
        {"{\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"format\":\"vesk-vantrel-project\"}",
         "Файл проекта не читается как JSON: слишком глубокая вложенность (строка 1, позиция 73). Рядом может лежать "
         "прошлая версия — film.vantrel.bak."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.text), c.message) << c.text.substr(0, 200);
}

TEST(ProjectFile, LenientDefaults)
{
    const LocalDateTime before = LocalDateTime::now();
    const Project minimal = decode(R"({"format": "vesk-vantrel-project", )" + std::string(kVideo) + "}");
    EXPECT_FALSE(minimal.audio());
    EXPECT_EQ(minimal.textSource(), TextSource {});
    EXPECT_FALSE(minimal.phrasesFrom());
    EXPECT_EQ(minimal.padBefore(), 0.4);
    EXPECT_EQ(minimal.padAfter(), 0.7);
    EXPECT_EQ(minimal.cutMode(), CutMode::exact);
    EXPECT_TRUE(minimal.phrases().empty());
    EXPECT_TRUE(minimal.clips().empty());
    EXPECT_TRUE(minimal.cuts().isEmpty());
    EXPECT_GE(minimal.created(), before); // missing: the time of reading

    const Project lenient = decode(withMembers(R"(
        "created": "недавно",
        "audio": null,
        "text_source": {"kind": "ocr", "ordinal": 3.0, "offset": null, "extra": [1]},
        "phrases_from": null,
        "fact": {"title": null},
        "cut": {"pad_before": 1, "pad_after": null, "mode": "slow"},
        "phrases": [{"id": 12.0, "start": 1, "end": 2.5, "text": "x", "original_text": null}],
        "clips": [{"key": "k", "phrases": [12.9], "pad_before": null}],
        "cuts": {
          "number": 5,
          "bad-size": {"file": "f", "from": 0, "to": 1, "mode": "fast", "encoder": "e", "audio_ordinal": 1,
                       "title": "t", "size": "big", "at": "2026-01-01T00:00:00.000"},
          "missing-title": {"file": "f", "from": 0, "to": 1, "mode": "fast", "encoder": "e", "audio_ordinal": 1,
                       "size": 1, "at": "2026-01-01T00:00:00.000"},
          "good": {"file": "f", "from": 0, "to": 1, "mode": "warp", "encoder": "e", "audio_ordinal": 2.0,
                   "title": "t", "size": 5.0, "at": "2026-01-01T00:00:00.000"}
        },
        "unknown": {"ignored": true})"));
    EXPECT_GE(lenient.created(), before);
    EXPECT_EQ(lenient.textSource().kind, TextSourceKind::none);
    EXPECT_EQ(lenient.textSource().ordinal, 3);
    EXPECT_EQ(lenient.textSource().offset, 0.0);
    EXPECT_EQ(lenient.factTitle(), QString());
    EXPECT_EQ(lenient.padBefore(), 1.0);
    EXPECT_EQ(lenient.padAfter(), 0.7);
    EXPECT_EQ(lenient.cutMode(), CutMode::exact);
    ASSERT_EQ(lenient.phrases().size(), 1u);
    EXPECT_EQ(lenient.phrases()[0]->id, 12);
    EXPECT_FALSE(lenient.phrases()[0]->originalText);
    ASSERT_EQ(lenient.clips().size(), 1u);
    EXPECT_EQ(lenient.clips()[0]->phraseIds, std::vector<PhraseId> {12});
    EXPECT_FALSE(lenient.clips()[0]->padBefore);
    ASSERT_EQ(lenient.cuts().size(), 1);
    const CutRecord* good = lenient.cuts().find(QStringLiteral("good"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->mode, CutMode::exact);
    EXPECT_EQ(good->audioOrdinal, 2);
    EXPECT_EQ(good->size, 5);

    // The next write carries the time of reading and no dropped cut.
    const Json written = Json::parse(encodeProjectText(lenient));
    EXPECT_EQ(written["created"], lenient.created().toIsoString());
    EXPECT_EQ(written["cuts"].size(), 1u);
}

TEST(ProjectFile, NonFiniteNumbersAreRefused)
{
    Project project = fullProject();
    project.setPadAfter(std::nan(""));
    EXPECT_THROW(encodeProjectText(project), ProjectFileError);

    Project phrases = fullProject();
    PhraseList list = phrases.phrases();
    list[1] = makePhrase(list[1]->copyWith(std::nullopt, INFINITY));
    phrases.setPhrases(list);
    try {
        encodeProjectText(phrases);
        FAIL() << "an infinite end was written";
    } catch (const ProjectFileError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("«phrases[1].end»"))) << e.what();
    }
}

TEST(ProjectFile, DatesThatWouldNotReadBackAreRefused)
{
    const auto messageOf = [](const Project& p) {
        try {
            encodeProjectText(p);
            return QString();
        } catch (const ProjectFileError& e) {
            return e.message();
        }
    };
    Project video = fullProject();
    VideoRef ref = video.video();
    ref.modified = LocalDateTime::fromQDateTime(QDateTime()); // a file time that could not be read
    video.setVideo(ref);
    EXPECT_EQ(messageOf(video), QStringLiteral("Недопустимая дата в «video.modified»."));

    Project cut = fullProject();
    CutRecord record = cut.cuts().begin()->second;
    record.at = LocalDateTime(10000, 1, 1, 0, 0, 0);
    cut.cuts().set(QStringLiteral("k"), record);
    EXPECT_EQ(messageOf(cut), QStringLiteral("Недопустимая дата в «cuts.k.at»."));

    Project edges = fullProject();
    ref = edges.video();
    ref.modified = LocalDateTime(9999, 12, 31, 23, 59, 59, 999999);
    edges.setVideo(ref);
    EXPECT_EQ(decode(encodeProjectText(edges)).video().modified, ref.modified);
}

// A file's lists are read element by element as it is parsed: what it gives, or the message it
// fails with, is what the reading of its whole tree gives.
TEST(ProjectFile, ListsReadWhileParsedGiveWhatTheWholeTreeGives)
{
    const std::string head = R"({"format": "vesk-vantrel-project", "version": 1, "created": "2026-01-01T00:00:00.000", )";
    const std::string video = kVideo;
    const std::string phrase = R"({"id": 1, "start": 1.0, "end": 2.0, "text": "раз", "original_text": "Раз"})";
    const std::string clip = R"({"key": "k", "phrases": [1, 2], "pad_after": 0.2})";
    const auto cut = [](const char* size) {
        return std::string(R"({"file": "a.mp4", "from": 0.6, "to": 2.7, "mode": "fast", "encoder": "copy",
            "audio_ordinal": 1, "title": "раз", "size": )") + size + R"(, "at": "2026-03-01T10:00:00.000"})";
    };
    const std::string cases[] = {
        head + video + R"(, "phrases": [)" + phrase + R"(, {"id": 2, "start": 3.0, "end": 4.0, "text": ""}], "clips": [)"
            + clip + R"(], "cuts": {"k": )" + cut("5") + "}}",
        head + video + R"(, "phrases": [1]})",
        head + video + R"(, "phrases": [)" + phrase + R"(, {"id": 2, "start": 3.0, "end": 4.0}]})",
        head + video + R"(, "phrases": [{"id": 1, "start": 1.0, "end": 2.0, "text": ["раз"]}]})",
        head + video + R"(, "clips": [{"key": "k", "phrases": [1, "2"]}], "phrases": [{"id": "1"}]})",
        head + video + R"(, "phrases": {}})",
        head + R"("phrases": [1]})",
        head + R"("phrases": [1], "clips": [2], )" + video + "}",
        R"({"phrases": [1], "version": 1, )" + video + R"(, "format": "something else"})",
        R"({"phrases": [1], "format": "vesk-vantrel-project", "version": 2, )" + video + "}",
        head + video + R"(, "phrases": [1], "phrases": [)" + phrase + "]}",
        head + video + R"(, "phrases": [)" + phrase + R"(], "phrases": null})",
        head + video + R"(, "clips": [)" + clip + R"(], "clips": 3})",
        head + video + R"(, "cuts": {"k": 5, "m": )" + cut("\"big\"") + R"(, "n": )" + cut("7") + "}}",
        head + video + R"(, "cuts": {"k": )" + cut("5") + R"(, "k": )" + cut("\"big\"") + "}}",
        head + video + R"(, "cuts": {"k": )" + cut("\"big\"") + R"(, "k": )" + cut("6") + "}}",
        head + video + R"(, "cuts": {"k": {"file": "a.mp4", "from": 0.6, "to": 2.7, "mode": "fast", "encoder": "copy",
            "audio_ordinal": 1, "title": "раз", "size": 5, "at": "вчера"}}})",
        head + video + R"(, "cuts": []})",
        R"([{"phrases": [1]}])",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::optional<Project> whole;
        std::string wholeFailure;
        try {
            whole = projectFromJson(nlohmann::ordered_json::parse(text));
        } catch (const ProjectFileError& e) {
            wholeFailure = e.message().toStdString();
        }
        EXPECT_EQ(failureOf(text), wholeFailure);
        if (whole) {
            EXPECT_TRUE(decode(text) == *whole);
        }
    }
}

// The search for a video's folder reads one text of "video" without the file's tree, and finds
// what the tree finds.
TEST(ProjectFile, AVideoMemberIsFoundAsInTheWholeTree)
{
    using Look = Internal::VideoMemberLook;
    const auto fromTree = [](const std::string& text) {
        Look look;
        const auto json = vantrel::diagnostics::parseOutsideJsonOrDiscarded(text);
        if (json.is_discarded())
            return look;
        look.kind = Look::Kind::foreign;
        if (!json.is_object() || json.value("format", nlohmann::ordered_json()) != kProjectFormat)
            return look;
        look.kind = Look::Kind::project;
        const auto video = json.find("video");
        if (video != json.end() && video->is_object())
            if (const auto value = video->find("print"); value != video->end() && value->is_string())
                look.member = QString::fromStdString(value->get<std::string>());
        return look;
    };
    const std::string f = R"("format": "vesk-vantrel-project")";
    const std::string cases[] = {
        "{" + f + R"(, "video": {"path": "/v/a.mp4", "print": "0123456789abcdef"}})",
        R"({"video": {"print": "p", "x": [{"print": "q"}]}, "phrases": [{"video": {"print": "r"}}], )" + f + "}",
        "{" + f + R"(, "print": "top", "video": {"path": "/v/a.mp4"}})",
        "{" + f + R"(, "video": {"print": 5}})",
        "{" + f + R"(, "video": {"print": {"print": "deeper"}}})",
        "{" + f + R"(, "video": ["print", "p"]})",
        "{" + f + R"(, "video": {"print": "first"}, "video": {"path": "/v/a.mp4"}})",
        "{" + f + R"(, "video": {"print": "first"}, "video": 3})",
        "{" + f + R"(, "video": {"print": "first", "print": "last"}})",
        "{" + f + R"(, "video": {"print": "first", "print": null}})",
        R"({"format": "other", "video": {"print": "p"}})",
        R"({"format": "vesk-vantrel-project", "format": 1, "video": {"print": "p"}})",
        R"({"format": ["vesk-vantrel-project"], "video": {"print": "p"}})",
        R"([{"format": "vesk-vantrel-project", "video": {"print": "p"}}])",
        R"("vesk-vantrel-project")",
        "{" + f + R"(, "video": {"print": "p"})",
        "{" + f + R"(, "video": {"print": "p"}} trailing)",
        "{" + f + R"(, "video": {"print": "p"}, "n": 1e400})",
        "{" + f + R"(, "video": {"print": "p"}, "deep": )" + std::string(100, '[') + std::string(100, ']') + "}",
        "{" + f + R"(, "video": {"print": "\u0444"}})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const Look tree = fromTree(text);
        const Look streamed = Internal::lookAtVideoMember(text, "print");
        EXPECT_EQ(int(streamed.kind), int(tree.kind));
        EXPECT_EQ(streamed.member, tree.member);
    }
}

TEST(ProjectFile, Utf16LengthCountsSurrogatePairs)
{
    EXPECT_EQ(utf16Length("abc"), 3);
    EXPECT_EQ(utf16Length("жж"), 2);
    EXPECT_EQ(utf16Length("😀x"), 3);
    const QString text = QStringLiteral("Фраза 😀 «x»");
    const QByteArray bytes = text.toUtf8();
    EXPECT_EQ(utf16Length(std::string_view(bytes.constData(), size_t(bytes.size()))), text.size());
}

namespace {

// The project that readProjectFile gives for a file of these members, from a folder of its own.
struct ReadBack {
    vantrel::testing::TempFolder folder;
    QString file = QString::fromStdString((folder.path() / "film.vantrel").string());

    Project read(const std::string& members)
    {
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(withMembers(members)));
        out.close();
        return readProjectFile(file);
    }
};

std::vector<PhraseId> idsOf(const Project& p)
{
    std::vector<PhraseId> ids;
    for (const PhrasePtr& phrase : p.phrases())
        ids.push_back(phrase->id);
    return ids;
}

QStringList keysOf(const Project& p)
{
    QStringList keys;
    for (const ClipRecordPtr& clip : p.clips())
        keys << clip->key;
    return keys;
}

QStringList textsOf(const Project& p)
{
    QStringList texts;
    for (const Clip& clip : deriveClips(p))
        texts << clip.text;
    return texts;
}

} // namespace

// A file that parses can still break the model's rules; reading it mends them and loses nothing.
TEST(ProjectFileRead, RepeatedPhraseIdsAndClipKeysAreReplaced)
{
    ReadBack file;
    const std::string phrases = R"("phrases": [{"id": 1, "start": 1.0, "end": 2.0, "text": "раз"},
        {"id": 1, "start": 3.0, "end": 4.0, "text": "два"}, {"id": 2, "start": 5.0, "end": 6.0, "text": "три"},
        {"id": 1, "start": 7.0, "end": 8.0, "text": "четыре"}])";
    const std::string clips = std::string(R"("clips": [{"key": ")") + kKeyA + R"(", "phrases": [1]}, {"key": ")" + kKeyA
        + R"(", "phrases": [2]}, {"key": "9a1c7e00-0000-4000-8000-000000000000", "phrases": [1, 2]}])";
    const std::string cuts = std::string(R"("cuts": {")") + kKeyA + R"(": {"file": "a.mp4", "from": 0.6, "to": 2.7,
        "mode": "exact", "encoder": "libx264", "audio_ordinal": 1, "title": "раз", "size": 5, "at": "2026-03-01T10:00:00.000"}})";
    const Project p = file.read(phrases + ", " + clips + ", " + cuts);

    // The first of an id keeps it and stays the one the clips name; the others get new ones.
    EXPECT_EQ(idsOf(p), (std::vector<PhraseId> {1, 3, 2, 4}));
    EXPECT_EQ(p.phrases()[1]->text, "два");
    QStringList texts = textsOf(p);
    texts.sort();
    EXPECT_EQ(texts, (QStringList {"раз", "раз три", "три"}));
    // A repeated key, and one that repeats the first six characters, get keys of their own.
    const QStringList keys = keysOf(p);
    EXPECT_EQ(keys[0], kKeyA);
    QSet<QString> names;
    for (const QString& key : keys) {
        EXPECT_EQ(key.size(), 36);
        names.insert(clipKey6(key));
    }
    EXPECT_EQ(names.size(), 3);
    EXPECT_EQ(p.cuts().size(), 1);
    EXPECT_TRUE(p.cuts().contains(kKeyA));
    // Every reading mends the file the same way.
    const Project again = file.read(phrases + ", " + clips + ", " + cuts);
    EXPECT_EQ(idsOf(again), idsOf(p));
    EXPECT_EQ(keysOf(again), keys);
}

// Many clips of one key, or of none, as outside generators write them: each later one gets a key
// of its own, the same at every reading and the same as the reading always gave.
TEST(ProjectFileRead, ManyRepeatedClipKeysGetTheKeysTheyAlwaysGot)
{
    std::string phrases = R"("phrases": [)";
    std::string clips = R"("clips": [)";
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        phrases += (i > 1 ? ", " : "") + (R"({"id": )" + n + R"(, "start": )" + n + R"(0.0, "end": )" + n
                                          + R"(1.0, "text": "т"})");
        clips += (i > 1 ? ", " : "") + std::string(R"({"key": ")") + (i <= 4 ? kKeyA : "") + R"(", "phrases": [)"
            + n + "]}";
    }
    ReadBack file;
    const std::string members = phrases + "], " + clips + "]";
    const QStringList keys = keysOf(file.read(members));
    const QStringList expected = {kKeyA,
                                  "0b849b2a-98d9-420a-a7f0-1653b3fd7026",
                                  "4dcc6ed2-13a4-447e-a073-a7e3a7300bac",
                                  "93e2caa0-2313-4353-81f3-9968b496c1f9",
                                  "",
                                  "ef12efbd-765f-4ad3-8846-0dc13dd2d5d0",
                                  "b75c3454-5e8c-44d2-8f42-b5ef4e2d12ce",
                                  "a17b86ba-ba0c-4804-9bad-fb74ee10478b"};
    EXPECT_EQ(keys, expected) << keys.join(' ').toStdString();
    EXPECT_EQ(keysOf(file.read(members)), keys);
}

// A reversed marks line, a time below zero: the phrase keeps both its times, turned round or at 0.
TEST(ProjectFileRead, PhraseTimesThatCannotBeCutAreMended)
{
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        double expectedStart;
        double expectedEnd;
    };
    const Case cases[] = {
        {"reversed", "5.0", "2.0", 2.0, 5.0},
        {"start below zero", "-1.5", "2.0", 0.0, 2.0},
        {"both below zero", "-3.0", "-1.0", 0.0, 0.0},
        {"end below zero", "4.0", "-1.0", 0.0, 4.0},
        {"as it should be", "1.0", "2.0", 1.0, 2.0},
        {"of no length", "3.0", "3.0", 3.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack file;
        const Project p = file.read(std::string(R"("phrases": [{"id": 1, "start": )") + c.start + R"(, "end": )" + c.end
                                    + R"(, "text": "обратная фраза"}], "clips": [{"key": ")" + kKeyA
                                    + R"(", "phrases": [1]}])");
        ASSERT_EQ(p.phrases().size(), 1u);
        EXPECT_EQ(p.phrases()[0]->start, c.expectedStart);
        EXPECT_EQ(p.phrases()[0]->end, c.expectedEnd);
        EXPECT_EQ(p.phrases()[0]->text, "обратная фраза");
        EXPECT_GT(deriveClips(p).front().paddedDuration(), 0.0);
    }
}

TEST(ProjectFileRead, KeysThatShareSixCharactersChangeOnlyWhereTheirFilesMeet)
{
    // Default pads 0.4 and 0.7: the first clip's file is named by second 0.
    const std::string phrases = R"("phrases": [{"id": 1, "start": 1.0, "end": 2.0, "text": "раз"},
        {"id": 2, "start": 5.0, "end": 6.0, "text": "два"}, {"id": 3, "start": 1.2, "end": 1.8, "text": "три"}])";
    struct Case {
        const char* name;
        const char* second; // the second clip's key, phrases and own pads
        bool rekeyed;
    };
    const Case cases[] = {
        {"another second", R"("key": "9a1c7e11-0000-4000-8000-000000000000", "phrases": [2])", false},
        {"the same second", R"("key": "9a1c7e11-0000-4000-8000-000000000000", "phrases": [3])", true},
        {"its own pad reaches that second", R"("key": "9a1c7e11-0000-4000-8000-000000000000", "phrases": [2],
            "pad_before": 4.8)", true},
        {"other characters", R"("key": "8b1c7e11-0000-4000-8000-000000000000", "phrases": [3])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBack file;
        const Project p = file.read(phrases + R"(, "clips": [{"key": ")" + kKeyA + R"(", "phrases": [1]}, {)"
                                    + c.second + "}]");
        const QStringList keys = keysOf(p);
        ASSERT_EQ(keys.size(), 2);
        EXPECT_EQ(keys[0], kKeyA);
        const std::string given = c.second;
        const QString before = QString::fromStdString(given.substr(8, 36));
        EXPECT_EQ(keys[1] != before, c.rekeyed) << keys[1].toStdString();
        if (c.rekeyed) {
            EXPECT_NE(clipKey6(keys[1]), clipKey6(keys[0]));
        }
    }
}

TEST(ProjectFileRead, RelativeVideoPathAndUnusablePadsAreMended)
{
    ReadBack file;
    std::string text = withMembers(R"("cut": {"pad_before": -1.0, "pad_after": 1e300, "mode": "fast"},
        "phrases": [{"id": 1, "start": 1.0, "end": 2.0, "text": "раз"}],
        "clips": [{"key": "a", "phrases": [1], "pad_before": -0.5, "pad_after": 2.5},
                  {"key": "b", "phrases": [1], "pad_before": 86400.0, "pad_after": 86400.5}])");
    text.replace(text.find("/v/a.mp4"), 8, "file:b.mp4");
    QFile out(file.file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromStdString(text));
    out.close();
    const Project p = readProjectFile(file.file);
    EXPECT_EQ(p.video().path, QFileInfo(file.file).absoluteDir().absoluteFilePath("file:b.mp4"));
    EXPECT_EQ(p.padBefore(), kDefaultPadBefore);
    EXPECT_EQ(p.padAfter(), kDefaultPadAfter);
    EXPECT_EQ(p.cutMode(), CutMode::fast);
    EXPECT_EQ(p.clips()[0]->padBefore, std::nullopt);
    EXPECT_EQ(p.clips()[0]->padAfter, 2.5);
    EXPECT_EQ(p.clips()[1]->padBefore, 86400.0);
    EXPECT_EQ(p.clips()[1]->padAfter, std::nullopt);
}

TEST(ProjectFileRead, AWholeFileReadsAsItIsWritten)
{
    ReadBack file;
    const Project written = fullProject();
    QFile out(file.file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromStdString(encodeProjectText(written)));
    out.close();
    EXPECT_EQ(readProjectFile(file.file), written);
}
