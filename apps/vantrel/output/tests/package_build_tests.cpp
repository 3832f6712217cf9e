/*
 * Builds intake packages from clips that a fake ffmpeg writes, then checks the archive, the
 * manifest, the status texts and the controller's state afterwards. Some tests go through
 * packAction, with the tools published in the notifier, others call buildPackage with the tools as
 * an argument, and a few hand a PackageInput straight to writeIntakePackage, with no controller.
 * The finished file is read in two ways: readZipEntries gives the unpacked contents, while
 * rawEntries reads header fields from the bytes. Cuts made by one build stay in the project, so
 * several tests count ffmpeg runs to tell a reused clip from a new cut. The ZIP64 switch is static
 * and outlives a test, so the fixture resets it.
 */
#include "diagnostics/testing/log_capture.h"
#include "media/tools/tools_notifier.h"
#include "output/clips_panel_actions.h"
#include "output/clips_panel_host.h"
#include "output/cut_args.h"
#include "output/intake_package.h"
#include "output/package_writer.h"
#include "zip/zip_writer.h"
#include "output_fixture.h"
#include "file_bytes.h"
#include "zip_entries.h"

#include <zlib.h>

#include <QCryptographicHash>
#include <QSignalSpy>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantrel::output {
namespace {

using testing::await;
using vantrel::testing::readAll;
using vantrel::testing::readZipEntries;
using vantrel::testing::waitUntil;

using testing::TestHost;

// ZIP numbers are little-endian: the bytes 50 4b give 0x4b50. Both bytes must lie inside the
// array.
quint32 u16(const QByteArray& b, qsizetype at)
{
    // Where char is signed, a byte from 0x80 up would turn negative and spread ones over the upper
    // bits, hence the cast to quint8 before widening.
    return quint8(b[at]) | quint32(quint8(b[at + 1])) << 8;
}
// Low half first: 50 4b 03 04 gives 0x4b50 | 0x0403 << 16 = 0x04034b50, the signature of a local
// header.
quint32 u32(const QByteArray& b, qsizetype at)
{
    return u16(b, at) | u16(b, at + 2) << 16;
}

// A ZIP states version and flags twice, in the local header and in the central directory, and
// readers differ in which they use. Both are kept here so that a test can check the two copies.
struct RawEntry {
    quint32 localVersion, localFlags, localMethod, localCrc, centralMadeBy, centralVersion, centralFlags, mode;
    bool localZip64;
    std::string name;
};

// The fixed fields of every local header and central directory entry, read from the bytes.
std::vector<RawEntry> rawEntries(const QByteArray& zip)
{
    std::vector<RawEntry> result;
    // The walk starts at the first central signature found in the bytes, so the entries' own data
    // must not contain these four bytes.
    qsizetype at = zip.indexOf(QByteArray("PK\x01\x02", 4));
    // After the last central entry comes an end record with another signature, and that ends the
    // loop.
    while (at >= 0 && u32(zip, at) == 0x02014b50) {
        RawEntry e {};
        e.centralMadeBy = u16(zip, at + 4);
        e.centralVersion = u16(zip, at + 6);
        e.centralFlags = u16(zip, at + 8);
        // The upper half of the external attributes holds the Unix mode, the lower half the DOS
        // attributes.
        e.mode = u32(zip, at + 38) >> 16;
        const quint32 nameLength = u16(zip, at + 28);
        const quint32 extraLength = u16(zip, at + 30);
        // Four bytes at 42 hold the local header's offset; 0xFFFFFFFF there means that the real
        // one is an 8-byte value in the extra field. Its low four bytes are enough for archives
        // below 4 GiB.
        quint64 offset = u32(zip, at + 42);
        if (offset == 0xFFFFFFFFu) // ZIP64 extra in the central entry: the offset is its last field
            offset = u32(zip, at + 46 + nameLength + extraLength - 8);
        e.name = zip.mid(at + 46, nameLength).toStdString();
        const qsizetype local = qsizetype(offset);
        EXPECT_EQ(u32(zip, local), 0x04034b50u);
        e.localVersion = u16(zip, local + 4);
        e.localFlags = u16(zip, local + 6);
        e.localMethod = u16(zip, local + 8);
        e.localCrc = u32(zip, local + 14);
        // The extra field follows the 30 fixed bytes and the name, and its first two bytes are an
        // id, 1 for ZIP64. The length is tested first, because without an extra field the same
        // position already belongs to the entry's data.
        e.localZip64 = u16(zip, local + 28) > 0 && u16(zip, local + 30 + u16(zip, local + 26)) == 1;
        result.push_back(e);
        // A central entry is 46 fixed bytes, then name, extra field and comment. For
        // "manifest.json" with neither extra nor comment the step is 46 + 13 = 59.
        at += 46 + nameLength + extraLength + u16(zip, at + 32);
    }
    return result;
}

// ProjectFixture's constructor has already made the temporary folder and the project when SetUp
// runs, so SetUp can use path() and m_videoPath.
class PackageBuild : public ::testing::Test, public testing::ProjectFixture
{
protected:
    void SetUp() override
    {
        m_log = path("ffmpeg.log");
        m_tools = testing::fakeTools(path("tools"), m_log);
        // packAction takes no tools argument, so the fakes are published here; tests that call
        // buildPackage pass m_tools themselves.
        media::toolsNotifier().store(media::toolsNotifier().beginSearch(), m_tools);
        // The video must exist before makeController, which records the project's video from the
        // file and skips that when there is no file.
        testing::writeFile(m_videoPath, "video bytes");
        m_controller = makeController();
    }
    // The switch is static: left on, it would give the packages of later tests in the same process
    // ZIP64 headers.
    void TearDown() override { zip::ZipWriter::setForceZip64(false); }

    // Failed runs count too, since the script logs its start before it looks at the title.
    int ffmpegRuns() const { return testing::ffmpegStarts(m_log); }

    QString m_log;
    media::MediaTools m_tools;
    std::unique_ptr<OutputController> m_controller;
    TestHost m_host;
};

TEST_F(PackageBuild, CutsFirstThenWritesTheLayout)
{
    m_project->setFactPrefix("Лекция:");
    // The clips are added out of time order, and the loop below expects entry i + 1 to be clip i
    // of deriveClips. "big" makes the fake write 4369066 bytes after the MP4 head, which the size
    // limits further down rely on.
    addClip(20, 22, "big третий");
    addClip(1, 3, "big первый");
    addClip(10, 12, "big второй");
    await(packAction(m_controller.get(), &m_host));
    EXPECT_EQ(ffmpegRuns(), 3);
    ASSERT_TRUE(m_controller->lastPackage());
    const PackageResult package = *m_controller->lastPackage();
    EXPECT_EQ(package.path, QDir(m_projectFolder).filePath("lecture.veskpkg"));
    EXPECT_EQ(package.clipCount, 3);
    EXPECT_EQ(package.bytes, QFileInfo(package.path).size());
    // Three clips of 4369066 bytes are 13107198, and divided by 1048576 that rounds to 12.5, so
    // the megabytes are binary. The heads and ZIP headers add too little to change the digit. The
    // point stays a point although the locale is Russian.
    EXPECT_EQ(m_host.snacks, QStringList {"Пакет собран: lecture.veskpkg, клипов 3, 12.5 МБ."});
    EXPECT_EQ(m_controller->phase(), OutputPhase::idle);
    EXPECT_FALSE(QFile::exists(package.path + ".part"));

    const auto entries = readZipEntries(package.path);
    // The manifest and three clips. The manifest comes first, so clip i is entry i + 1 while its
    // attachment has index i.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "manifest.json");
    const auto manifest = nlohmann::json::parse(entries[0].data.toStdString());
    const auto& attachments = manifest["parts"][0]["reports"][0]["events"][0]["attachments"];
    const auto clips = project::deriveClips(*m_project);
    for (int i = 0; i < 3; ++i) {
        const project::CutRecord* record = m_project->cuts().find(clips[size_t(i)].record->key);
        const QString file = clipPath(record->file);
        EXPECT_EQ(entries[size_t(i) + 1].name, QString("files/att-%1.mp4").arg(i + 1).toStdString());
        EXPECT_EQ(entries[size_t(i) + 1].size, QFileInfo(file).size());
        // Three hashes have to agree: of the unpacked entry, of the clip on disk and of the
        // manifest's text. A clip packed under another's number would break the match.
        const QString sha = QCryptographicHash::hash(entries[size_t(i) + 1].data, QCryptographicHash::Sha256).toHex();
        EXPECT_EQ(sha, fileSha256Hex(file));
        EXPECT_EQ(QString::fromStdString(attachments[size_t(i)]["hash"]), "sha256:" + sha);
        EXPECT_EQ(QString::fromStdString(attachments[size_t(i)]["title"]), record->file);
        EXPECT_EQ(QString::fromStdString(attachments[size_t(i)]["key"]), clips[size_t(i)].record->key);
        // The project's fact prefix goes before the clip's text with one space between them.
        EXPECT_EQ(QString::fromStdString(attachments[size_t(i)]["description"]), "Лекция: " + clips[size_t(i)].text);
    }

    const QByteArray zip = readAll(package.path);
    const auto raw = rawEntries(zip);
    ASSERT_EQ(raw.size(), 4u);
    for (size_t i = 0; i < raw.size(); ++i) {
        const QByteArray& data = entries[i].data;
        // 20 stands for version 2.0, the one that deflate needs. In centralMadeBy the same number
        // also means that the upper byte, the host system, is 0.
        EXPECT_EQ(raw[i].localVersion, 20u);
        EXPECT_EQ(raw[i].centralVersion, 20u);
        EXPECT_EQ(raw[i].centralMadeBy, 20u);
        EXPECT_EQ(raw[i].localFlags, 0x0800u); // UTF-8 names, no data descriptor
        EXPECT_EQ(raw[i].centralFlags, 0x0800u);
        EXPECT_EQ(raw[i].localMethod, 8u);
        // Without a data descriptor the local header itself must carry the final CRC of the
        // unpacked bytes, so the writer cannot leave it at zero.
        EXPECT_EQ(raw[i].localCrc, quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))));
        EXPECT_FALSE(raw[i].localZip64);
    }
    // The manifest is made from memory and gets bare permission bits; a clip also carries 0100000,
    // the mark of a regular file, with the permissions of the file on disk.
    EXPECT_EQ(raw[0].mode, 0644u);
    EXPECT_EQ(raw[1].mode, 0100000u | quint32(std::filesystem::status(clipPath(m_project->cuts().begin()->second.file).toStdString()).permissions()));
    // No ZIP64 end record may appear in an archive that does not need one. The size limit below
    // leaves 4000 bytes for everything beyond the clip data: a stored block holds at most 65535
    // bytes and costs 5 more, so 4369066 bytes take at least 67 blocks, or 335 bytes per clip.
    EXPECT_EQ(zip.indexOf(QByteArray("PK\x06\x06", 4)), -1);
    // Clips are stored blocks inside deflate: barely larger than the clips themselves.
    EXPECT_LT(package.bytes, 3 * 4369066 + 4000);
}

TEST_F(PackageBuild, ForcedZip64StaysReadable)
{
    addClip(1, 3, "первый");
    addClip(10, 12, "второй");
    // Makes the writer use ZIP64 for small files, so that the format is tested without gigabytes
    // of data.
    zip::ZipWriter::setForceZip64(true);
    const auto result = await(m_controller->buildPackage(m_tools));
    ASSERT_TRUE(result) << m_controller->status().value_or("").toStdString();
    const auto entries = readZipEntries(result->path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].name, "files/att-2.mp4");
    EXPECT_EQ(entries[2].data, readAll(clipPath(m_project->cuts().find(project::deriveClips(*m_project)[1].record->key)->file)));
    const QByteArray zip = readAll(result->path);
    for (const RawEntry& e : rawEntries(zip)) {
        EXPECT_TRUE(e.localZip64) << e.name;
        // Version 4.5 is the first that knows ZIP64, so a header with that extra field must ask
        // for it.
        EXPECT_EQ(e.localVersion, 45u);
    }
    // The ZIP64 end record, and below it the locator that leads readers to it. indexOf gives -1
    // when the signature is absent.
    EXPECT_GT(zip.indexOf(QByteArray("PK\x06\x06", 4)), 0);
    EXPECT_GT(zip.indexOf(QByteArray("PK\x06\x07", 4)), 0);
}

TEST_F(PackageBuild, FlowsThatEndWithoutAPackage)
{
    // No clips.
    await(packAction(m_controller.get(), &m_host));
    EXPECT_EQ(*m_controller->status(), "Клипов нет — отметьте фразы.");
    EXPECT_TRUE(m_host.snacks.isEmpty());

    // A clip that fails to cut stops the build; the cut's message stands.
    const QString key = addClip(1, 3, "fail-code");
    await(packAction(m_controller.get(), &m_host));
    // The file name is made from the clip's padded start: the phrase begins at 1 s and this
    // project keeps its default padding, which gives 0.6. The script exits with 7 and prints
    // nothing, hence the end of the message.
    EXPECT_EQ(*m_controller->status(), "Клип " + clipFileName(m_videoPath, key, 0.6) + " не нарезан: ffmpeg остановился с кодом 7, не сказав почему");
    EXPECT_FALSE(QFile::exists(m_controller->packagePath()));
    EXPECT_EQ(m_controller->phase(), OutputPhase::idle);

    // A video that is gone fails the build instead of making a package of size 0.
    setPhraseText(key, "хороший");
    QFile::remove(m_videoPath);
    EXPECT_FALSE(await(m_controller->buildPackage(m_tools)));
    EXPECT_EQ(*m_controller->status(), "Пакет не собран: " + testing::videoMissingReason("lecture.mp4"));
    EXPECT_FALSE(m_controller->lastPackage());
    EXPECT_TRUE(m_host.snacks.isEmpty());
}

// A video last written at the first second of 1970 (as reproducible builds leave files) is packed
// like any other, its event and the report's day taken from that time.
TEST_F(PackageBuild, AVideoOfTheFirstSecondOf1970IsPacked)
{
    // ReadWrite without Truncate: the time can be set only on an open file, and the contents must
    // stay.
    QFile video(m_videoPath);
    ASSERT_TRUE(video.open(QIODevice::ReadWrite));
    ASSERT_TRUE(video.setFileTime(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QFileDevice::FileModificationTime));
    video.close();
    // SetUp has already recorded the video with its earlier time, and makeController records again
    // only when the record is empty. Without this call the project would take the file for a
    // changed one.
    recordVideo();
    m_controller = makeController();
    addClip(1, 3, "первый");

    await(packAction(m_controller.get(), &m_host));
    ASSERT_TRUE(m_controller->lastPackage()) << m_controller->status().value_or("").toStdString();
    const auto manifest = nlohmann::json::parse(readZipEntries(m_controller->lastPackage()->path).at(0).data.toStdString());
    const auto& report = manifest["parts"][0]["reports"][0];
    // The manifest gives local times without a zone. At UTC+3 the event is at 1970-01-01T03:00:00
    // and the period runs from 1970-01-01T00:00:00 to 1970-01-02T00:00:00; west of Greenwich the
    // day is 31 December 1969.
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0).toLocalTime();
    EXPECT_EQ(QString::fromStdString(report["events"][0]["at"]), epoch.toString("yyyy-MM-dd'T'HH:mm:ss"));
    const QDateTime day(epoch.date(), QTime(0, 0));
    EXPECT_EQ(QString::fromStdString(report["periodFrom"]), day.toString("yyyy-MM-dd'T'HH:mm:ss"));
    EXPECT_EQ(QString::fromStdString(report["periodTo"]), day.addMSecs(86'400'000).toString("yyyy-MM-dd'T'HH:mm:ss"));
}

// The build names the phrase whose clip could never be cut, before it cuts anything.
TEST_F(PackageBuild, AClipWithoutAPositiveLengthStopsTheBuildBeforeAnyCut)
{
    addClip(1, 3, "хороший");
    // The end lies before the start. The message quotes the phrase's own times, 5 and 2 s, without
    // the padding, because those are what the user can correct.
    addClip(5, 2, "обратная фраза");
    await(packAction(m_controller.get(), &m_host));
    EXPECT_EQ(m_controller->status().value_or(""),
              "Пакет не собран: клип «обратная фраза» не нарезать — конец (00:00:02.000) раньше начала "
              "(00:00:05.000). Поправьте время фразы.");
    // The good clip comes first and still is not cut: the lengths are checked for the whole
    // project before the first ffmpeg run.
    EXPECT_EQ(ffmpegRuns(), 0);
    EXPECT_FALSE(QFile::exists(m_controller->packagePath()));
    EXPECT_FALSE(m_controller->lastPackage());
    EXPECT_EQ(m_controller->phase(), OutputPhase::idle);
    EXPECT_TRUE(m_host.snacks.isEmpty());
}

TEST_F(PackageBuild, FailedWriteKeepsTheEarlierPackage)
{
    addClip(1, 3, "первый");
    const auto first = await(m_controller->buildPackage(m_tools));
    ASSERT_TRUE(first);
    const QByteArray before = readAll(first->path);
    // A folder with something in it stands where the archive's temporary file should go, so it can
    // neither be opened for writing nor removed like a file.
    QDir().mkpath(first->path + ".part/blocker");

    EXPECT_FALSE(await(m_controller->buildPackage(m_tools)));
    EXPECT_TRUE(m_controller->status()->startsWith("Пакет не собран: архив не записан")) << m_controller->status()->toStdString();
    // A failed build leaves the earlier result in place, both in the controller and on disk,
    // unlike a cut run, which clears lastPackage.
    EXPECT_EQ(m_controller->lastPackage(), first);
    EXPECT_EQ(readAll(first->path), before);
    EXPECT_EQ(m_controller->phase(), OutputPhase::idle);

    // Building again after the obstacle is gone cuts nothing and replaces the file.
    QDir(first->path + ".part").removeRecursively();
    const int runs = ffmpegRuns();
    const auto again = await(m_controller->buildPackage(m_tools));
    ASSERT_TRUE(again);
    EXPECT_EQ(ffmpegRuns(), runs);
    EXPECT_EQ(readZipEntries(again->path).size(), 2u);
}

// Russian titles hold "...", ":" and more: the clips of such a video are cut once and packed,
// and a long name is shortened to fit.
TEST_F(PackageBuild, VideosWithAnyNameArePackedWithoutCuttingAgain)
{
    // The last name is 125 Cyrillic letters of two bytes each plus ".mp4", 254 bytes in UTF-8.
    // File systems commonly allow 255, so a clip name that adds anything to it has to be
    // shortened.
    for (const QString& name : QStringList {"Ну что ж... поехали.mp4", "Лекция 3: Введение.mp4", "a\\b?.mp4",
                               QString(125, QChar(0x0416)) + ".mp4"}) {
        // A fixture per name, with its own folder and log, so the run count starts from zero each
        // time; the outer fixture's project and controller take no part.
        testing::ProjectFixture video(name);
        testing::writeFile(video.m_videoPath, "video bytes");
        video.addClip(1, 3, "первый");
        auto controller = video.makeController();
        const QString log = video.path("ffmpeg.log");
        const media::MediaTools tools = testing::fakeTools(video.path("tools"), log);
        const auto first = await(controller->buildPackage(tools));
        ASSERT_TRUE(first) << name.toStdString() << ": " << controller->status().value_or("").toStdString();
        // Shows that the recorded clip is recognised under its name. If the name came out
        // differently the second time, the clip would count as due and the log would show a second
        // start.
        EXPECT_EQ(controller->countClipsToCut(tools.h264Encoder()), 0) << name.toStdString();
        ASSERT_TRUE(await(controller->buildPackage(tools))) << name.toStdString();
        EXPECT_EQ(testing::ffmpegStarts(log), 1) << name.toStdString();
    }
}

// The system's reason stays in the message: a full disk and a folder in the way read apart. The
// system's own words and code go to the log.
TEST_F(PackageBuild, ArchiveThatCannotBeWrittenNamesTheSystemsReason)
{
    addClip(1, 3, "первый");
    const QString part = m_controller->packagePath() + ".part";
    const struct {
        const char* what;
        // Returns void because gtest's ASSERT macros can be used only in such functions.
        std::function<void()> obstacle;
        QString reason;
        int code;
    } cases[] = {
        {"full disk", [&] { ASSERT_TRUE(QFile::link("/dev/full", part)); }, "на диске нет места", ENOSPC},
        {"folder in the way", [&] { ASSERT_TRUE(QDir().mkpath(part)); }, "на месте файла — папка", EISDIR},
    };
    for (const auto& c : cases) {
        c.obstacle();
        // Made anew for each case, so that exactly one failure record is expected from the build
        // below.
        diagnostics::testing::LogCapture log;
        EXPECT_FALSE(await(m_controller->buildPackage(m_tools))) << c.what;
        const auto records = log.records("output.pack", "Пакет не собран");
        ASSERT_EQ(records.size(), 1u) << c.what;
        const std::string detail = records[0]["data"].value("detail", "");
        EXPECT_NE(detail.find(std::strerror(c.code)), std::string::npos) << c.what << ": " << detail;
        // The code is looked for between a space and a closing bracket, so 28 would not be found
        // inside a longer number.
        EXPECT_NE(detail.find(" " + std::to_string(c.code) + ")"), std::string::npos) << c.what << ": " << detail;
        EXPECT_EQ(m_controller->status().value_or("").toStdString(),
                  ("Пакет не собран: архив не записан: " + c.reason + " (" + QDir::toNativeSeparators(part) + ")")
                      .toStdString())
            << c.what;
        EXPECT_FALSE(QFileInfo::exists(m_controller->packagePath())) << c.what;
        // One of the two calls fits the obstacle: remove takes away the link, not the device
        // behind it, and rmdir the empty folder. The next case needs the path free.
        QFile::remove(part);
        QDir().rmdir(part);
    }
}

// The package as it was always written: every clip hashed on its own with Qt's SHA-256 before
// the archive, then entry by entry, with the times read back from the package. Clips of more
// than one read and more of them than threads hash at once, so that a hash in the wrong place,
// a clip cut short or a changed layout shows.
TEST_F(PackageBuild, PackageBytesAreThoseOfTheArchiveWrittenClipByClip)
{
    PackageInput input;
    input.videoName = "lecture.mp4";
    input.videoSize = 123;
    input.videoModified = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    input.eventTitle = "Лекция";
    input.targetPath = QDir(m_projectFolder).filePath("lecture.veskpkg");
    // A fixed seed gives the same bytes in every run. Random data also makes a swapped or shifted
    // piece visible, which zeros would hide.
    std::mt19937 random(7);
    for (int i = 0; i < 11; ++i) {
        // The first clip has 9 × 1048576 + 123 = 9437307 bytes, an uneven length well beyond one
        // read; the others differ in size, 1001, 2001 and so on, so a size put beside the wrong
        // clip shows.
        QByteArray bytes(i == 0 ? (9 << 20) + 123 : i * 1000 + 1, Qt::Uninitialized);
        for (char& c : bytes)
            c = char(random());
        const QString file = testing::writeFile(path(QString("clip-%1.mp4").arg(i)), bytes);
        input.clips.push_back({file, QString("key-%1").arg(i), double(i), QString("клип %1").arg(i), "описание"});
    }
    const PackageResult result = writeIntakePackage(input);
    const QByteArray package = readAll(result.path);

    std::vector<qint64> sizes;
    QStringList hashes;
    for (const PackageClip& clip : input.clips) {
        const QByteArray bytes = readAll(clip.path);
        sizes.push_back(bytes.size());
        hashes << QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    const auto manifest = nlohmann::json::parse(readZipEntries(result.path).at(0).data.toStdString());
    // The writer takes the build time itself, so the expected manifest can match only with the
    // time read back from the package.
    const QDateTime builtAt = QDateTime::fromString(QString::fromStdString(manifest["builtAt"]), Qt::ISODate);
    const auto localTime = [](const QDateTime& t) {
        const QDateTime l = t.toLocalTime();
        return zip::ZipTime {l.date().year(), l.date().month(), l.date().day(),
                             l.time().hour(), l.time().minute(), l.time().second()};
    };
    // The first local header starts at byte 0 and belongs to the manifest; its DOS time and date
    // are at 10 and 12.
    const quint32 dosTime = u16(package, 10), dosDate = u16(package, 12);
    // The date holds years since 1980, month and day in 7, 4 and 5 bits; the time holds hours,
    // minutes and half seconds in 5, 6 and 5. 05:06:07 is stored as 5, 6, 3 and reads back as
    // 05:06:06, which packs to the same bits again.
    const zip::ZipTime manifestTime {int(dosDate >> 9) + 1980, int((dosDate >> 5) & 15), int(dosDate & 31),
                                     int(dosTime >> 11), int((dosTime >> 5) & 63), int(dosTime & 31) * 2};
    const QString expected = path("expected.veskpkg");
    {
        zip::ZipWriter zip(expected.toStdString());
        zip.addBytes("manifest.json", manifestText(buildIntakeModel(input, sizes, hashes, builtAt)),
                     {6, 0644, manifestTime});
        for (size_t i = 0; i < input.clips.size(); ++i) {
            const QString& file = input.clips[i].path;
            // permissions() is cut to its twelve mode bits before the regular-file mark is added,
            // and the entry's time is the clip's own, not that of the build.
            zip.addFile(QString("files/att-%1.mp4").arg(i + 1).toStdString(), file.toStdString(),
                        {0, 0100000u | (quint32(std::filesystem::status(file.toStdString()).permissions()) & 07777u),
                         localTime(QFileInfo(file).lastModified())});
        }
        zip.finish();
    }
    EXPECT_EQ(package.size(), result.bytes);
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data
    // on a mismatch.
    EXPECT_TRUE(package == readAll(expected)) << "the package differs from the archive written clip by clip";
}

TEST_F(PackageBuild, WriterFailsOnAMissingClipWithoutLeavingAPart)
{
    PackageInput input;
    input.videoName = "lecture.mp4";
    input.videoModified = QDateTime::currentDateTime();
    input.targetPath = QDir(m_projectFolder).filePath("lecture.veskpkg");
    // The good clip comes before the missing one, so the error must also hold when part of the
    // input is usable.
    input.clips = {{testing::writeFile(path("a.mp4"), "a"), "k1", 0, "a", "a"}, {path("gone.mp4"), "k2", 1, "b", "b"}};
    try {
        writeIntakePackage(input);
        ADD_FAILURE() << "no error";
    } catch (const PackageError& e) {
        EXPECT_TRUE(e.text().startsWith("нет файла клипа")) << e.text().toStdString();
    }
    EXPECT_FALSE(QFile::exists(input.targetPath + ".part"));
    EXPECT_FALSE(QFile::exists(input.targetPath));

    // Without the missing clip the blank name is the one fault left. A single space counts as not
    // filled in.
    input.clips.pop_back();
    input.videoName = " ";
    try {
        writeIntakePackage(input);
        ADD_FAILURE() << "no error";
    } catch (const PackageError& e) {
        EXPECT_EQ(e.text(), "поле «file» не заполнено, а по нему опознаётся источник");
    }
}

#ifdef __linux__
// A clip whose read fails tells why in Russian and names the clip; the system's own words and
// code go to the log. /proc/self/mem is a file that opens and fails its first read, also for root.
TEST_F(PackageBuild, UnreadableClipSaysWhyInRussian)
{
    PackageInput input;
    input.videoName = "lecture.mp4";
    input.videoModified = QDateTime::currentDateTime();
    input.targetPath = QDir(m_projectFolder).filePath("lecture.veskpkg");
    input.clips = {{testing::writeFile(path("a.mp4"), "a"), "k1", 0, "a", "a"}, {"/proc/self/mem", "k2", 1, "b", "b"}};
    try {
        writeIntakePackage(input);
        ADD_FAILURE() << "no error";
    } catch (const PackageError& e) {
        EXPECT_EQ(e.text(), "клип не читается: ошибка чтения или записи диска (/proc/self/mem)");
        EXPECT_TRUE(e.detail().contains("/proc/self/mem")) << e.detail().toStdString();
        // The number of the system error belongs in the detail for the log; the text for the user
        // above has words only.
        EXPECT_TRUE(e.detail().contains(QString::number(EIO))) << e.detail().toStdString();
    }
    EXPECT_FALSE(QFile::exists(input.targetPath + ".part"));
    EXPECT_FALSE(QFile::exists(input.targetPath));
}
#endif

TEST_F(PackageBuild, ACutRunClearsTheLastPackage)
{
    addClip(1, 3, "первый");
    ASSERT_TRUE(await(m_controller->buildPackage(m_tools)));
    // Nothing is left to cut, so the run succeeds with a total of 0, and even such a run drops the
    // last package.
    ASSERT_TRUE(await(m_controller->cutClips(m_tools)));
    EXPECT_EQ(m_controller->total(), 0);
    EXPECT_FALSE(m_controller->lastPackage());
}

TEST_F(PackageBuild, DisposedControllerNeverGetsTheResult)
{
    addClip(1, 3, "big один");
    addClip(5, 6, "big два");
    // With the clips cut beforehand the build goes straight to packing, which the phase check
    // relies on: it runs before the event loop gets a turn.
    ASSERT_TRUE(await(m_controller->cutClips(m_tools)));
    QFuture<std::optional<PackageResult>> build = m_controller->buildPackage(m_tools);
    EXPECT_EQ(m_controller->phase(), OutputPhase::packing);
    m_controller->dispose();
    // The future still finishes after dispose, with no result, so a caller waiting on it is not
    // left hanging.
    EXPECT_FALSE(await(build));
    EXPECT_FALSE(m_controller->lastPackage());
    // The phase stays at packing because a disposed controller's state is no longer updated, not
    // even back to idle.
    EXPECT_EQ(m_controller->phase(), OutputPhase::packing);
}

} // namespace
} // namespace vantrel::output
