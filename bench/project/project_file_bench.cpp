// A project of 10,000 phrases and 2,000 clips: encoding, saving (flushed to disk) and opening,
// each against nlohmann's ordered_json dump or parse of the same document in the same run.
#include "project/project_document.h"
#include "project/project_json.h"
#include "project/tests/project_json_tree.h"
#include "timing_reporter.h"

#include "diagnostics/atomic_file_qt.h"
#include "smoke.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

using namespace vantrel::project;

namespace {

// Builds one synthetic project, measures what writing and reading it costs, and prints each time
// as a ratio to a reference measured in the same run. The benchmarks share the project and its
// encoded text, which are built on first use and then kept, so the ratios compare work on the same
// document. main points this variable at a temporary folder before it runs anything, because the
// benchmarks that touch the disk build their paths from it. Results travel by name: the reporter
// collects the times while the benchmarks run, and the printing at the end looks them up by the
// registered names.
QTemporaryDir* g_dir = nullptr;
vantrel::bench::TimingReporter g_reporter;

// The fixed seed gives the same words, lengths and phrase times in every run; the time stamps
// still come from the current clock.
Project bigProject()
{
    std::mt19937 rng(7);
    const QString words[] = {QStringLiteral("сегодня"), QStringLiteral("мы"), QStringLiteral("поговорим"),
                             QStringLiteral("о"), QStringLiteral("весне"), QStringLiteral("и"), QStringLiteral("работе"),
                             QStringLiteral("«VESK»"), QStringLiteral("2026"), QStringLiteral("года,")};
    PhraseList phrases;
    double t = 0.0;
    for (int i = 1; i <= 10000; ++i) {
        QString text;
        // Draws the length once, in the loop's initializer, so a phrase has 4 to 11 words; a draw
        // in the condition would change the limit at each step.
        for (int w = 0, n = 4 + int(rng() % 8); w < n; ++w)
            text += (w ? QStringLiteral(" ") : QString()) + words[rng() % std::size(words)];
        // Each start is rounded to whole milliseconds, 0.05 s after the previous end, so phrases
        // are ordered and do not overlap. With a draw of 1200 the first phrase runs from 0.05 to
        // 2.05 s and the second starts at 2.1 s.
        const double start = std::llround((t + 0.05) * 1000) / 1000.0;
        t = start + double(800 + rng() % 4000) / 1000.0;
        std::optional<QString> original;
        // Gives 1,000 of the phrases an original text too, so that the optional field is present
        // in some phrases and absent in the rest.
        if (i % 10 == 0)
            original = text.toUpper();
        phrases.push_back(makePhrase({i, start, t, text, original}));
    }
    ClipRecordList clips;
    CutMap cuts;
    for (int c = 0; c < 2000; ++c) {
        std::vector<PhraseId> ids;
        // Clip c takes phrases 5c + 1 to 5c + 5. The last clip, 1999, ends on phrase 10,000, so
        // each phrase belongs to exactly one clip.
        for (int k = 1; k <= 5; ++k)
            ids.push_back(c * 5 + k);
        const QString key = newClipKey();
        clips.push_back(makeClipRecord({key, ids, c % 7 == 0 ? std::optional<double>(0.2) : std::nullopt, std::nullopt}));
        // Half the clips get a cut record, stored under the clip's own key. Ids start at 1 and
        // list positions at 0, so phrases[c * 5] is the clip's first phrase, with id 5c + 1.
        if (c % 2 == 0)
            cuts.set(key, CutRecord {QStringLiteral("Лекция_00-00-00_") + key.left(6) + QStringLiteral(".mp4"), c * 10.0,
                                     c * 10.0 + 7.35, CutMode::exact, QStringLiteral("libx264"), 1,
                                     phrases[size_t(c) * 5]->text, 1234567, LocalDateTime::now()});
    }
    VideoRef video {QStringLiteral("C:/Видео/Лекция.mp4"), 4000000000LL, LocalDateTime::now(), QStringLiteral("0123456789abcdef")};
    // The lists are moved only here, because the cut records above still read their texts from
    // phrases.
    return Project(video, AudioRef {1, 1},
                   {.textSource = TextSource {TextSourceKind::speech, std::nullopt, std::nullopt, 0,
                                              QStringLiteral("gigaam-v2-ru"), 0.4, 10.0},
                    .phrases = std::move(phrases),
                    .clips = std::move(clips),
                    .cuts = std::move(cuts)});
}

// Returns a reference to a static object, so callers may keep it for the whole process but cannot
// change it.
const Project& project()
{
    static const Project p = bigProject();
    return p;
}

// The encoding of project(), used both as input for the write and read benchmarks and as the byte
// count for throughput.
const std::string& text()
{
    static const std::string t = encodeProjectText(project());
    return t;
}

void BM_EncodeProject(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeProjectText(project()));
    // The dump benchmark reports the same byte count, the size of our own text, so the two
    // throughputs compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text().size()));
}

// The JSON tree is built before the loop, so the reference times the dump alone, here with an
// indent of one space.
void BM_OrderedJsonDump(benchmark::State& state)
{
    const nlohmann::ordered_json doc = testing::projectToJson(project());
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.dump(1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text().size()));
}

// The document owns a copy of the shared project, made before the loop. A round lasts from asking
// for the save until its future finishes, so it covers the whole save and not just the call that
// starts it.
void BM_SaveProject(benchmark::State& state)
{
    ProjectDocument doc(std::make_unique<Project>(project()), g_dir->filePath(QStringLiteral("big/big.vantrel")));
    for (auto _ : state) {
        doc.scheduleSave();
        QFuture<void> f = doc.saveNow();
        // Keeps this thread's event loop running while it waits, so that anything the save posts
        // here gets delivered. processEvents returns once the queue is empty, so the loop polls
        // without sleeping and adds little delay of its own.
        while (!f.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (f.isCanceled())
            state.SkipWithError("save failed");
    }
}

// The disk's part of a save: the same bytes written, flushed and replaced keeping a backup.
void BM_AtomicWriteAlone(benchmark::State& state)
{
    const QString path = g_dir->filePath(QStringLiteral("raw.vantrel"));
    // The bytes are copied once, before the loop, so a round holds no conversion from std::string.
    const QByteArray bytes(text().data(), qsizetype(text().size()));
    for (auto _ : state)
        if (!vantrel::diagnostics::writeFileAtomically(path, bytes, {.keepBackup = true}))
            state.SkipWithError("write failed");
}

// The writer the document uses, on its worker thread, without the encoding.
void BM_DocumentWriterAlone(benchmark::State& state)
{
    const QString path = g_dir->filePath(QStringLiteral("writer/raw.vantrel"));
    const ProjectFileWriter writer = defaultProjectFileWriter();
    QObject context;
    for (auto _ : state) {
        bool done = false;
        // The callback holds a reference to done, a local of this round, so the round must not end
        // before the callback has run; the loop below waits for that.
        writer(&context, path, text(), [&done](const QString&) { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Writes the shared text to a file once, then times complete reads of it, from the path to the
// finished result.
void BM_OpenProject(benchmark::State& state)
{
    const QString path = g_dir->filePath(QStringLiteral("open.vantrel"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text().data(), qint64(text().size()));
    // Closing flushes QFile's buffer; without it the first read could find the end of the text
    // missing.
    f.close();
    for (auto _ : state)
        benchmark::DoNotOptimize(readProjectFile(path));
}

// Parses from memory, so the ratio printed for opening also carries the file access that this
// reference does not have.
void BM_OrderedJsonParse(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text()));
}

// Clips of one phrase each, as outside generators write them: every key the same, every key
// empty, or (the reference) every key its own. Reading mends the repeated ones.
enum class Keys { shared, empty, distinct };

// Phrase i and clip i go together, so the number of clips is the only size that varies. Phrases
// last 2 s and start 3 s apart: the first runs from 3 to 5 s, the second from 6 to 8 s.
std::string keysProjectText(int clips, Keys keys)
{
    PhraseList phrases;
    ClipRecordList records;
    for (int i = 1; i <= clips; ++i) {
        phrases.push_back(makePhrase({i, i * 3.0, i * 3.0 + 2.0, QStringLiteral("фраза номер ") + QString::number(i),
                                      std::nullopt}));
        const QString key = keys == Keys::distinct ? newClipKey()
            : keys == Keys::shared                 ? QStringLiteral("9a1c7e52-0d3b-4f6a-8e21-5b7c9d0e1f23")
                                                   : QString();
        records.push_back(makeClipRecord({key, {i}, std::nullopt, std::nullopt}));
    }
    VideoRef video {QStringLiteral("/v/Лекция.mp4"), 4000000000LL, LocalDateTime::now(), QStringLiteral("0123456789abcdef")};
    return encodeProjectText(
        Project(video, AudioRef {1, 1}, {.phrases = std::move(phrases), .clips = std::move(records)}));
}

// The body of all the key benchmarks; the clip count and the kind of keys come as extra arguments
// from the registration in main. The text is built and written before the loop, so only the
// reading is timed.
void openKeysProject(benchmark::State& state, int clips, Keys keys)
{
    // Counts calls across all registrations, so each call writes a file of its own: keys1, keys2
    // and so on.
    static int serial = 0;
    const QString path = g_dir->filePath(QStringLiteral("keys%1.vantrel").arg(++serial));
    const std::string text = keysProjectText(clips, keys);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), qint64(text.size()));
    f.close();
    for (auto _ : state)
        benchmark::DoNotOptimize(readProjectFile(path));
}

double ms(const char* name)
{
    return g_reporter.seconds(name) * 1000.0;
}

// Prints nothing unless both times are above zero, which also keeps the division valid. 12 ms
// against a reference of 8 ms prints a ratio of 1.50.
void printRatio(const char* what, const char* ours, const char* reference)
{
    if (ms(ours) > 0 && ms(reference) > 0)
        std::printf("%-34s %8.2f ms  reference %8.2f ms  ratio %.2f\n", what, ms(ours), ms(reference),
                    ms(ours) / ms(reference));
}

} // namespace

// Real time matters here because a save waits for the disk and for a worker thread, and this
// thread's CPU time would miss both.
BENCHMARK(BM_EncodeProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_OrderedJsonDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_AtomicWriteAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_DocumentWriterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
BENCHMARK(BM_OrderedJsonParse)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Must outlive the run: its destructor removes the folder with the files in it when main
    // returns.
    QTemporaryDir dir;
    g_dir = &dir;
    for (const int clips : vantrel::bench::sizes({2000, 8000})) {
        const std::string n = std::to_string(clips);
        // The name is the prefix plus the clip count, such as BM_OpenSharedKey2000. The printing
        // below puts the same names together again, so both places must change together.
        benchmark::RegisterBenchmark(("BM_OpenSharedKey" + n).c_str(), openKeysProject, clips, Keys::shared)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
        benchmark::RegisterBenchmark(("BM_OpenEmptyKeys" + n).c_str(), openKeysProject, clips, Keys::empty)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
        benchmark::RegisterBenchmark(("BM_OpenDistinctKeys" + n).c_str(), openKeysProject, clips, Keys::distinct)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(vantrel::bench::once);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    std::printf("project: %zu phrases, %zu clips, %lld cuts, %.2f MB of text\n", project().phrases().size(),
                project().clips().size(), static_cast<long long>(project().cuts().size()), double(text().size()) / 1e6);
    printRatio("encode / ordered_json dump", "BM_EncodeProject", "BM_OrderedJsonDump");
    printRatio("save (flushed) / ordered_json dump", "BM_SaveProject", "BM_OrderedJsonDump");
    printRatio("save / atomic write of its bytes", "BM_SaveProject", "BM_AtomicWriteAlone");
    printRatio("open / ordered_json parse", "BM_OpenProject", "BM_OrderedJsonParse");
    for (const char* n : {"2000", "8000"}) {
        const std::string shared = std::string("BM_OpenSharedKey") + n, empty = std::string("BM_OpenEmptyKeys") + n,
                          distinct = std::string("BM_OpenDistinctKeys") + n;
        printRatio((std::string(n) + " clips, one key / distinct").c_str(), shared.c_str(), distinct.c_str());
        printRatio((std::string(n) + " clips, empty keys / distinct").c_str(), empty.c_str(), distinct.c_str());
    }
    // These three compare a benchmark with itself at four times the clips. Linear work gives a
    // ratio near 4, n log n about 4.7, and quadratic work 16.
    printRatio("one key: 8000 clips / 2000", "BM_OpenSharedKey8000", "BM_OpenSharedKey2000");
    printRatio("empty keys: 8000 clips / 2000", "BM_OpenEmptyKeys8000", "BM_OpenEmptyKeys2000");
    printRatio("distinct keys: 8000 clips / 2000", "BM_OpenDistinctKeys8000", "BM_OpenDistinctKeys2000");
    return 0;
}
