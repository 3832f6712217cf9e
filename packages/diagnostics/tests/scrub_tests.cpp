#include "diagnostics/masking.h"
#include "diagnostics/scrub.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <random>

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

// The key values of a database error, masked by one scan, are the matches of the pattern
// "= '((?:[^']|'')*)'"; the pattern serves as the reference on short lines, where it cannot fail.
TEST(Scrub, KeyValuesAreThoseOfTheirPattern)
{
    static const QRegularExpression pattern(QStringLiteral("= '((?:[^']|'')*)'"));
    const auto reference = [](const QString& line) {
        QString out;
        qsizetype last = 0;
        for (auto it = pattern.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            out += line.mid(last, m.capturedStart() - last) + "= '" + maskValueToken(m.captured(1)) + "'";
            last = m.capturedEnd();
        }
        return out + line.mid(last);
    };
    const QString prefix = QStringLiteral("(\"A\")=(");
    std::mt19937 rng(16);
    const char alphabet[] = {'=', ' ', '\'', '\'', 'a', 'b'};
    for (int i = 0; i < 20000; ++i) {
        QString tail;
        for (int n = int(rng() % 14); n > 0; --n)
            tail += QLatin1Char(alphabet[rng() % sizeof alphabet]);
        const QString line = prefix + tail;
        ASSERT_EQ(Internal::maskKeyValues(line), reference(line)) << tail.toStdString();
    }
}

// Long values are masked like short ones, however many quotes they hold.
TEST(Scrub, LongTextsAreMaskedToo)
{
    const QString prefix = QStringLiteral("Problematic key value is (name)=(x) = '");
    for (const qsizetype n : {qsizetype(21000), qsizetype(22000), qsizetype(1) << 20}) {
        const QString value(n, QLatin1Char('b'));
        EXPECT_EQ(scrubFreeText(prefix + value + "'"), prefix + maskValueToken(value) + "'") << n;
        const QString quoted = QStringLiteral("''").repeated(n / 2) + "x";
        EXPECT_EQ(scrubFreeText(prefix + quoted + "'"), prefix + maskValueToken(quoted) + "'") << n;
    }
    const QString name(1 << 20, QLatin1Char('u'));
    EXPECT_EQ(scrubFreeText("/home/" + name + "/a.mp4"), "/home/<user>/a.mp4");
    EXPECT_EQ(scrubFreeText(QString(1 << 20, QLatin1Char('a')) + "@example.com"), "aaa*aaa@example.com");
    EXPECT_EQ(scrubFreeText(QString(1 << 20, QLatin1Char('x')) + " +7 912 345-67-89"),
              QString(1 << 20, QLatin1Char('x')) + " 79*6789");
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
        // Removable drives mount under the account's name.
        {"Архив /media/vasya/Vasya-model.tar.bz2 не читается", "Архив /media/<user>/Vasya-model.tar.bz2 не читается"},
        {"/run/media/vasya/FLASH/a.mp4", "/run/media/<user>/FLASH/a.mp4"},
        {"/mediafiles/a.mp4", "/mediafiles/a.mp4"},
    };
    expectScrubbed(std::begin(cases), std::end(cases));
}

// The home may lie anywhere; its own folder reads "<user>" and the rest of the path stays right.
TEST(Scrub, TheAccountsOwnHomeFolderWhereverItLies)
{
    const struct {
        const char* home;
        const char* in;
        const char* out;
    } cases[] = {
        {"/mnt/data/home", "/mnt/data/home/.local/share/VESK/settings.json",
         "/mnt/data/<user>/.local/share/VESK/settings.json"},
        {"/srv/vasya", "Файл /srv/vasya/Видео/a.mp4 не открылся", "Файл /srv/<user>/Видео/a.mp4 не открылся"},
        {"/srv/vasya/", "папка /srv/vasya", "папка /srv/<user>"},
        {"/srv/vasya", "\"/srv/vasya\" и /srv/vasyana/a.mp4", "\"/srv/<user>\" и /srv/vasyana/a.mp4"},
        {"/srv/Вася", "/srv/ВАСЯ/a.mp4", "/srv/<user>/a.mp4"},
        {"/home/vasya", "/home/vasya/a.mp4", "/home/<user>/a.mp4"},
        {"D:/Profiles/Vasya", "D:\\Profiles\\vasya\\Videos\\a.mp4", "D:\\Profiles\\<user>\\Videos\\a.mp4"},
        {"D:/Profiles/Vasya", "{\"path\":\"D:\\\\Profiles\\\\Vasya\\\\a.mp4\"}",
         "{\"path\":\"D:\\\\Profiles\\\\<user>\\\\a.mp4\"}"},
        // Not anyone's own folder.
        {"/root", "/root/a.mp4", "/root/a.mp4"},
        {"/", "/srv/a.mp4", "/srv/a.mp4"},
    };
    for (const auto& c : cases) {
        Internal::setHomeFoldersForTests(QStringList {QString::fromUtf8(c.home)});
        EXPECT_EQ(scrubFreeText(QString::fromUtf8(c.in)).toStdString(), c.out) << c.home << " | " << c.in;
    }
    Internal::setHomeFoldersForTests(QStringList {QDir::tempPath()});
    const QString temp = QDir::tempPath() + "/a.mp4";
    EXPECT_EQ(scrubFreeText(temp), temp);
    Internal::setHomeFoldersForTests(std::nullopt);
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
        // A digest in two identifier halves: digits meeting at a space join read as a telephone
        // number, at a colon they do not.
        {"e43f86c4763b711e291e97541ec17318 084529d88f81f193b89450bc288b1b25",
         "e43f86c4763b711e291e97541ec17*4529d88f81f193b89450bc288b1b25"},
        {"e43f86c4763b711e291e97541ec17318:084529d88f81f193b89450bc288b1b25",
         "e43f86c4763b711e291e97541ec17318:084529d88f81f193b89450bc288b1b25"},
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
