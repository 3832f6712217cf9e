/*
 * Checks the installing of ffmpeg from a ZIP and of a speech model from a tar.bz2, on small
 * archives built while the tests run. A test describes a component, packs an archive below its own
 * temporary folder, hands both to unpackComponent or to its background form, then compares the
 * error text and the folder's contents with what is expected. The Install fixture points TMPDIR
 * into that folder before the body runs and restores it afterwards, which is what makes leftover
 * temporary folders countable. The ffmpeg and ffprobe packed here are shell scripts, and the
 * packing uses the zip, tar and bzip2 commands. HostileTar writes its entries straight through
 * libarchive and completes its archive when it is destroyed.
 */
#include "foundation/file_error_reason_qt.h"
#include "media/setup/component_install.h"
#include "media/setup/speech_model.h"
#include "media/tools/tool_platform.h"
#include "media/tools/tools_search.h"

#include "fake_tools.h"
#include "setup_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace vantrel::media {
namespace {

using namespace std::chrono_literals;

using testing::ArchiveFiles;
using testing::await;
using testing::modelFiles;
using testing::packArchive;
using testing::readFile;
using testing::runIn;
using testing::writeFile;
using testing::writeFiles;

// The "vantrel_tar" folders in the system's temporary folder.
QStringList tarTempFolders()
{
    // QDir::tempPath() reads TMPDIR at the time of the call, so after the fixture's SetUp this
    // looks into the test's own folder and not into the shared one. A missing folder gives an
    // empty list too.
    return QDir(QDir::tempPath()).entryList({QStringLiteral("vantrel_tar*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Verifiable unless the build lacks the size and digest; what unpacking checks depends on it.
SetupComponent zipComponent(bool verifiable = true)
{
    // The size and digest count here by being present, not by matching: archives far larger than
    // one byte install with this component, so unpacking itself does not compare them. Their
    // absence makes unpacking judge the content, for example by running the programs.
    SetupComponent c;
    c.id = QStringLiteral("ffmpeg-test");
    c.kind = FetchKind::ffmpegZip;
    c.folder = QStringLiteral("ffmpeg-9.0.2");
    if (verifiable) {
        c.size = 1;
        c.sha256 = QString(64, QLatin1Char('0'));
    }
    return c;
}

// Starts from the ZIP component to get the same optional size and digest, then replaces the fields
// that tell a model from ffmpeg. The folder has to be the model's subfolder name, since the tests
// expect the model at models/ plus that name.
SetupComponent modelComponent(bool verifiable = true)
{
    SetupComponent c = zipComponent(verifiable);
    c.id = QStringLiteral("model-test");
    c.kind = FetchKind::modelTarBz2;
    c.folder = QString::fromLatin1(kSpeechModelSubfolder);
    return c;
}

// Turns a refusal into its user-visible text so that it can be compared in one line; an empty
// string means the action finished. Another exception type is not caught here and fails the test,
// so a comparison also proves that the error arrived as a SetupError.
std::string failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const SetupError& e) {
        return e.message().toStdString();
    }
    return {};
}

// Gives a test its own root folder, with the installation going to "user" and temporary files to
// "tmp" below it. Archives and staging folders lie beside these two, so listing the installation
// does not pick them up.
class Install : public ::testing::Test
{
protected:
    // A system temporary folder of the test's own, so that other tests running at the same time
    // cannot put their folders into what this one counts.
    void SetUp() override
    {
        // The old value is kept as bytes because qgetenv returns a null array for an unset
        // variable and an empty one for a variable set to nothing; TearDown relies on that
        // difference.
        m_savedTmp = qgetenv("TMPDIR");
        // The folder must exist before code under test asks for a temporary folder in it, so it is
        // made before the variable points there.
        QDir().mkpath(path(QStringLiteral("tmp")));
        qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("tmp"))));
    }
    void TearDown() override
    {
        // isNull and not isEmpty: a variable that was set to an empty value is put back as empty,
        // and one that was not set is removed again.
        if (m_savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }

    QString path(const QString& name) const { return m_temp.filePath(name); }
    QString user() const { return path(QStringLiteral("user")); }

    // Packs the files (name -> content) in a staging folder with the zip command.
    QString makeZip(const QString& name, const ArchiveFiles& files)
    {
        // The staging folder carries the archive's name, so two archives made in one test do not
        // pick up each other's files. Two calls with the same name would share a stage and an
        // output path.
        packArchive(path(QStringLiteral("stage-") + name), path(name), QStringLiteral("zip"), {QStringLiteral("-qr")}, files);
        return path(name);
    }
    // The same with tar and bzip2.
    QString makeTarBz2(const QString& name, const ArchiveFiles& files)
    {
        packArchive(path(QStringLiteral("stage-") + name), path(name), QStringLiteral("tar"), {QStringLiteral("-cjf")}, files);
        return path(name);
    }
    // An ffmpeg ZIP as published: both programs in a bin folder, ffmpeg answering -version with the code.
    QString ffmpegZip(const QString& name, int versionCode = 0, bool withProbe = true)
    {
        // The archive's file name becomes part of the version text, so a test can tell which
        // archive an installed ffmpeg came from: "good.zip" answers "ffmpeg version
        // 9.0.2-good.zip". A nonzero versionCode makes the script fail on -version, and withProbe
        // = false leaves the pair incomplete.
        ArchiveFiles files{{bin(platform::ffmpegProgramName()),
                            script(testing::fakeFfmpegBody(QStringLiteral("ffmpeg version 9.0.2-") + name, versionCode))}};
        if (withProbe)
            files.push_back({bin(platform::ffprobeProgramName()), script(ffprobeBody(name))});
        return makeZip(name, files);
    }
    // The path inside the archive, not the installed one: unpacking drops both leading folders and
    // puts the program directly into the component's folder.
    static QString bin(const char* program) { return QStringLiteral("ffmpeg-9.0.2/bin/") + QString::fromUtf8(program); }
    static QByteArray script(const QString& body) { return ("#!/bin/sh\n" + body + "\n").toUtf8(); }
    // The script looks at its second argument, so it answers when one other option comes before
    // -version. For other arguments the test in brackets fails and the script ends with a nonzero
    // code and no output.
    static QString ffprobeBody(const QString& build)
    {
        return QStringLiteral("[ \"$2\" = -version ] && printf 'ffprobe version 9.0.2-%1 Copyright\\n'").arg(build);
    }

    // Deletes the whole tree when the fixture object is destroyed. That happens after TearDown, so
    // TMPDIR no longer points into the tree by then.
    QTemporaryDir m_temp;
    QByteArray m_savedTmp;
};

// Follows a good ZIP from packing to the tool search. Of six packed files four are expected: the
// two programs, LICENSE and README.txt, lifted out of bin and doc into one folder.
TEST_F(Install, ZipInstallsTheProgramsFlatAsExecutablesWhereTheSearchFindsThem)
{
    const QString ffmpeg = QString::fromUtf8(platform::ffmpegProgramName());
    const QString ffprobe = QString::fromUtf8(platform::ffprobeProgramName());
    const QByteArray fakeFfmpeg = ("#!/bin/sh\n" + testing::fakeFfmpegBody(QStringLiteral("ffmpeg version 9.0.2-test"))).toUtf8();
    // This ffprobe exits with 0 but prints nothing. It is accepted because zipComponent() carries
    // a size and digest; without them the same script is refused, as the test of archives that do
    // not work shows.
    const QString zip = makeZip(QStringLiteral("ff.zip"),
                                {{QStringLiteral("ffmpeg-9.0.2/bin/") + ffmpeg, fakeFfmpeg},
                                 {QStringLiteral("ffmpeg-9.0.2/bin/") + ffprobe, "#!/bin/sh\nexit 0\n"},
                                 {QStringLiteral("ffmpeg-9.0.2/bin/ffplay"), "not wanted"},
                                 {QStringLiteral("ffmpeg-9.0.2/LICENSE"), "GPL"},
                                 {QStringLiteral("ffmpeg-9.0.2/doc/README.txt"), "read me"},
                                 {QStringLiteral("ffmpeg-9.0.2/doc/other.html"), "not wanted"}});
    // An earlier installation is replaced.
    writeFile(user() + QStringLiteral("/tools/ffmpeg-9.0.2/") + ffmpeg, "old");

    const QString target = await(runUnpackInBackground(zipComponent(), zip, user()));
    EXPECT_EQ(target, QDir::toNativeSeparators(user() + QStringLiteral("/tools/ffmpeg-9.0.2")));
    // Hidden and system files are listed as well, so a temporary file under a dotted name would
    // show up as an extra entry. Both lists are sorted because the program names depend on the
    // platform and so does their place among the others.
    QStringList names = QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System); // no temporary left
    names.sort();
    QStringList expected{ffmpeg, ffprobe, QStringLiteral("LICENSE"), QStringLiteral("README.txt")};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(readFile(target + QLatin1Char('/') + ffmpeg), fakeFfmpeg);
    // The installed scripts must carry execute permission, or the search below could not start
    // them to read a version.
    EXPECT_TRUE(QFileInfo(target + QLatin1Char('/') + ffmpeg).isExecutable());
    EXPECT_TRUE(QFileInfo(target + QLatin1Char('/') + ffprobe).isExecutable());

    // Closes the loop between installing and finding: the search is given the tools folder, not
    // the versioned folder in it, and has to arrive at the same path and the version text that the
    // packed script prints.
    const ToolsLookup found = await(probeToolDirs(std::nullopt, QString(), ownToolDirs(user() + QStringLiteral("/tools"))));
    // The streamed message is evaluated when the assertion fails, so notFound() is not
    // dereferenced after a successful search.
    ASSERT_TRUE(found.found()) << found.notFound()->message.toStdString();
    EXPECT_EQ(found.found()->ffmpeg, target + QLatin1Char('/') + ffmpeg);
    EXPECT_EQ(found.found()->version, QStringLiteral("ffmpeg version 9.0.2-test"));
}

// A ZIP is refused unless both programs are in it, and with one and the same message whether
// ffprobe is missing outright or another ff-program stands in its place.
TEST_F(Install, ZipWithoutBothProgramsOfThisSystemIsRefused)
{
    const QString ffmpeg = QString::fromUtf8(platform::ffmpegProgramName());
    const std::string message = "В архиве нет ffmpeg и ffprobe.";
    const QString onlyFfmpeg = makeZip(QStringLiteral("one.zip"), {{QStringLiteral("bin/") + ffmpeg, "x"}});
    EXPECT_EQ(failureOf([&] { unpackComponent(zipComponent(), onlyFfmpeg, user()); }), message);
    // What was written went with the folder it was unpacked into.
    EXPECT_EQ(QDir(user() + QStringLiteral("/tools")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());

    // Two names beginning with "ff" are not the pair of programs.
    const QString other = makeZip(QStringLiteral("other.zip"),
                                  {{QStringLiteral("bin/") + ffmpeg, "x"}, {QStringLiteral("bin/ffplay"), "y"}});
    // Unpacks below a second user folder, "user2", so that the result does not depend on what the
    // first refusal did to "user".
    EXPECT_EQ(failureOf([&] { unpackComponent(zipComponent(), other, user() + QStringLiteral("2")); }), message);

    writeFile(path(QStringLiteral("broken.zip")), "PK this is no archive");
    // Asks for a failure without fixing its words; the exact text for a file that is no ZIP is
    // compared in the test of archive failures.
    EXPECT_FALSE(failureOf([&] { unpackComponent(zipComponent(), path(QStringLiteral("broken.zip")), user()); }).empty());
}

// Covers the model's way through the temporary folder: a good archive, one without the expected
// folder and one that is broken must each leave no vantrel_tar folder behind.
TEST_F(Install, ModelArchiveUnpacksTheModelFolderAndRemovesItsTemporaryFolder)
{
    // A precondition for the counts below: if the fixture's TMPDIR had not taken effect, they
    // would be taken in the shared folder and could be disturbed by other processes.
    ASSERT_EQ(QDir::tempPath(), path(QStringLiteral("tmp")));
    const QStringList before; // nothing
    const QString sub = QString::fromLatin1(kSpeechModelSubfolder);
    ArchiveFiles files = modelFiles({QStringLiteral("encoder.int8.onnx"), QStringLiteral("decoder.int8.onnx"),
                                     QStringLiteral("joiner.int8.onnx"), QStringLiteral("tokens.txt")});
    // A long name, so the reader must understand the tar's long-name entries.
    const QString deep = sub + QStringLiteral("/test_wavs/") + QString(120, QLatin1Char('w')) + QStringLiteral(".wav");
    // The last name alone is 120 + 4 = 124 bytes, more than the 100 bytes a plain tar header has
    // for a name, and it has no slash at which it could be divided.
    files.push_back({deep, "wave"});
    const QString archive = makeTarBz2(QStringLiteral("model.tar.bz2"), files);

    const QString folder = await(runUnpackInBackground(modelComponent(), archive, user()));
    EXPECT_EQ(folder, QDir::toNativeSeparators(user() + QStringLiteral("/models/") + sub));
    EXPECT_EQ(readFile(user() + QStringLiteral("/models/") + deep), "wave");
    // The search starts at the models folder, one level above the files, and has to return the
    // same folder as the installation did.
    const auto paths = findModelFiles(user() + QStringLiteral("/models"));
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->dir, folder);
    EXPECT_EQ(tarTempFolders(), before);

    // Without the model's folder the installation fails, and what was unpacked goes too.
    const QString flat = makeTarBz2(QStringLiteral("flat.tar.bz2"), {{QStringLiteral("other/tokens.txt"), "t"}});
    // The archive is readable and even holds a tokens.txt, but under "other/". The folder's name
    // is what decides here, so the file must not pass for a model.
    EXPECT_EQ(failureOf([&] { unpackComponent(modelComponent(), flat, path(QStringLiteral("u2"))); }),
              "В архиве нет папки " + sub.toStdString() + ".");
    EXPECT_EQ(QDir(path(QStringLiteral("u2/models"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_EQ(tarTempFolders(), before);

    writeFile(path(QStringLiteral("broken.tar.bz2")), "BZh9 but nothing more");
    // Calls the tar step directly, without a component. The file begins with a valid bzip2
    // signature, so it fails on the missing data and not on an unknown format.
    EXPECT_FALSE(failureOf([&] { unpackTarBz2(path(QStringLiteral("broken.tar.bz2")), path(QStringLiteral("u3"))); }).empty());
    EXPECT_EQ(tarTempFolders(), before);
}

// Writes a bzip2 tar with entries no tar command would make on its own.
class HostileTar
{
public:
    // Opening is checked with EXPECT because an ASSERT returns from the function, which is not
    // possible in a constructor. The archive handle belongs to this object until the destructor
    // frees it.
    explicit HostileTar(const QString& path) : m_archive(archive_write_new())
    {
        // The restricted pax format writes ordinary tar headers where they suffice and adds
        // extended ones where they do not. The 300-byte name used further down needs such an
        // extension.
        archive_write_set_format_pax_restricted(m_archive);
        archive_write_add_filter_bzip2(m_archive);
        EXPECT_EQ(archive_write_open_filename(m_archive, QFile::encodeName(path).constData()), ARCHIVE_OK);
    }
    ~HostileTar()
    {
        // Closing writes the end of the tar and flushes the bzip2 filter. Until then the file on
        // disk is incomplete, so users of this class put it in a block of its own and read the
        // archive after that block.
        archive_write_close(m_archive);
        archive_write_free(m_archive);
    }
    // Writes one header and, for a regular file, its data. The link argument is read according to
    // the type: AE_IFLNK makes it a symbolic link's target, AE_IFREG turns the entry into a hard
    // link to that name.
    void add(const char* name, mode_t type, const QByteArray& data = {}, const char* link = nullptr)
    {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name);
        archive_entry_set_filetype(entry, type);
        archive_entry_set_perm(entry, 0644);
        // The size goes into the header and must be known before the data is written. Folders,
        // links and pipes carry no data, so theirs is zero.
        archive_entry_set_size(entry, type == AE_IFREG ? data.size() : 0);
        if (link && type == AE_IFLNK)
            archive_entry_set_symlink(entry, link);
        if (link && type == AE_IFREG)
            archive_entry_set_hardlink(entry, link);
        EXPECT_EQ(archive_write_header(m_archive, entry), ARCHIVE_OK) << name;
        if (type == AE_IFREG && !data.isEmpty())
            archive_write_data(m_archive, data.constData(), data.size());
        archive_entry_free(entry);
    }

private:
    archive* m_archive;
};

// One archive mixes plain entries with ones that climb out, are absolute, or are links or pipes.
// Unpacking must not throw, must write the plain ones and must leave nothing of the others.
TEST_F(Install, TarEntriesOutsideTheDestinationOrNotPlainAreSkipped)
{
    const QString archive = path(QStringLiteral("hostile.tar.bz2"));
    // The destination lies one level below "area", so an entry that climbs a single step lands in
    // "area" and is caught by the listing of that folder below.
    const QString dest = path(QStringLiteral("area/models"));
    {
        HostileTar tar(archive);
        tar.add("model/", AE_IFDIR);
        tar.add("model/tokens.txt", AE_IFREG, "tokens");
        tar.add("../climbed.txt", AE_IFREG, "out");
        // Going down once and up twice also ends outside: models/model/../../climbed2.txt is
        // area/climbed2.txt. Looking for ".." at the start of the name would miss this one.
        tar.add("model/../../climbed2.txt", AE_IFREG, "out");
        // The resolved path area/models-sibling/x.txt begins with the same characters as
        // area/models. A comparison of the plain text, without a separator at the end, would take
        // it for a path inside.
        tar.add("../models-sibling/x.txt", AE_IFREG, "beside");
        tar.add(QFile::encodeName(path(QStringLiteral("absolute.txt"))).constData(), AE_IFREG, "abs");
        tar.add("model/link", AE_IFLNK, {}, "/etc/passwd");
        // The target is a legitimate file in the same archive, and the entry is still expected to
        // be skipped: hard links are left out whatever they point to.
        tar.add("model/hard", AE_IFREG, {}, "model/tokens.txt");
        tar.add("model/fifo", AE_IFIFO);
        // A backslash is taken as a separator, so this entry is expected as the folder "back" with
        // slash.txt in it, not as a single file with backslashes in its name.
        tar.add("model\\back\\slash.txt", AE_IFREG, "either separator");
        // Placed last to show that a skipped entry does not end the unpacking of those after it.
        tar.add("model/after.txt", AE_IFREG, "the rest still comes");
    }
    unpackTarBz2(archive, dest);

    QStringList written;
    // Lists folders, hidden entries and system entries too. The last of these matters for the
    // pipe, which QDir counts as a system file and would otherwise leave out.
    QDirIterator it(path(QStringLiteral("area")), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        written.append(QDir(path(QStringLiteral("area"))).relativeFilePath(it.next()));
    written.sort();
    EXPECT_EQ(written, (QStringList{QStringLiteral("models"), QStringLiteral("models/model"),
                                    QStringLiteral("models/model/after.txt"), QStringLiteral("models/model/back"),
                                    QStringLiteral("models/model/back/slash.txt"),
                                    QStringLiteral("models/model/tokens.txt")}));
    // These two would lie outside "area", where the listing does not reach, so they are looked for
    // by name.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("absolute.txt"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("climbed.txt"))));
}

TEST(SpeechModelFiles, PrefersInt8AndFindsTheModelInItsSubfolder)
{
    QTemporaryDir temp;
    // Writes one-letter files, since the search is judged here by names and places, and returns
    // the folder in native form, as the expected paths are spelled.
    const auto make = [&](const QString& folder, const QStringList& names) {
        for (const QString& name : names)
            writeFile(temp.filePath(folder + QLatin1Char('/') + name), "m");
        return QDir::toNativeSeparators(temp.filePath(folder));
    };
    // The choice is made file by file: encoder and joiner exist in both forms and resolve to int8,
    // while the decoder exists in the plain form alone and resolves to that. A mixed set is a
    // valid model.
    const QString both = make(QStringLiteral("both"),
                              {QStringLiteral("encoder.onnx"), QStringLiteral("encoder.int8.onnx"), QStringLiteral("decoder.onnx"),
                               QStringLiteral("joiner.onnx"), QStringLiteral("joiner.int8.onnx"), QStringLiteral("tokens.txt")});
    EXPECT_EQ(findModelFiles(both),
              (SpeechModelPaths{both, both + QStringLiteral("/encoder.int8.onnx"), both + QStringLiteral("/decoder.onnx"),
                                both + QStringLiteral("/joiner.int8.onnx"), both + QStringLiteral("/tokens.txt")}));

    const QString sub = QStringLiteral("parent/") + QString::fromLatin1(kSpeechModelSubfolder);
    const QString inner = make(sub, {QStringLiteral("encoder.onnx"), QStringLiteral("decoder.onnx"),
                                     QStringLiteral("joiner.onnx"), QStringLiteral("tokens.txt")});
    // The files lie one level down, in the subfolder with the model's name. The result must name
    // that inner folder and not the one that was asked for.
    const auto viaParent = findModelFiles(temp.filePath(QStringLiteral("parent")));
    ASSERT_TRUE(viaParent);
    EXPECT_EQ(viaParent->dir, inner);
    EXPECT_EQ(viaParent->encoder, inner + QStringLiteral("/encoder.onnx"));

    make(QStringLiteral("noTokens"), {QStringLiteral("encoder.onnx"), QStringLiteral("decoder.onnx"), QStringLiteral("joiner.onnx")});
    // One missing file out of four makes the result empty, not partly filled, and a folder that
    // does not exist gives the same answer without an error.
    EXPECT_EQ(findModelFiles(temp.filePath(QStringLiteral("noTokens"))), std::nullopt);
    EXPECT_EQ(findModelFiles(temp.filePath(QStringLiteral("absent"))), std::nullopt);
    // A folder named like a model file is not one.
    make(QStringLiteral("dirs/tokens.txt"), {QStringLiteral("x")});
    // The other three names are real files here, so the folder called tokens.txt is the single
    // reason for the empty result.
    make(QStringLiteral("dirs"), {QStringLiteral("encoder.onnx"), QStringLiteral("decoder.onnx"), QStringLiteral("joiner.onnx")});
    EXPECT_EQ(findModelFiles(temp.filePath(QStringLiteral("dirs"))), std::nullopt);
}

// A tar cut off in the middle of an entry's data, packed with bzip2.
QString cutTarBz2(const QString& folder)
{
    // The data is 200000 bytes long and the tar is shortened to 100000, so the cut falls inside
    // this file's data and its header still promises the full length.
    writeFile(folder + QStringLiteral("/cut/model/big.bin"), QByteArray(200000, 'x'));
    runIn(folder + QStringLiteral("/cut"), QStringLiteral("tar"),
          {QStringLiteral("-cf"), folder + QStringLiteral("/cut.tar"), QStringLiteral("model")});
    QFile::resize(folder + QStringLiteral("/cut.tar"), 100000);
    // Compresses after the cut, so the bzip2 stream itself is complete and passes its own check.
    // The damage becomes visible when the tar inside is read.
    runIn(folder, QStringLiteral("bzip2"), {QStringLiteral("-k"), folder + QStringLiteral("/cut.tar")});
    return folder + QStringLiteral("/cut.tar.bz2");
}

// Compares whole messages, so a user learns which archive was chosen and a reason in Russian. The
// cases differ in where reading stops: at the missing file, at the archive format, or in the
// middle of an entry.
TEST_F(Install, ArchiveFailuresNameTheChosenArchiveAndAReasonInRussian)
{
    writeFile(path(QStringLiteral("text")), "plain text, no tar");
    // Makes text.bz2, a sound bzip2 file around something that is no tar. The reason then has to
    // come from the inner format and not from the compression.
    runIn(m_temp.path(), QStringLiteral("bzip2"), {QStringLiteral("-k"), path(QStringLiteral("text"))});
    writeFile(path(QStringLiteral("garbage.zip")), "PK this is no archive");
    struct Case {
        const char* name;
        SetupComponent component;
        QString archive;
        QString reason;
    };
    const Case cases[] = {
        {"no tar inside the bzip2", modelComponent(), path(QStringLiteral("text.bz2")), QStringLiteral("это не архив tar.bz2")},
        {"a tar cut mid-entry", modelComponent(), cutTarBz2(m_temp.path()),
         QStringLiteral("архив повреждён или скачан не до конца")},
        {"no model archive at all", modelComponent(), path(QStringLiteral("absent.tar.bz2")), QStringLiteral("файла нет")},
        {"no ZIP", zipComponent(), path(QStringLiteral("garbage.zip")),
         QStringLiteral("это не архив ZIP или он скачан не до конца")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message =
            QString::fromStdString(failureOf([&] { unpackComponent(c.component, c.archive, user()); }));
        // The two-argument form of arg fills both places in one pass, so a percent sign in the
        // archive's path would not be taken for a placeholder.
        EXPECT_EQ(message.toStdString(), QStringLiteral("Архив %1 не читается: %2.").arg(c.archive, c.reason).toStdString());
        EXPECT_EQ(tarTempFolders(), QStringList());
    }
    // libarchive's own words are kept for the log.
    try {
        unpackComponent(modelComponent(), path(QStringLiteral("text.bz2")), user());
        ADD_FAILURE() << "installed";
    } catch (const SetupError& e) {
        EXPECT_FALSE(e.detail().isEmpty());
        // The library's English text must be available in detail() and must stay out of message(),
        // which is what the user gets to see.
        EXPECT_FALSE(e.message().contains(e.detail()));
    }
}

// Covers two separate brakes, the size limit and the free space, for both kinds of archive. The
// last two lines unpack the same archives without lowered limits, which shows that the archives
// themselves were not the cause.
TEST_F(Install, UnpackingStopsPastItsLimitOrTheFreeSpace)
{
    // Zeros compress so well that the archive's own size says little about what comes out. 3 MiB
    // unpacked is above the 1 MiB limit and above both simulated disk sizes used here, 512 KiB and
    // 2 MiB.
    const QByteArray zeros(3 * 1048576, '\0'); // a few kilobytes packed
    const QString tar = makeTarBz2(QStringLiteral("big.tar.bz2"), {{QString::fromLatin1(kSpeechModelSubfolder) + QStringLiteral("/encoder.onnx"), zeros}});
    const QString zip = makeZip(QStringLiteral("big.zip"), {{QString::fromUtf8(platform::ffmpegProgramName()), zeros},
                                                           {QString::fromUtf8(platform::ffprobeProgramName()), "x"}});
    UnpackLimits lowered;
    lowered.ffmpegZip = 1048576;
    lowered.modelTarBz2 = 1048576;
    UnpackLimits full; // the real limits, but a nearly full disk
    // Free space is a replaceable function, so no real disk has to be filled. 512 KiB is less than
    // one whole megabyte, and the expected messages accordingly speak of 0 МБ.
    full.freeSpace = [](const QString&) { return std::int64_t{512 * 1024}; };
    UnpackLimits fullDestination; // the temporary folder has room, the models folder not
    // Answers by folder: 2 MiB below the user folder and 1 TiB elsewhere. The 3 MiB model thus
    // passes the temporary folder and fails in the models folder, and the message has to name the
    // latter.
    fullDestination.freeSpace = [this](const QString& folder) {
        return folder.startsWith(user()) ? std::int64_t{2 * 1048576} : std::int64_t{1} << 40;
    };
    struct Case {
        const char* name;
        SetupComponent component;
        QString archive;
        UnpackLimits limits;
        QString message;
    };
    const QString models = QDir::toNativeSeparators(user() + QStringLiteral("/models"));
    // The folder in the message shows the stage that ran out of room. For a model that is first
    // the system's temporary folder and then the models folder; for ffmpeg it is the hidden ".new"
    // folder beside the future installation.
    const Case cases[] = {
        {"model past the limit", modelComponent(), tar, lowered,
         QStringLiteral("Архив %1 при распаковке вырастает больше 1 МБ: это не тот файл.").arg(tar)},
        {"ffmpeg past the limit", zipComponent(), zip, lowered,
         QStringLiteral("Архив %1 при распаковке вырастает больше 1 МБ: это не тот файл.").arg(zip)},
        {"model on a full disk", modelComponent(), tar, full,
         QStringLiteral("Не хватает места: в %1 свободно 0 МБ, а архив %2 при распаковке больше.")
             .arg(QDir::toNativeSeparators(QDir::tempPath()), tar)},
        {"model into a full models folder", modelComponent(), tar, fullDestination,
         QStringLiteral("Не хватает места: в %1 свободно 2 МБ, а архив %2 при распаковке больше.").arg(models, tar)},
        {"ffmpeg on a full disk", zipComponent(false), zip, full,
         QStringLiteral("Не хватает места: в %1 свободно 0 МБ, а архив %2 при распаковке больше.")
             .arg(QDir::toNativeSeparators(user() + QStringLiteral("/tools/.ffmpeg-9.0.2.new")), zip)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { unpackComponent(c.component, c.archive, user(), c.limits); }), c.message.toStdString());
        EXPECT_EQ(tarTempFolders(), QStringList());
        // A model file that was partly written before the stop must not remain where the search
        // would find it.
        EXPECT_FALSE(QFile::exists(user() + QStringLiteral("/models/") + QString::fromLatin1(kSpeechModelSubfolder)
                                   + QStringLiteral("/encoder.onnx")));
    }
    // Within the limits the same archives install.
    EXPECT_NO_THROW(unpackComponent(modelComponent(), tar, user()));
    // The ffmpeg in this ZIP is nothing but zeros and could not run. It installs because the
    // component has a size and digest, and the program is then not put to the test.
    EXPECT_NO_THROW(unpackComponent(zipComponent(), zip, user()));
}

// Without a size and digest, ffmpeg has to answer -version and a model has to contain its files.
// The cases pair an accepted and a refused archive of either kind, with an earlier ffmpeg in place
// so that damage to it would show.
TEST_F(Install, AnArchiveNobodyVouchesForIsJudgedByWhatItHolds)
{
    const QString ffmpeg = QString::fromUtf8(platform::ffmpegProgramName());
    const QString tools = user() + QStringLiteral("/tools/ffmpeg-9.0.2");
    const QString sub = QString::fromLatin1(kSpeechModelSubfolder);
    const QString zipMessage = QStringLiteral("ffmpeg из %1 ответил ошибкой 3.");
    struct Case {
        const char* name;
        SetupComponent component;
        QString archive;
        std::string failure; // empty: installs
    };
    const QString working = ffmpegZip(QStringLiteral("working.zip"));
    const QString broken = ffmpegZip(QStringLiteral("broken.zip"), 3);
    // ffmpeg itself works here and ffprobe is left out, so the refusal comes from the missing
    // partner and not from a program that failed.
    const QString half = ffmpegZip(QStringLiteral("half.zip"), 0, false);
    const QString model = makeTarBz2(QStringLiteral("model.tar.bz2"), modelFiles());
    const QString noModel = makeTarBz2(QStringLiteral("nomodel.tar.bz2"), {{sub + QStringLiteral("/readme.txt"), "r"}});
    const Case cases[] = {
        {"ffmpeg that answers", zipComponent(false), working, ""},
        {"ffmpeg that fails -version", zipComponent(false), broken, zipMessage.arg(broken).toStdString()},
        {"ffmpeg without ffprobe", zipComponent(false), half, "В архиве нет ffmpeg и ffprobe."},
        {"model files", modelComponent(false), model, ""},
        {"no model files", modelComponent(false), noModel,
         "В архиве нет модели: нужны encoder…onnx, decoder…onnx, joiner…onnx и tokens.txt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier ffmpeg installation; a refused archive leaves it as it was.
        QDir(user()).removeRecursively();
        // Restores the starting point for every case, since an accepted ffmpeg overwrites this
        // file. The wrapper stops the test if writing it fails, because the comparisons below
        // would then mean nothing.
        ASSERT_NO_FATAL_FAILURE(writeFile(tools + QLatin1Char('/') + ffmpeg, "earlier"));
        const std::string failure = failureOf([&] { unpackComponent(c.component, c.archive, user()); });
        EXPECT_EQ(failure, c.failure);
        QStringList toolFolders = QDir(user() + QStringLiteral("/tools")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        EXPECT_EQ(toolFolders, QStringList{QStringLiteral("ffmpeg-9.0.2")}); // no unpacked copy left beside it
        const bool ffmpegInstalled = c.component.kind == FetchKind::ffmpegZip && c.failure.empty();
        // The file still reads "earlier" unless an ffmpeg archive was accepted. That includes the
        // model cases: installing a model, or failing to, does not touch the tools folder.
        EXPECT_EQ(readFile(tools + QLatin1Char('/') + ffmpeg) == "earlier", !ffmpegInstalled);
        if (ffmpegInstalled) {
            EXPECT_TRUE(QFileInfo(tools + QLatin1Char('/') + ffmpeg).isExecutable());
            EXPECT_TRUE(QFile::exists(tools + QLatin1Char('/') + QString::fromUtf8(platform::ffprobeProgramName())));
        }
        if (c.component.kind == FetchKind::modelTarBz2) {
            // The model's folder exists exactly when the case is expected to succeed. "user" was
            // emptied at the start of the case, so the folder cannot come from an earlier one.
            EXPECT_EQ(QFileInfo::exists(user() + QStringLiteral("/models/") + sub), c.failure.empty());
        }
    }

    // With a size and digest the content is the publisher's; a failing ffmpeg is installed as it is.
    EXPECT_EQ(failureOf([&] { unpackComponent(zipComponent(), broken, user()); }), "");
}

// Every file and folder below the folder, hidden ones too, with the bytes of each file.
std::map<QString, QByteArray> contentsOf(const QString& folder)
{
    std::map<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        contents[QDir(folder).relativeFilePath(entry)] = QFileInfo(entry).isDir() ? QByteArray("<folder>") : readFile(entry);
    }
    return contents;
}

// Installs a model, then tries seven archives that must be refused at different stages, and after
// each expects the models folder to be the same byte for byte. A good archive at the end shows
// that the refusals left nothing in its way.
TEST_F(Install, AModelArchiveThatIsNotWholeLeavesTheInstalledModelAsItWas)
{
    const QByteArray sub = kSpeechModelSubfolder;
    const QString models = user() + QStringLiteral("/models");
    // Files of other bytes than any archive below has, so that a file replaced by one shows.
    ArchiveFiles earlier = modelFiles();
    for (auto& [name, content] : earlier)
        content.prepend("earlier ");
    ASSERT_NO_THROW(unpackComponent(modelComponent(false), makeTarBz2(QStringLiteral("earlier.tar.bz2"), earlier), user()));
    const auto installed = contentsOf(models);
    ASSERT_TRUE(findModelFiles(models));

    ArchiveFiles empty = modelFiles();
    // Names and places stay right and the content goes, so a check of the names alone would accept
    // this archive.
    for (auto& [name, content] : empty)
        content.clear();
    const QString emptyFiles = makeTarBz2(QStringLiteral("empty.tar.bz2"), empty);
    writeFiles(path(QStringLiteral("cutstage")), modelFiles());
    writeFile(path(QStringLiteral("cutstage/") + QString::fromLatin1(sub) + QStringLiteral("/zz-big.bin")), QByteArray(300000, 'b'));
    // Sorting by name fixes the order of the entries, which otherwise follows the file system.
    // "zz-big.bin" then comes last, behind the files a model needs.
    runIn(path(QStringLiteral("cutstage")), QStringLiteral("tar"),
          {QStringLiteral("--sort=name"), QStringLiteral("-cf"), path(QStringLiteral("cut.tar")), QString::fromLatin1(sub)});
    // The four model files come first, so only the last entry is cut.
    QFile::resize(path(QStringLiteral("cut.tar")), QFileInfo(path(QStringLiteral("cut.tar"))).size() - 150000);
    runIn(m_temp.path(), QStringLiteral("bzip2"), {QStringLiteral("-k"), path(QStringLiteral("cut.tar"))});
    const QString cut = path(QStringLiteral("cut.tar.bz2"));
    const QString fileAndFolder = path(QStringLiteral("both.tar.bz2"));
    const QString longName = path(QStringLiteral("long.tar.bz2"));
    const QString fileForFolder = path(QStringLiteral("file.tar.bz2"));
    {
        // The three writers live in this block so that their archives are complete when the cases
        // open them. Their entries cannot be made from an ordinary staging folder: one name as
        // both file and folder, or a name longer than the file system takes.
        HostileTar both(fileAndFolder);
        for (const auto& [name, content] : modelFiles())
            both.add(name.toUtf8().constData(), AE_IFREG, content);
        both.add((sub + "/encoder.onnx/inner.txt").constData(), AE_IFREG, "x");
        HostileTar tooLong(longName);
        for (const auto& [name, content] : modelFiles())
            tooLong.add(name.toUtf8().constData(), AE_IFREG, content);
        tooLong.add((sub + "/" + QByteArray(300, 'n')).constData(), AE_IFREG, "x");
        HostileTar file(fileForFolder);
        // The name is right but it is a file, so the expected message is the one for a missing
        // folder.
        file.add(sub.constData(), AE_IFREG, "a file where the model folder goes");
    }
    const QString good = makeTarBz2(QStringLiteral("good2.tar.bz2"), modelFiles());
    // Stands for a recogniser that rejects files which are complete and well named. It throws a
    // plain std::runtime_error, while failureOf catches SetupError, so the installer has to pass
    // the text on in its own error type.
    const SpeechModelCheck refuses = [](const SpeechModelPaths& model) {
        // The check must see the new files in a folder marked ".new", before they take the
        // installed model's place; after the exchange a refusal would come too late.
        EXPECT_TRUE(model.dir.contains(QStringLiteral(".new"))) << model.dir.toStdString(); // looked at apart
        throw std::runtime_error("Модель распознавания не подходит: в tokens.txt нет знака <blk>");
    };
    struct Case {
        const char* name;
        SetupComponent component;
        QString archive;
        SpeechModelCheck check;
        QString failure;
    };
    // The cut archive appears with and without a digest because completeness is demanded in both
    // cases, unlike the running of ffmpeg, which a digest makes unnecessary.
    const Case cases[] = {
        {"four empty files", modelComponent(false), emptyFiles, {},
         QStringLiteral("В архиве модели пустой файл encoder.onnx: архив повреждён или это не та модель.")},
        {"cut mid-entry", modelComponent(false), cut, {},
         QStringLiteral("Архив %1 не читается: архив повреждён или скачан не до конца.").arg(cut)},
        {"cut mid-entry, with a digest", modelComponent(), cut, {},
         QStringLiteral("Архив %1 не читается: архив повреждён или скачан не до конца.").arg(cut)},
        {"a file and a folder of one name", modelComponent(false), fileAndFolder, {},
         QStringLiteral("Архив %1 не ставится: в нём «%2/encoder.onnx» — и файл, и папка.")
             .arg(fileAndFolder, QString::fromLatin1(sub))},
        {"a 300-character name", modelComponent(false), longName, {},
         QStringLiteral("Архив %1 не ставится: в нём есть имя длиннее 255 байт, такого файла здесь не записать.").arg(longName)},
        {"a file named like the model folder", modelComponent(false), fileForFolder, {},
         QStringLiteral("В архиве нет папки %1.").arg(QString::fromLatin1(sub))},
        {"files the recogniser refuses", modelComponent(false), good, refuses,
         QStringLiteral("Модель распознавания не подходит: в tokens.txt нет знака <blk>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { unpackComponent(c.component, c.archive, user(), {}, c.check); }), c.failure.toStdString());
        // Covers hidden entries as well, so this also proves that no ".new" or other working
        // folder stayed among the models.
        EXPECT_EQ(contentsOf(models), installed);
        const auto found = findModelFiles(models);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->dir, QDir::toNativeSeparators(models + QLatin1Char('/') + QString::fromLatin1(sub)));
        EXPECT_EQ(tarTempFolders(), QStringList());
    }

    // Nothing left behind stands in the way of a good archive, which replaces the model whole.
    ArchiveFiles newer = modelFiles({QStringLiteral("encoder.int8.onnx"), QStringLiteral("decoder.onnx"),
                                     QStringLiteral("joiner.onnx"), QStringLiteral("tokens.txt")});
    // Counts the calls of the check: a good archive has to be shown to it exactly once, neither
    // skipped nor repeated after the exchange.
    int checked = 0;
    EXPECT_NO_THROW(unpackComponent(modelComponent(false), makeTarBz2(QStringLiteral("newer.tar.bz2"), newer), user(), {},
                                    [&](const SpeechModelPaths&) { ++checked; }));
    EXPECT_EQ(checked, 1);
    // The names in ArchiveFiles already begin with the model's subfolder, so they serve as keys
    // unchanged and just the folder itself is added. Since the map must match fully, an old
    // encoder.onnx left beside the new encoder.int8.onnx would fail here.
    std::map<QString, QByteArray> expected{{QString::fromLatin1(sub), "<folder>"}};
    for (const auto& [name, content] : newer)
        expected[name] = content;
    EXPECT_EQ(contentsOf(models), expected);
}

// The counterpart for ffmpeg: programs are run before they replace anything, and an answer that is
// wrong, endless or absent leaves the earlier installation byte for byte as it was.
TEST_F(Install, AnFfmpegArchiveThatDoesNotWorkLeavesTheInstalledOneAsItWas)
{
    const QString tools = user() + QStringLiteral("/tools");
    ASSERT_NO_THROW(unpackComponent(zipComponent(false), ffmpegZip(QStringLiteral("good.zip")), user()));
    const auto installed = contentsOf(tools);
    const QString goodFfmpeg = testing::fakeFfmpegBody(QStringLiteral("ffmpeg version 9.0.2-x"));
    const QString pidFile = path(QStringLiteral("child.pid"));
    // The shell starts a sleeping child, writes the child's process number to the file and waits.
    // Both outlive the one-second limit, so ending the shell alone would leave the child running.
    const QString hangs = QStringLiteral("sleep 300 & echo $! > '%1'; wait").arg(pidFile);
    struct Case {
        const char* name;
        QString ffmpeg;
        QString ffprobe;
        std::chrono::milliseconds limit;
        QString failure; // %1: the archive
    };
    // An exit code of 0 is not enough, and the answer has to carry the program's own name: a
    // working ffmpeg under the name ffprobe is refused. The endless writer has 60 seconds, so the
    // 64 KB bound on the answer is what stops it.
    const Case cases[] = {
        {"an ffmpeg that only exits 0", QStringLiteral("exit 0"), ffprobeBody(QStringLiteral("x")), 60s,
         QStringLiteral("ffmpeg из %1 — не ffmpeg: на «-version» он не ответил строкой «ffmpeg version …».")},
        {"an ffprobe that only exits 0", goodFfmpeg, QStringLiteral("exit 0"), 60s,
         QStringLiteral("ffprobe из %1 — не ffprobe: на «-version» он не ответил строкой «ffprobe version …».")},
        {"an ffprobe that is another ffmpeg", goodFfmpeg, goodFfmpeg, 60s,
         QStringLiteral("ffprobe из %1 — не ffprobe: на «-version» он не ответил строкой «ffprobe version …».")},
        {"an ffmpeg that writes without end", QStringLiteral("exec yes"), ffprobeBody(QStringLiteral("x")), 60s,
         QStringLiteral("ffmpeg из %1 не запускается: ответ длиннее 64 КБ")},
        {"an ffmpeg whose child sleeps", hangs, ffprobeBody(QStringLiteral("x")), 1s,
         QStringLiteral("ffmpeg из %1 не запускается: нет ответа за 1 с")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so a file found afterwards belongs to the case just run. The
        // check after the loop depends on the hanging case being the last one, since a later case
        // would delete its file.
        QFile::remove(pidFile);
        const QString zip = makeZip(QStringLiteral("bad%1.zip").arg(++n),
                                    {{bin(platform::ffmpegProgramName()), script(c.ffmpeg)},
                                     {bin(platform::ffprobeProgramName()), script(c.ffprobe)}});
        UnpackLimits limits;
        limits.toolRunLimit = c.limit;
        EXPECT_EQ(failureOf([&] { unpackComponent(zipComponent(false), zip, user(), limits); }),
                  c.failure.arg(zip).toStdString());
        EXPECT_EQ(contentsOf(tools), installed);
        if (QFile::exists(pidFile)) { // what the program started ends with it
            // Waits instead of testing once, because a process that has been told to end may still
            // exist for a moment.
            EXPECT_TRUE(vantrel::testing::waitUntil([&] { return testing::processGone(pidFile); }));
        }
    }
    EXPECT_FALSE(readFile(pidFile).isEmpty()); // the sleeping case did start its child
    // Beyond equal bytes, the earlier installation must still run. The version ends in "good.zip",
    // the name of the first archive, so it cannot have come from one of the refused ones.
    const ToolsLookup found = await(probeToolDirs(std::nullopt, QString(), ownToolDirs(tools)));
    ASSERT_TRUE(found.found());
    EXPECT_EQ(found.found()->version, QStringLiteral("ffmpeg version 9.0.2-good.zip"));
}

// Success must clean up as well: the ffmpeg answers correctly and is installed, yet the child it
// started in the background has to be gone soon after.
TEST_F(Install, AnFfmpegThatPassesStillEndsWhatItLeftRunning)
{
    const QString pidFile = path(QStringLiteral("left.pid"));
    // The child's output goes to /dev/null so that it does not hold the script's output open.
    // Otherwise a reader waiting for the end of the answer could be kept waiting by the sleeping
    // child.
    const QString ffmpeg = QStringLiteral("sleep 300 >/dev/null 2>&1 & echo $! > '%1'\n").arg(pidFile)
        + testing::fakeFfmpegBody(QStringLiteral("ffmpeg version 9.0.2-left"));
    const QString zip = makeZip(QStringLiteral("left.zip"), {{bin(platform::ffmpegProgramName()), script(ffmpeg)},
                                                             {bin(platform::ffprobeProgramName()), script(ffprobeBody(QStringLiteral("left")))}});
    ASSERT_NO_THROW(unpackComponent(zipComponent(false), zip, user()));
    EXPECT_TRUE(vantrel::testing::waitUntil([&] { return testing::processGone(pidFile); }));
}

TEST_F(Install, TheInstalledFfmpegFolderIsReplacedWhole)
{
    // A folder where the new README.txt goes cannot be replaced file by file.
    const QString tools = user() + QStringLiteral("/tools");
    // This puts a folder with a file in it at the path where the archive has a plain README.txt.
    // Writing over the old installation one file at a time would fail on it, so the installation
    // has to succeed by exchanging the folder.
    writeFile(tools + QStringLiteral("/ffmpeg-9.0.2/README.txt/note"), "a folder, not a file");
    writeFile(tools + QStringLiteral("/ffmpeg-9.0.2/LICENSE"), "old licence");
    writeFile(tools + QStringLiteral("/ffmpeg-9.0.2/") + QString::fromUtf8(platform::ffmpegProgramName()), "old");
    const QByteArray ffmpeg = script(testing::fakeFfmpegBody(QStringLiteral("ffmpeg version 9.0.2-whole")));
    const QByteArray ffprobe = script(ffprobeBody(QStringLiteral("whole")));
    const QString zip = makeZip(QStringLiteral("whole.zip"), {{bin(platform::ffmpegProgramName()), ffmpeg},
                                                              {bin(platform::ffprobeProgramName()), ffprobe},
                                                              {QStringLiteral("ffmpeg-9.0.2/LICENSE"), "GPL"},
                                                              {QStringLiteral("ffmpeg-9.0.2/README.txt"), "read me"}});
    // Compared with an empty string instead of just expecting no exception, so that a refusal
    // prints its message.
    ASSERT_EQ(failureOf([&] { unpackComponent(zipComponent(false), zip, user()); }), "");
    // The complete expected tree: the old note is gone, LICENSE has its new text, the programs lie
    // outside bin, and neither the ".new" nor the ".old" folder remains.
    const std::map<QString, QByteArray> expected{
        {QStringLiteral("ffmpeg-9.0.2"), "<folder>"},
        {QStringLiteral("ffmpeg-9.0.2/LICENSE"), "GPL"},
        {QStringLiteral("ffmpeg-9.0.2/README.txt"), "read me"},
        {QStringLiteral("ffmpeg-9.0.2/") + QString::fromUtf8(platform::ffmpegProgramName()), ffmpeg},
        {QStringLiteral("ffmpeg-9.0.2/") + QString::fromUtf8(platform::ffprobeProgramName()), ffprobe}};
    EXPECT_EQ(contentsOf(tools), expected);
}

// Tests the exchange itself and the recovery from one that was interrupted. In both halves the
// user must end up with the earlier files under the regular folder name.
TEST_F(Install, AFolderThatCannotFollowPutsTheOldOneBack)
{
    const QString target = path(QStringLiteral("place/ffmpeg-9.0.2"));
    writeFile(target + QStringLiteral("/ffmpeg"), "old");
    const auto before = contentsOf(path(QStringLiteral("place")));
    // A new folder that is not there cannot take the place: neither the swap nor the move works.
    const std::string failure = failureOf([&] {
        // The arguments are the new folder, the place it should take and the name under which the
        // old one is kept meanwhile. The first does not exist, so the old folder has to be back at
        // its place when the error arrives.
        Internal::replaceFolder(path(QStringLiteral("place/.ffmpeg-9.0.2.new")), target,
                                path(QStringLiteral("place/.ffmpeg-9.0.2.old")));
    });
    EXPECT_NE(failure.find("Прежняя установка осталась как была"), std::string::npos) << failure;
    // Equality also rules out a leftover ".old" folder, which would appear as additional entries.
    EXPECT_EQ(contentsOf(path(QStringLiteral("place"))), before);

    // An installation moved aside when the program stopped half-way is found again by the next one.
    writeFile(path(QStringLiteral("u/tools/.ffmpeg-9.0.2.old/")) + QString::fromUtf8(platform::ffmpegProgramName()), "kept");
    UnpackLimits limits;
    // One byte is less than either program in the ZIP, so this installation fails for certain. The
    // "kept" file can then have come back through recovery alone, not through the new archive.
    limits.ffmpegZip = 1; // the new archive fails
    EXPECT_FALSE(failureOf([&] { unpackComponent(zipComponent(false), ffmpegZip(QStringLiteral("x.zip")),
                                                 path(QStringLiteral("u")), limits); }).empty());
    // The folder is now named ffmpeg-9.0.2 and ".ffmpeg-9.0.2.old" is gone: it was renamed back
    // even though the installation that followed failed.
    EXPECT_EQ(contentsOf(path(QStringLiteral("u/tools"))),
              (std::map<QString, QByteArray>{{QStringLiteral("ffmpeg-9.0.2"), "<folder>"},
                                             {QStringLiteral("ffmpeg-9.0.2/") + QString::fromUtf8(platform::ffmpegProgramName()), "kept"}}));
}

// A sparse entry stores few bytes in the tar and describes the rest as holes. The size limit and
// the free space must be measured by what the file becomes on disk, holes included.
TEST_F(Install, SparseEntriesCountEveryByteTheyWrite)
{
    // 64 MiB of hole and one byte: a few hundred bytes packed.
    const QString stage = path(QStringLiteral("sparse"));
    const QString file = stage + QLatin1Char('/') + QString::fromLatin1(kSpeechModelSubfolder) + QStringLiteral("/encoder.onnx");
    // Creates the file first, because QFile::open does not make missing folders; the block below
    // then opens it again to write behind a gap.
    writeFile(file, "");
    {
        QFile sparse(file);
        ASSERT_TRUE(sparse.open(QIODevice::ReadWrite));
        // 64 << 20 is 67108864, so writing one byte there gives a file of 67108865 bytes, with
        // nothing written before its last byte.
        ASSERT_TRUE(sparse.seek(64 << 20));
        ASSERT_EQ(sparse.write("x", 1), 1);
    }
    // The option S makes tar look for holes and record them as such, which is what produces the
    // sparse entry.
    runIn(stage, QStringLiteral("tar"), {QStringLiteral("-cSjf"), path(QStringLiteral("sparse.tar.bz2")),
                                         QString::fromLatin1(kSpeechModelSubfolder)});
    const QString archive = path(QStringLiteral("sparse.tar.bz2"));
    // Guards the premise of the test: the packed file stays under 64 KiB while its content unpacks
    // to more than 64 MiB.
    ASSERT_LT(QFileInfo(archive).size(), 64 * 1024);

    UnpackLimits lowered;
    // 8 MiB is far above the data stored in the tar and far below the unpacked size, so the limit
    // is reached just when holes are counted.
    lowered.modelTarBz2 = 8 << 20;
    UnpackLimits smallDisk; // the temporary folder has room for the tar, the models folder not for its holes
    smallDisk.freeSpace = [this](const QString& folder) {
        return folder.startsWith(user()) ? std::int64_t{16} << 20 : std::int64_t{1} << 40;
    };
    const QString models = QDir::toNativeSeparators(user() + QStringLiteral("/models"));
    EXPECT_EQ(failureOf([&] { unpackComponent(modelComponent(), archive, user(), lowered); }),
              QStringLiteral("Архив %1 при распаковке вырастает больше 8 МБ: это не тот файл.").arg(archive).toStdString());
    EXPECT_EQ(failureOf([&] { unpackComponent(modelComponent(), archive, user(), smallDisk); }),
              QStringLiteral("Не хватает места: в %1 свободно 16 МБ, а архив %2 при распаковке больше.")
                  .arg(models, archive)
                  .toStdString());
    // Neither attempt may leave a file, a partly written one or a working folder among the models.
    EXPECT_EQ(contentsOf(user() + QStringLiteral("/models")), (std::map<QString, QByteArray>{}));
}

// A disk that is full is named as such, never as "Unknown error".
TEST(SetupFileFailures, AWriteToAFullDiskIsToldSo)
{
    // On Linux this device opens normally and fails a write with "no space left", which gives the
    // error without filling a disk. Systems that lack it skip the test.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.exists())
        GTEST_SKIP() << "no /dev/full";
    // Unbuffered, so that the write reaches the device at once and returns -1. With a buffer the
    // single byte would be accepted and the error would come at a later flush.
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    EXPECT_EQ(full.write("x", 1), -1);
    EXPECT_EQ(foundation::fileErrorReason(full, true).toStdString(), "на диске нет места");
}

} // namespace
} // namespace vantrel::media
