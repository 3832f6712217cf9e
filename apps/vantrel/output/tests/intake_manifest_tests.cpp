/*
 * Pins down the intake manifest: its exact text, the helpers that derive titles, descriptions,
 * source names and periods, and the messages of the validator. A sample input with two clips goes
 * through buildIntakeModel, and the resulting model is either written out and compared character
 * by character or damaged in one place and validated. Times are built as local time and written as
 * local time, so most expectations hold in any zone; the tests that depend on a zone switch the
 * process to Berlin and back.
 */
#include "output/intake_package.h"
#include "output_fixture.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vantrel::output {
namespace {

// Local time on purpose: the manifest writes local time without an offset, so the digits given
// here come out again whatever the machine's zone.
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Values are picked to hit edge cases. The title is blank, so the event takes the video's name;
// the times carry fractions, which are cut and not rounded: 45.678 s is written as 45, and a clip
// at 3723.9 s, that is 3600 + 120 + 3.9, is listed as 01:02:03.
PackageInput sampleInput()
{
    PackageInput input;
    input.videoName = "lecture.mp4";
    input.videoSize = 1234;
    input.videoModified = local(2026, 5, 4, 15, 30, 45, 678);
    input.eventTitle = "   ";
    input.clips = {
        {"/p/clips/lecture_00-00-05_aaaaaa.mp4", "aaaaaaaa-0000-4000-8000-000000000001", 5.3, "Первая фраза",
         "Префикс Первая фраза"},
        {"/p/clips/lecture_01-02-03_bbbbbb.mp4", "bbbbbbbb-0000-4000-8000-000000000002", 3723.9, "Вторая", "Вторая"},
    };
    input.targetPath = "/p/lecture.veskpkg";
    return input;
}

// Sizes and hashes are matched to the clips by position: 100 and the row of a's belong to the
// first clip, 200 and the b's to the second. Each hash has 64 characters, the length of a SHA-256
// in hex.
IntakePackage sampleModel()
{
    return buildIntakeModel(sampleInput(), {100, 200}, {QString(64, 'a'), QString(64, 'b')},
                            local(2026, 5, 5, 10, 11, 12, 999));
}

// The whole text is compared, so key order, the one-space indent and the lack of a final line
// break all count. Any change to the format, or to the version strings in it, has to be repeated
// here. The event key is made of the video's name and size, and the period is the day of the
// video's modification time.
TEST(IntakeManifest, ExactText)
{
    const std::string expected = R"({
 "format": "vesk-intake",
 "version": 2,
 "builtAt": "2026-05-05T10:11:12",
 "parts": [
  {
   "source": "app.vesk.vantrel",
   "sourceVersion": "1.1.0",
   "sourceInstance": "file:lecture.mp4",
   "sourceInstanceTitle": "lecture.mp4",
   "reports": [
    {
     "id": "clips",
     "title": "Клипы",
     "kind": "selection",
     "periodFrom": "2026-05-04T00:00:00",
     "periodTo": "2026-05-05T00:00:00",
     "events": [
      {
       "key": "vantrel|lecture.mp4|1234",
       "typeCode": "vantrel.video",
       "at": "2026-05-04T15:30:45",
       "title": "lecture.mp4",
       "text": "Нарезка из видео «lecture.mp4», клипов: 2.\n\n1. 00:00:05 — Первая фраза\n2. 01:02:03 — Вторая",
       "attachments": [
        {
         "file": "att-1.mp4",
         "role": "document",
         "mime": "video/mp4",
         "title": "lecture_00-00-05_aaaaaa.mp4",
         "description": "Префикс Первая фраза",
         "size": 100,
         "hash": "sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "key": "aaaaaaaa-0000-4000-8000-000000000001"
        },
        {
         "file": "att-2.mp4",
         "role": "document",
         "mime": "video/mp4",
         "title": "lecture_01-02-03_bbbbbb.mp4",
         "description": "Вторая",
         "size": 200,
         "hash": "sha256:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         "key": "bbbbbbbb-0000-4000-8000-000000000002"
        }
       ]
      }
     ]
    }
   ]
  }
 ]
})";
    EXPECT_EQ(manifestText(sampleModel()), expected);
    // The sample must pass without a problem, since the validation tests below start from it and
    // expect only what their change causes.
    EXPECT_TRUE(validateIntakePackage(sampleModel(), {"att-1.mp4", "att-2.mp4"}).isEmpty());
}

// Empty fields and attachments leave no key behind rather than an empty object or list.
TEST(IntakeManifest, FieldsAndAttachmentsAppearOnlyWhenPresent)
{
    IntakeEvent event;
    event.key = "k";
    event.typeCode = "t";
    event.at = local(2026, 1, 2, 3, 4, 5);
    event.title = "T";
    event.text = "x";
    EXPECT_EQ(eventToJson(event).dump(), R"({"key":"k","typeCode":"t","at":"2026-01-02T03:04:05","title":"T","text":"x"})");
    // Set last but written between title and text, so the order is that of the format and not of
    // assignment. Numbers and booleans keep their type, and a date becomes a string.
    event.fields = {{"n", 2}, {"d", 2.5}, {"b", true}, {"s", "с"}, {"at", local(2026, 1, 2, 0, 0, 0)}};
    EXPECT_EQ(eventToJson(event).dump(),
              R"({"key":"k","typeCode":"t","at":"2026-01-02T03:04:05","title":"T","fields":{"n":2,"d":2.5,"b":true,"s":"с","at":"2026-01-02T00:00:00"},"text":"x"})");
}

TEST(IntakeManifest, TextHelpers)
{
    // A blank prefix gives the text alone. Otherwise one space is put between them unless the
    // prefix already ends in white space, which may be a tab; white space at its start is kept.
    EXPECT_EQ(attachmentDescription("", "текст"), "текст");
    EXPECT_EQ(attachmentDescription("  ", "текст"), "текст");
    EXPECT_EQ(attachmentDescription("Префикс:", "текст"), "Префикс: текст");
    EXPECT_EQ(attachmentDescription("Префикс ", "текст"), "Префикс текст");
    EXPECT_EQ(attachmentDescription(" П\t", "текст"), " П\tтекст");

    PackageInput input = sampleInput();
    input.eventTitle = "  Лекция о звёздах ";
    const IntakePackage model = buildIntakeModel(input, {1, 2}, {"a", "b"}, local(2026, 1, 1, 0, 0, 0));
    EXPECT_EQ(model.parts[0].reports[0].events[0].title, "Лекция о звёздах");

    // The limit lies at 200 characters with the prefix: 191 + 4 = 195 for the name and 5 for
    // "file:" make exactly 200, which is kept. One more character, 201, and the hash of the whole
    // prefixed text is used instead.
    const QString name195 = QString(191, 'x') + ".mp4";
    EXPECT_EQ(sourceInstanceOf({{"file", name195}}), "file:" + name195);
    const QString name196 = QString(192, 'x') + ".mp4";
    EXPECT_EQ(sourceInstanceOf({{"file", name196}}), "sha256:" + sha256HexOfText("file:" + name196));
    // 7 characters of "sha256:" and 64 hex digits.
    EXPECT_EQ(sourceInstanceOf({{"file", name196}}).size(), 71);
    EXPECT_EQ(sourceInstanceOf({{"file", "  a.mp4 "}}), "file:a.mp4");
    // A blank value is reported with a message naming the field, while having no identity fields
    // at all throws.
    EXPECT_EQ(checkIdentityFields({{"file", " "}}), "поле «file» не заполнено, а по нему опознаётся источник");
    EXPECT_THROW(sourceInstanceOf({}), std::invalid_argument);
}

// Puts the process into a zone with known clock changes, as the dates below mean nothing special
// in UTC. The zone is shared by the whole process, so it is restored afterwards.
class BerlinTime : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // Makes the C library read TZ again; setting the variable alone may leave the old zone in
        // use.
        tzset();
    }
    void TearDown() override
    {
        // An unset variable reads as empty here and has to be unset again, because an empty TZ is
        // taken as UTC by common C libraries and not as the system's zone.
        if (m_old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_old);
        tzset();
    }
    QByteArray m_old;
};

// The period is a length of 24 hours and not "until the next midnight". On 29 March 2026 the day
// in Berlin has only 23 hours, so 24 hours from its midnight end at 01:00 on the 30th.
TEST_F(BerlinTime, PeriodIsTwentyFourHoursAcrossAClockChange)
{
    PackageInput input = sampleInput();
    input.videoModified = local(2026, 3, 29, 15, 30, 0); // clocks go forward at 02:00
    IntakeReport report = buildIntakeModel(input, {1, 2}, {"a", "b"}, local(2026, 4, 1, 0, 0, 0)).parts[0].reports[0];
    EXPECT_EQ(formatIntakeTime(report.periodFrom), "2026-03-29T00:00:00");
    EXPECT_EQ(formatIntakeTime(report.periodTo), "2026-03-30T01:00:00");

    // An ordinary day for contrast: 24 hours end at midnight. In May Berlin is two hours ahead of
    // UTC, which also turns 22:00 UTC below into midnight of the next day.
    input.videoModified = local(2026, 5, 4, 15, 30, 0);
    report = buildIntakeModel(input, {1, 2}, {"a", "b"}, local(2026, 6, 1, 0, 0, 0)).parts[0].reports[0];
    EXPECT_EQ(formatIntakeTime(report.periodTo), "2026-05-05T00:00:00");
    // A time given in UTC is written as local time.
    EXPECT_EQ(formatIntakeTime(QDateTime(QDate(2026, 5, 4), QTime(22, 0), QTimeZone::utc())), "2026-05-05T00:00:00");
}

// Each case breaks a fresh sample in one place and lists every message expected, in order. The set
// of files stays the same throughout, so a change that drops or renames an attachment also brings
// up the file that nothing refers to any more.
TEST(IntakeValidation, OneCasePerMessage)
{
    const QStringList files {"att-1.mp4", "att-2.mp4"};
    struct Case {
        const char* what;
        std::function<void(IntakePackage&)> change;
        QStringList problems;
    };
    const QString key = "vantrel|lecture.mp4|1234";
    const std::vector<Case> cases {
        {"no parts", [](auto& p) { p.parts.clear(); },
         {"в пакете нет ни одного источника", "в пакете есть файл «att-1.mp4», на который не ссылается ни одно событие",
          "в пакете есть файл «att-2.mp4», на который не ссылается ни одно событие"}},
        {"no source", [](auto& p) { p.parts[0].source = " "; },
         {"в части «lecture.mp4» не указан коннектор-отправитель (source)"}},
        {"no instance", [](auto& p) { p.parts[0].sourceInstance = ""; },
         {"в части «lecture.mp4» не указан источник (sourceInstance)"}},
        {"no reports", [](auto& p) { p.parts[0].reports.clear(); },
         {"в части «lecture.mp4» нет ни одной справки",
          "в пакете есть файл «att-1.mp4», на который не ссылается ни одно событие",
          "в пакете есть файл «att-2.mp4», на который не ссылается ни одно событие"}},
        {"twice the same source", [](auto& p) {
             // The copy repeats reports, events and attachments too, yet only the source is
             // reported: keys are not compared across parts, and two references to one file are no
             // problem.
             p.parts.push_back(p.parts[0]);
         },
         {"источник «lecture.mp4» встречается в пакете дважды"}},
        {"report without id", [](auto& p) { p.parts[0].reports[0].id = ""; }, {"у справки нет кода"}},
        {"empty period", [](auto& p) {
             auto& r = p.parts[0].reports[0];
             // An end equal to the start is already refused: it has to be strictly later.
             r.periodTo = r.periodFrom;
         },
         {"у справки «clips» конец периода не позже начала (2026-05-04T00:00:00 — 2026-05-04T00:00:00)"}},
        {"two reports of one period", [](auto& p) {
             auto& reports = p.parts[0].reports;
             reports.push_back(reports[0]);
             // The copied event keeps its key and still draws no message, as keys have to be
             // unique only within one report.
             reports[1].events[0].attachments.clear();
         },
         {"в части «lecture.mp4» две справки «clips@2026-05-04T00:00:00..2026-05-05T00:00:00» за один период"}},
        {"two events of one key", [](auto& p) {
             auto& events = p.parts[0].reports[0].events;
             events.push_back(events[0]);
         },
         {"в справке «clips» два события с ключом «vantrel|lecture.mp4|1234»"}},
        {"event without key", [](auto& p) { p.parts[0].reports[0].events[0].key = " "; },
         {"событие без ключа идемпотентности"}},
        {"event without type", [](auto& p) { p.parts[0].reports[0].events[0].typeCode = ""; },
         {"событие «" + key + "» без кода вида сведения"}},
        {"field that is not a scalar", [](auto& p) {
             // The sample event already has a text, so adding a field brings a second message: an
             // event carries either text or fields.
             p.parts[0].reports[0].events[0].fields = {{"list", QVariant(QStringList {"a"})}};
         },
         {"поле «list» события «" + key + "» не скаляр (QStringList); в пакет кладутся строки, числа, булевы значения и даты",
          "у события «" + key + "» и текст, и поля; содержимое факта одно — нужно что-то одно"}},
        {"attachment with a path", [](auto& p) { p.parts[0].reports[0].events[0].attachments[0].file = "../att-1.mp4"; },
         {"событие «" + key + "»: имя файла вложения «../att-1.mp4» содержит путь; в пакете допустимо только имя внутри files/",
          "в пакете есть файл «att-1.mp4», на который не ссылается ни одно событие"}},
        {"attachment without a file", [](auto& p) { p.parts[0].reports[0].events[0].attachments[1].file = "att-3.mp4"; },
         {"событие «" + key + "»: вложение «att-3.mp4» объявлено, но в пакете такого файла нет",
          "в пакете есть файл «att-2.mp4», на который не ссылается ни одно событие"}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one change cannot leak into the next.
        IntakePackage model = sampleModel();
        c.change(model);
        EXPECT_EQ(validateIntakePackage(model, files), c.problems) << c.what;
    }
}

TEST(IntakeValidation, SeveralProblemsInTheirOrder)
{
    IntakePackage model = sampleModel();
    IntakePart& part = model.parts[0];
    part.source = "";
    part.reports[0].id = "";
    part.reports[0].events[0].typeCode = "";
    // A backslash counts as a path just like a slash. The renamed attachment no longer refers to
    // att-1.mp4, so that file turns up as unused at the end.
    part.reports[0].events[0].attachments[0].file = "a\\b.mp4";
    const QString key = "vantrel|lecture.mp4|1234";
    // Problems come from the outside in: part, report, event, attachment, and the unused files
    // last. One problem does not stop the search for others.
    EXPECT_EQ(validateIntakePackage(model, {"att-1.mp4", "att-2.mp4"}),
              QStringList({"в части «lecture.mp4» не указан коннектор-отправитель (source)", "у справки нет кода",
                           "событие «" + key + "» без кода вида сведения",
                           "событие «" + key
                               + "»: имя файла вложения «a\\b.mp4» содержит путь; в пакете допустимо только имя внутри files/",
                           "в пакете есть файл «att-1.mp4», на который не ссылается ни одно событие"}));
}

} // namespace
} // namespace vantrel::output
