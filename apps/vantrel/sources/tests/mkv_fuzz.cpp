// libFuzzer target: the cue-index reader over any file, and the subtitle decoders and parsers
// over its bytes. Seeds are written into a fresh corpus folder at start.
#include "mkv_test_writer.h"

#include "sources/ebml.h"
#include "sources/mkv_cue_reader.h"
#include "sources/mkv_index.h"
#include "sources/subtitle_decoding.h"
#include "sources/subtitle_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace vantrel::sources;
using namespace vantrel::sources::testing;

namespace {

// Holds the input file and the seed corpus. LLVMFuzzerInitialize must fill both globals before the
// first input runs, and the folder must outlive every run.
std::unique_ptr<QTemporaryDir> g_work;
QString g_input;

// Any failure aborts, so a full disk stops the run instead of letting a stale or short file be
// tested. The file closes on return, before a reader opens it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

std::vector<QByteArray> seeds()
{
    TestBlock a;
    a.frame = "Первая <i>реплика</i>";
    a.cueDuration = 1000;
    TestBlock b;
    b.timestamp = 1500;
    b.frame = "Вторая";
    b.group = true;
    b.duration = 700;
    // Each variant below starts as a copy of this layout and changes only what it names. Block b
    // lies at 1000 + 1500 = 2500.
    TestMkv plain;
    plain.clusters.push_back(TestCluster{1000, element(0xBF, QByteArray(4, '\x11')), true, {a, b}});
    TestMkv zlib = plain;
    zlib.tracks[0].compAlgo = 0;
    zlib.clusters[0].blocks[0].frame = zlibBytes(a.frame);
    zlib.clusters[0].blocks[1].frame = zlibBytes(b.frame);
    // The frames stay whole here, so a reader that puts the stripped bytes back sees the first one
    // begin with "<i>Первая".
    TestMkv stripped = plain;
    stripped.tracks[0].compAlgo = 3;
    stripped.tracks[0].compSettings = QByteArray("<i>");
    TestMkv ass = plain;
    ass.tracks[0].codecId = "S_TEXT/ASS";
    ass.clusters[0].blocks[0].frame = "1,0,Default,,0,0,0,,{\\i1}Текст{\\i0}, с запятой";
    ass.cuesInSecondSeekHead = true;
    ass.unknownSegmentSize = true;
    return {buildMkv(plain), buildMkv(zlib), buildMkv(stripped), buildMkv(ass),
            "1\n00:00:01,000 --> 00:00:02,500\nПривет, <b>мир</b>\n\n2\n00:00:03.000 --> 00:00:04.000\n- Да\n- Нет\n",
            "WEBVTT\n\n00:01.000 --> 00:02.000 align:start\n<v Анна>Текст</v>\n",
            "[Script Info]\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
            "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\pos(1,2)}Раз\\Nдва\n"};
}

} // namespace

// Adds the seed folder to the command line by replacing argc and argv. With argc 2, args ends up
// with four entries, the last a null, and argc becomes 3.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    g_work = std::make_unique<QTemporaryDir>();
    if (!g_work->isValid())
        std::abort();
    g_input = g_work->filePath(QStringLiteral("input.mkv"));
    const QString corpus = g_work->filePath(QStringLiteral("corpus"));
    QDir().mkpath(corpus);
    int n = 0;
    for (const QByteArray& seed : seeds())
        writeFile(QDir(corpus).filePath(QStringLiteral("seed-%1").arg(++n)), seed);

    // The fresh corpus joins the folders given on the command line.
    static std::vector<char*> args;
    // Static like args, because libFuzzer goes on using these pointers after this function
    // returns.
    static QByteArray corpusArg = QFile::encodeName(corpus);
    args.assign(*argv, *argv + *argc);
    args.push_back(corpusArg.data());
    args.push_back(nullptr);
    *argc = int(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    writeFile(g_input, bytes);
    // Only the three declared error types count as a normal refusal; any other exception escapes
    // and is reported as a crash. A refusal skips the remaining tracks but not the subtitle
    // parsers below.
    try {
        if (auto index = readMkvIndex(g_input)) {
            for (const MkvTextTrack& track : index->first.tracks) {
                if (const auto refs = cuesForTrack(index->first, track)) {
                    MkvCueReader reader(g_input, index->first, track, *refs);
                    const std::optional<CueList> cues = reader.readCueBlocks([](int, const Cue&) {});
                    // Starts must not decrease, though equal ones are fine. An unset result and
                    // lists of fewer than two cues have nothing to compare.
                    for (qsizetype i = 1; cues && i < cues->size(); ++i)
                        if ((*cues)[i].start < (*cues)[i - 1].start)
                            std::abort();
                }
            }
        }
    } catch (const MkvOpenError&) {
    } catch (const MkvReadError&) {
    } catch (const MkvTextLimitError&) {
    }

    // These calls stand outside the try, so a throw here is a finding: the parsers must accept any
    // bytes. Each cue they return needs text and an end strictly after its start.
    const auto [text, encoding] = decodeSubtitleBytes(bytes);
    for (const CueList& cues : {parseSrt(text), parseAss(text), parseSubtitleFile(decodeUtf8Lenient(bytes), ".ass")})
        for (const Cue& cue : cues)
            if (!(cue.end > cue.start) || cue.text.isEmpty())
                std::abort();
    return 0;
}
