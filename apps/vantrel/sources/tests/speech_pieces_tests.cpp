/*
 * Tests the steps around speech recognition without running a recogniser: cutting audio samples
 * into windows, building the ffmpeg arguments that deliver those samples, turning recognised
 * tokens into timed words, and checking model files. The chunker tests feed constant samples, so
 * each cut position can be worked out by hand. The model tests start from a tiny valid model,
 * whose folder is set at build time, and replace one file per case to see which message comes
 * back. The last test sends the same check through the component installer and compares the
 * installed files before and after a refusal.
 */
#include "sources/sample_chunker.h"
#include "sources/speech_failure.h"
#include "sources/speech_model_check.h"
#include "sources/speech_pcm_args.h"
#include "sources/words_from_tokens.h"
#include "media/setup/component_install.h"

#include "temp_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::sources;
using vantrel::project::RecognizedWord;
using vantrel::project::RecognizedWords;

namespace {

// All frames are equally loud, so where a cut falls is decided by the rule for ties alone.
std::vector<float> loud(int64_t count)
{
    return std::vector<float>(size_t(count), 0.5f);
}

// A full window's worth of loud samples with the 20 ms frame at the given sample made quiet.
std::vector<float> withQuietFrameAt(int64_t frameStart, int64_t total)
{
    // The quiet frame must end within total, since the loop writes without a bounds check.
    std::vector<float> samples = loud(total);
    for (int64_t i = frameStart; i < frameStart + SampleChunker::kFrame; ++i)
        samples[size_t(i)] = 0.01f;
    return samples;
}

} // namespace

// The 20 s limit is inclusive: at 16000 samples a second, 320000 are held and the next one forces
// a cut. The last check adds both parts to show that no sample is lost or repeated.
TEST(SampleChunker, HoldsExactlyTwentySecondsAndCutsOneSampleMore)
{
    SampleChunker chunker(0);
    EXPECT_TRUE(chunker.add(loud(SampleChunker::kMaxWindow)).empty());
    EXPECT_EQ(chunker.held(), SampleChunker::kMaxWindow);
    const auto windows = chunker.add(loud(1));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(chunker.held() + int64_t(windows[0].samples.size()), SampleChunker::kMaxWindow + 1);
}

// The search covers samples 256000 to 320000 in frames of 320, and the cut falls 160 samples into
// the chosen frame: 256000 + 160 = 256160 for the first, 319680 + 160 = 319840 for the last. Every
// input has 330000 samples, so after one cut at most 73840 remain and no second window appears.
TEST(SampleChunker, CutsInTheMiddleOfTheQuietestFrameOfTheLastFourSeconds)
{
    struct Case {
        const char* what;
        std::vector<float> samples;
        int64_t cut;
    };
    std::vector<float> twoQuiet = withQuietFrameAt(300000, 330000);
    for (int64_t i = 270080; i < 270080 + SampleChunker::kFrame; ++i)
        twoQuiet[size_t(i)] = 0.01f;
    // NaN makes every comparison false, so no frame is ever found quieter than another. The
    // chunker must then fall back to the full window instead of cutting at an arbitrary place.
    std::vector<float> nan = loud(330000);
    std::fill(nan.begin(), nan.end(), std::numeric_limits<float>::quiet_NaN());
    std::vector<float> flat = loud(330000);
    const Case cases[] = {
        {"first frame of the span quietest", withQuietFrameAt(256000, 330000), 256160},
        {"last frame of the span quietest", withQuietFrameAt(319680, 330000), 319840},
        {"two equally quiet frames: the earlier", twoQuiet, 270240},
        {"all frames equal: the first", flat, 256160},
        {"no comparable frame: the whole 20 s", nan, 320000},
        {"quiet before the span does not count", withQuietFrameAt(255680, 330000), 256160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleChunker chunker(0);
        const auto windows = chunker.add(c.samples);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(int64_t(windows[0].samples.size()), c.cut);
        // The rest must stay in the buffer as the beginning of the next window.
        EXPECT_EQ(chunker.held(), int64_t(c.samples.size()) - c.cut);
    }
}

// Each window must start exactly where the one before it ended, counted from the base given to the
// constructor. With cuts every 16.01 s the starts are 12.5, 28.51, 44.52 and 60.53, and the
// remainder starts at 76.54.
TEST(SampleChunker, WindowsAbutFromTheBaseAndTheRemainderIsKeptFromOneTenthOfASecond)
{
    SampleChunker chunker(12.5);
    // 70 s in blocks of one second: four full windows, each cut at 16.01 s of flat audio.
    std::vector<SpeechWindow> windows;
    // A cut comes with the first block that takes the held audio over 20 s, here after seconds 21,
    // 37, 53 and 69. A fifth would need more than 84 s.
    for (int i = 0; i < 70; ++i)
        for (SpeechWindow& w : chunker.add(loud(kSpeechSampleRate)))
            windows.push_back(std::move(w));
    ASSERT_EQ(windows.size(), 4u);
    double expectedStart = 12.5;
    for (const SpeechWindow& w : windows) {
        EXPECT_DOUBLE_EQ(w.start, expectedStart);
        EXPECT_EQ(w.samples.size(), 256160u);
        expectedStart += 256160.0 / kSpeechSampleRate;
    }
    const auto last = chunker.finish();
    ASSERT_TRUE(last);
    EXPECT_DOUBLE_EQ(last->start, expectedStart);
    // 1120000 - 1024640 = 95360 samples, just under 6 s.
    EXPECT_EQ(int64_t(last->samples.size()), 70 * kSpeechSampleRate - 4 * 256160);

    // The limit of 0.1 s is inclusive too: one sample fewer gives no window, exactly that many
    // gives one.
    SampleChunker shortTail(0);
    shortTail.add(loud(SampleChunker::kShortest - 1));
    EXPECT_FALSE(shortTail.finish()) << "less than 0.1 s is dropped";
    SampleChunker exactTail(0);
    exactTail.add(loud(SampleChunker::kShortest));
    EXPECT_TRUE(exactTail.finish());
}

// The capacity has to hold the old remainder plus the whole new block, because cutting starts only
// after the block is in.
TEST(SampleChunker, BufferGrowsOnlyForABlockThatDoesNotFit)
{
    SampleChunker chunker(0);
    // 300000 samples are below the 20 s limit, so nothing is cut and all of them stay for the next
    // call.
    EXPECT_TRUE(chunker.add(loud(300000)).empty());
    EXPECT_EQ(chunker.capacity(), 512000u);
    // 600000 must fit before anything is cut: twice that.
    EXPECT_EQ(chunker.add(loud(300000)).size(), 2u);
    EXPECT_EQ(chunker.capacity(), 1200000u);
    // The first cut leaves 343840 samples, still over 320000, so the same call cuts again and
    // 87680 remain.
    EXPECT_EQ(chunker.held(), 600000 - 2 * 256160);
    // 87680 + 500000 = 587680 fits into 1200000, so the capacity must stay as it is.
    chunker.add(loud(500000));
    EXPECT_EQ(chunker.capacity(), 1200000u) << "what fits does not grow the buffer";
}

TEST(WordsFromTokens, Table)
{
    // The character that marks the start of a word in the model's tokens. The expected words carry
    // a plain space in its place.
    const QString m = QString(QChar(0x2581));
    struct Case {
        const char* what;
        std::vector<QString> tokens;
        std::vector<double> times;
        double start;
        double length;
        RecognizedWords words;
    };
    // A word starts at the window's start plus its first piece's time. It ends at the next
    // marker's time, however far off: 1.0 to 1.4 in the bare marker case. With no marker after it,
    // it ends 0.25 s after its last piece, so pieces at 0.2 and 0.3 end at 0.55. That end is held
    // to the window's end, but a word never gets shorter than 0.04 s: at 19.48 in a window of 19.5
    // s it ends at 19.52.
    const Case cases[] = {
        {"pieces join, a marker starts the next word",
         {m + "при", "вет", m + "мир"}, {0.50, 0.62, 0.90}, 40.0, 19.5,
         {{40.5, 40.9, " привет"}, {40.9, 41.15, " мир"}}},
        {"spaces as markers, as in sherpa-onnx's JSON",
         {" при", "вет", " мир"}, {0.50, 0.62, 0.90}, 40.0, 19.5,
         {{40.5, 40.9, " привет"}, {40.9, 41.15, " мир"}}},
        {"the 0.04 s rule wins over the window's end",
         {m + "да"}, {19.48}, 0.0, 19.5, {{19.48, 19.52, " да"}}},
        {"the window's end limits the 0.25 s",
         {m + "да"}, {19.3}, 100.0, 19.5, {{119.3, 119.5, " да"}}},
        {"a bare marker ends the word, the next piece starts one at its own time",
         {m + "да", m, "нет"}, {1.0, 1.4, 2.0}, 0.0, 19.5, {{1.0, 1.4, " да"}, {2.0, 2.25, " нет"}}},
        {"a run of markers counts as one",
         {" " + m + "да"}, {1.0}, 0.0, 19.5, {{1.0, 1.25, " да"}}},
        {"a piece without a marker first starts a word",
         {"а", "б"}, {0.2, 0.3}, 0.0, 19.5, {{0.2, 0.55, " аб"}}},
        {"the longer list's excess is ignored",
         {m + "да", m + "нет"}, {1.0}, 0.0, 19.5, {{1.0, 1.25, " да"}}},
        {"no tokens", {}, {}, 0.0, 19.5, {}},
        {"times rounded to milliseconds after the window start is added",
         {m + "да"}, {0.1234}, 10.0006, 19.5, {{10.124, 10.374, " да"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wordsFromTokens(c.tokens, c.times, c.start, c.length), c.words);
    }
}

// Tracks are counted from one here and from zero by ffmpeg, so track 2 becomes 0:a:1. The order
// matters: -ss before -i seeks in the input, while after it ffmpeg would decode and throw away
// everything up to that time. A start of 0 adds no seek at all.
TEST(FfmpegPcmArgs16k, SeeksBeforeTheInputOnlyWhenStartingLater)
{
    const QStringList tail {"-i", "/v/a.mkv", "-map", "0:a:1", "-vn", "-af", "aresample=async=1:first_pts=0",
                            "-ac", "1", "-ar", "16000", "-f", "f32le", "pipe:1"};
    const QStringList head {"-nostdin", "-hide_banner", "-loglevel", "error"};
    EXPECT_EQ(ffmpegPcmArgs16k("/v/a.mkv", 2, 0), head + tail);
    const QStringList seek {"-ss", "12.500"};
    EXPECT_EQ(ffmpegPcmArgs16k("/v/a.mkv", 2, 12.5), head + seek + tail);
}

// ffmpeg would read "file:" and "concat:" as protocols and a leading dash as an option. An
// absolute path begins with none of these, so such names stay plain files.
TEST(FfmpegPcmArgs16k, InputIsAlwaysAnAbsolutePath)
{
    for (const QString relative : {"file:b.mp4", "concat:a.mp4|b.mp4", "-i.mp4"}) {
        const QStringList args = ffmpegPcmArgs16k(relative, 1, 0);
        EXPECT_EQ(args.at(args.indexOf("-i") + 1), QDir::current().absoluteFilePath(relative));
    }
}

namespace {

const QString kModel = QStringLiteral(VANTREL_TINY_MODEL_DIR);

// Returns a fresh set of paths on each call, so a test can replace one of them without affecting
// others. The order is folder, encoder, decoder, joiner, tokens.
vantrel::media::SpeechModelPaths tinyModel()
{
    return {kModel, kModel + "/encoder.onnx", kModel + "/decoder.onnx", kModel + "/joiner.onnx",
            kModel + "/tokens.txt"};
}

// Returns the full path for direct use in a test table. The file is closed on return, so its bytes
// are on disk before anything reads them. EXPECT is used because ASSERT cannot stand in a function
// that returns a value.
QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    QFile file(QDir(folder).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

} // namespace

// The tiny model's numbers must agree with each other: a vocabulary of 2 plus the blank gives the
// joiner's last dimension of 3. A symbolic dimension comes back as an empty optional, which is
// allowed for the batch but not for the output length.
TEST(SpeechModelCheck, ReadsMetadataAndTheJoinerOutputFromTheFiles)
{
    const auto metadata = Internal::onnxMetadata(tinyModel().encoder);
    EXPECT_EQ(metadata.at("vocab_size"), "2");
    EXPECT_EQ(metadata.at("subsampling_factor"), "4");
    EXPECT_EQ(metadata.at("pred_hidden"), "1");
    const auto shape = Internal::onnxFirstOutputShape(tinyModel().joiner);
    ASSERT_EQ(shape.size(), 4u);
    EXPECT_FALSE(shape[0]) << "the batch is symbolic";
    EXPECT_EQ(shape[3], 3);
    EXPECT_NO_THROW(checkSpeechModel(tinyModel()));
}

TEST(SpeechModelCheck, RefusesWhatWouldEndTheProcessInsideSherpaOnnx)
{
    vantrel::testing::TempFolder temp;
    const QString dir = QString::fromStdString(temp.path().string());
    // The valid files are read into memory, so the damaged ones below differ from them only in the
    // bytes cut off or added.
    QFile encoderFile(tinyModel().encoder);
    ASSERT_TRUE(encoderFile.open(QIODevice::ReadOnly));
    const QByteArray encoder = encoderFile.readAll();
    QFile joinerFile(tinyModel().joiner);
    ASSERT_TRUE(joinerFile.open(QIODevice::ReadOnly));
    const QByteArray joiner = joinerFile.readAll();
    QFile decoderFile(tinyModel().decoder);
    ASSERT_TRUE(decoderFile.open(QIODevice::ReadOnly));
    const QByteArray decoder = decoderFile.readAll();

    // An empty path keeps the tiny model's own file, so each row breaks one thing. The decoder
    // comes last with a default, which lets rows that do not replace it leave it out.
    struct Case {
        const char* what;
        QString encoder;
        QString tokens;
        QString joiner;
        QString expected;
        QString decoder = {};
    };
    const QString m = QString(QChar(0x2581));
    // The files are written while the table is being built, so the temporary folder must exist by
    // now. The token lists are judged against the 3 tokens that the encoder's metadata call for,
    // numbered 0 to 2 with the blank last. In the half field row the literal is split because a
    // hex escape would otherwise take in the letters after it; the field announces five bytes and
    // only two follow.
    const Case cases[] = {
        {"encoder without pred_hidden", kModel + "/broken/encoder-no-pred-hidden.onnx", {}, {},
         "Модель распознавания не подходит: в метаданных encoder-no-pred-hidden.onnx нет «pred_hidden»"},
        {"joiner of symbolic length", {}, {}, kModel + "/broken/joiner-dynamic-output.onnx",
         "Модель распознавания не подходит: у выхода joiner-dynamic-output.onnx нет постоянной длины"},
        {"no blank", {}, writeFile(dir, "no-blank.txt", (m + "да 0\n" + m + " 1\nx 2\n").toUtf8()), {},
         "Модель распознавания не подходит: в no-blank.txt нет знака <blk>"},
        {"blank not last", {}, writeFile(dir, "blank-first.txt", (QString("<blk> 0\n") + m + "да 1\n" + m + " 2\n").toUtf8()), {},
         "Модель распознавания не подходит: <blk> в blank-first.txt под номером 0, а должен быть последним, 2"},
        {"one token too many", {}, writeFile(dir, "four.txt", (m + "да 0\n" + m + " 1\n<blk> 2\nz 3\n").toUtf8()), {},
         "Модель распознавания не подходит: в four.txt знаков 4, а по метаданным encoder.onnx их 3"},
        {"a line sherpa-onnx cannot read", {}, writeFile(dir, "bad-line.txt", "a b 0\n<blk> 2\n"), {},
         "Модель распознавания не подходит: строка 1 файла bad-line.txt — не «знак номер»"},
        {"not a model at all", writeFile(dir, "text.onnx", "just some text, not protobuf"), {}, {},
         "Модель распознавания не подходит: файл text.onnx не разбирается как модель ONNX"},
        {"a model cut short", writeFile(dir, "cut.onnx", encoder.left(encoder.size() - 20)), {}, {},
         "Модель распознавания не подходит: файл cut.onnx не разбирается как модель ONNX"},
        // What a broken copy or a sparse entry leaves: the whole model, then zeros.
        {"an encoder with a zero-filled tail", writeFile(dir, "zero-tail.onnx", encoder + QByteArray(1 << 20, '\0')),
         {}, {}, "Модель распознавания не подходит: файл zero-tail.onnx не разбирается как модель ONNX"},
        {"a joiner with two zero bytes after it", {}, {}, writeFile(dir, "joiner-zero.onnx", joiner + QByteArray(2, '\0')),
         "Модель распознавания не подходит: файл joiner-zero.onnx не разбирается как модель ONNX"},
        {"an encoder with half a field after it", writeFile(dir, "half.onnx", encoder + QByteArray("\x72\x05" "ab", 4)),
         {}, {}, "Модель распознавания не подходит: файл half.onnx не разбирается как модель ONNX"},
        // ONNX Runtime refuses these inside the recogniser, in English.
        {"a decoder cut to 300 bytes", {}, {}, {},
         "Модель распознавания не подходит: файл decoder-cut.onnx не разбирается как модель ONNX",
         writeFile(dir, "decoder-cut.onnx", decoder.left(300))},
        {"a decoder of text", {}, {}, {},
         "Модель распознавания не подходит: файл decoder-text.onnx не разбирается как модель ONNX",
         writeFile(dir, "decoder-text.onnx", "just some text, not protobuf")},
        {"a decoder without a graph", {}, {}, {},
         "Модель распознавания не подходит: файл decoder-empty.onnx не разбирается как модель ONNX",
         writeFile(dir, "decoder-empty.onnx", QByteArray("\x08\x07", 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = tinyModel();
        if (!c.encoder.isEmpty())
            model.encoder = c.encoder;
        if (!c.tokens.isEmpty())
            model.tokens = c.tokens;
        if (!c.joiner.isEmpty())
            model.joiner = c.joiner;
        if (!c.decoder.isEmpty())
            model.decoder = c.decoder;
        // The exact text is compared, since it must name the file and the reason. Returning
        // without a throw fails the case, and an exception of another type fails the test.
        try {
            checkSpeechModel(model);
            ADD_FAILURE() << "accepted";
        } catch (const SpeechFailure& failure) {
            EXPECT_EQ(failure.message(), c.expected);
        }
    }
}

namespace {

// A model tar.bz2 as published: the files in the model's own folder, packed by tar.
QString packModel(const QString& folder, const QString& name, const QString& joiner,
                  const QString& encoder = kModel + "/encoder.onnx")
{
    // The stage folder is named after the archive, so several archives can be packed in one
    // temporary folder. Each needs its own name, because QFile::copy does not overwrite and would
    // leave the old files in place.
    const QString stage = QDir(folder).filePath(name + ".stage");
    const QString inside = stage + "/" + QString::fromLatin1(vantrel::media::kSpeechModelSubfolder);
    QDir().mkpath(inside);
    for (const char* file : {"decoder.onnx", "tokens.txt"})
        QFile::copy(kModel + "/" + file, inside + "/" + file);
    // Whatever the source files are called, they get the standard names here. That is why the
    // messages expected from an installed model speak of encoder.onnx and joiner.onnx.
    QFile::copy(encoder, inside + "/encoder.onnx");
    QFile::copy(joiner, inside + "/joiner.onnx");
    const QString archive = QDir(folder).filePath(name);
    QProcess tar;
    // Packing from inside the stage makes the archive's paths begin with the model's subfolder.
    // The archive path itself must be absolute, or tar would put it in the stage.
    tar.setWorkingDirectory(stage);
    tar.start("tar", {"-cjf", archive, QString::fromLatin1(vantrel::media::kSpeechModelSubfolder)});
    EXPECT_TRUE(tar.waitForFinished(60000));
    EXPECT_EQ(tar.exitCode(), 0);
    return archive;
}

// A snapshot of relative paths and contents. Comparing two of them shows a file added, removed or
// changed, including hidden leftovers, but not an empty folder.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files[QDir(folder).relativeFilePath(file.fileName())] = file.readAll();
    }
    return files;
}

} // namespace

// A model archive installed from a file is refused by the same check the recogniser makes.
TEST(SpeechModelCheck, GuardsAModelInstalledFromAFile)
{
    vantrel::testing::TempFolder temp;
    const QString dir = QString::fromStdString(temp.path().string());
    vantrel::media::SetupComponent component;
    component.id = "model-test";
    component.kind = vantrel::media::FetchKind::modelTarBz2;
    component.folder = QString::fromLatin1(vantrel::media::kSpeechModelSubfolder);
    // The installer receives the check as a callback. What it throws must come out of
    // unpackComponent as a SetupError with the message unchanged, as the catches below expect.
    const vantrel::media::SpeechModelCheck check = [](const vantrel::media::SpeechModelPaths& model) {
        checkSpeechModel(model);
    };
    const QString user = dir + "/user";
    // A good model goes in first, so that the refusals below have an installed one they could
    // damage.
    ASSERT_NO_THROW(vantrel::media::unpackComponent(component, packModel(dir, "good.tar.bz2", kModel + "/joiner.onnx"),
                                                    user, {}, check));
    const auto installed = filesBelow(user + "/models");
    // Exactly the encoder, decoder, joiner and tokens, with nothing left over from unpacking.
    ASSERT_EQ(installed.size(), 4);

    const QString broken = packModel(dir, "broken.tar.bz2", kModel + "/broken/joiner-dynamic-output.onnx");
    try {
        vantrel::media::unpackComponent(component, broken, user, {}, check);
        ADD_FAILURE() << "installed";
    } catch (const vantrel::media::SetupError& e) {
        EXPECT_EQ(e.message(), "Модель распознавания не подходит: у выхода joiner.onnx нет постоянной длины");
    }
    // A refused archive must leave the earlier model byte for byte as it was, so the check has to
    // pass before anything is replaced.
    EXPECT_EQ(filesBelow(user + "/models"), installed);

    QFile encoderFile(kModel + "/encoder.onnx");
    ASSERT_TRUE(encoderFile.open(QIODevice::ReadOnly));
    // The encoder is complete and then followed by 4 MiB of zeros, so it unpacks without an error
    // and only the model check can refuse it.
    const QString zeroTail = writeFile(dir, "zero-tail.onnx", encoderFile.readAll() + QByteArray(4 << 20, '\0'));
    try {
        vantrel::media::unpackComponent(
            component, packModel(dir, "zero-tail.tar.bz2", kModel + "/joiner.onnx", zeroTail), user, {}, check);
        ADD_FAILURE() << "installed";
    } catch (const vantrel::media::SetupError& e) {
        EXPECT_EQ(e.message(), "Модель распознавания не подходит: файл encoder.onnx не разбирается как модель ONNX");
    }
    // The snapshot is still the one taken after the good install, so it also covers changes that
    // both refusals together might leave.
    EXPECT_EQ(filesBelow(user + "/models"), installed);
}
