/*
 * Stores recognised words as JSON in two files: a partial file of one header line and one line per
 * window, and a final file that is a single array. Reading takes the whole file under a size limit
 * and hands its bytes to a parser that knows no path; the file name is put in front of parse
 * errors afterwards. The partial parse also counts the leading bytes it accepted, and the repair
 * cuts the file back to that count. The repair has to come before further windows are appended
 * whenever the parse asks for it, because appending does not look at how the file ends.
 */
#include "sources/words_files.h"

#include "project/project.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/file_append.h"
#include "diagnostics/json_qt.h"
#include "diagnostics/log.h"
#include "diagnostics/outside_json.h"
#include "diagnostics/small_file_qt.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/formatters.h"
#include "foundation/path_kind_qt.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>

namespace vantrel::sources {

using project::RecognizedWord;
using project::RecognizedWords;
using Json = nlohmann::ordered_json;

namespace {

// Written into each header and demanded by matches(), so a changed value makes partial files
// written before it count as foreign.
constexpr const char* kFormat = "vesk-vantrel-words";
constexpr const char* kOp = "speech.words";

const QString kDepthRefused =
    QStringLiteral("вложенность глубже %1 уровней, такую расшифровку программа не пишет").arg(diagnostics::kJsonDepthLimit);

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// A missing key or a value of another type is a mismatch, not an error; the type is tested first
// because get() would throw on it.
bool isText(const Json& object, const char* key, const char* text)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get<std::string>() == text;
}

// Both 1 and 1.0 equal the value 1 here, while the text "1" does not.
bool isNumber(const Json& object, const char* key, double value)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number() && it->get<double>() == value;
}

Json wordJson(const RecognizedWord& word)
{
    Json out = Json::object();
    out["start"] = word.start;
    out["end"] = word.end;
    out["word"] = word.word;
    return out;
}

// Starting from an explicit array makes an empty list come out as [] and not as null, which both
// parsers would turn down.
Json wordsJson(const RecognizedWords& words)
{
    Json out = Json::array();
    for (const RecognizedWord& word : words)
        out.push_back(wordJson(word));
    return out;
}

// dump() without an indent keeps everything on one line and escapes line breaks inside strings;
// the partial file depends on this, since it is split at raw line breaks.
QByteArray bytesOf(const Json& json)
{
    const std::string text = json.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// where: "слово 3", "в строке 4 слово 2".
RecognizedWord wordOf(const Json& value, const QString& where)
{
    // Each contains() has to come before its operator[], which on a const object must not be given
    // a missing key. Integers pass as numbers, and additional keys are ignored.
    if (!value.is_object() || !value.contains("start") || !value["start"].is_number() || !value.contains("end")
        || !value["end"].is_number() || !value.contains("word") || !value["word"].is_string())
        throw WordsFileError(where + QStringLiteral(" без чисел «start» и «end» или без текста «word»"));
    return {value["start"].get<double>(), value["end"].get<double>(), value["word"].get<QString>()};
}

using project::kWordsFileLimit;

// The reason for the user; the system's own text to the log.
QString reasonOf(const QString& path, const char* what, const QString& reason, const QString& systemText)
{
    // Hands the reason back unchanged, so the call can stand inside the building of an exception
    // text and write the log entry on the way.
    diagnostics::logWarn(kOp, QStringLiteral("Файл расшифровки не обработан"),
                         {{"file", fileName(path)}, {"action", what}, {"error", systemText}});
    return reason;
}

// None means only that the file is missing; a file that is there but cannot be read throws, so
// callers cannot mistake it for a fresh start.
std::optional<QByteArray> readIfExists(const QString& path)
{
    diagnostics::SmallFileRead<QByteArray> read = diagnostics::readSmallFile(path, kWordsFileLimit);
    const auto notOpened = [&](const QString& reason) {
        return WordsFileError(QStringLiteral("файл «%1» не открылся: %2").arg(fileName(path), reason));
    };
    switch (read.status) {
    case diagnostics::SmallFileStatus::read:
        return std::move(read.bytes);
    case diagnostics::SmallFileStatus::missing:
        return std::nullopt;
    case diagnostics::SmallFileStatus::notAFile:
        // A pipe there would hold the open for ever, a device would never end; a folder is told as
        // the system tells it.
        throw notOpened(foundation::notAFileReason(path).value_or(
            foundation::fileErrorReasonText(std::make_error_code(std::errc::is_a_directory))));
    case diagnostics::SmallFileStatus::failed:
        throw notOpened(reasonOf(path, "open", foundation::fileErrorReasonText(read.code),
                                 QString::fromStdString(read.code.message())));
    // Leaves the switch for the two messages below, which differ in whether the file's size is
    // known.
    case diagnostics::SmallFileStatus::tooLarge:
        break;
    }
    if (read.size)
        throw WordsFileError(QStringLiteral("Файл расшифровки «%1» не читается: в нём %2 МБ, а расшифровка даже "
                                            "многочасового видео занимает несколько мегабайт. Распознайте видео заново.")
                                 .arg(fileName(path), foundation::formatWholeMiB(qint64(*read.size))));
    throw WordsFileError(QStringLiteral("Файл расшифровки «%1» не читается: он больше %2 МБ. Распознайте видео заново.")
                             .arg(fileName(path), foundation::formatWholeMiB(kWordsFileLimit)));
}

// The parsers' messages name only a word or a line; the file name is added here, once for both of
// them. The deduced return type follows the parser passed in.
template <typename Parse>
auto parseFile(const QString& path, const QByteArray& bytes, Parse parse)
{
    try {
        return parse(bytes);
    } catch (const WordsFileError& e) {
        throw WordsFileError(QStringLiteral("Файл расшифровки «%1» не читается: %2").arg(fileName(path), e.message()));
    }
}

void writeWhole(const QString& path, const QByteArray& bytes)
{
    if (const auto result = diagnostics::writeFileAtomically(path, bytes); !result)
        throw WordsFileError(
            QStringLiteral("файл «%1» не записался: %2")
                .arg(fileName(path), reasonOf(path, "write", foundation::fileErrorReasonText(result.code),
                                              QString::fromStdString(result.error))));
}

// A file that is already gone counts as removed, so a deletion can be repeated.
void removeIfExists(const QString& path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        throw WordsFileError(
            QStringLiteral("файл «%1» не удалился: %2")
                .arg(fileName(path), reasonOf(path, "remove", foundation::fileErrorReason(file, true), file.errorString())));
}

// Stateless makes a character cut off at the end of the bytes an error; otherwise the decoder
// would wait for its remaining bytes and report nothing.
bool isValidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes); // EncodedData decodes only when converted
    Q_UNUSED(text);
    return !decoder.hasError();
}

} // namespace

// Keep in step with matches(): a value changed only here would make a run refuse to resume from
// its own partial file.
Json WordsHeader::toJson() const
{
    Json out = Json::object();
    out["format"] = kFormat;
    out["version"] = 1;
    out["audio_read"] = "pts";
    out["audio_ordinal"] = audioOrdinal;
    out["model"] = model;
    out["window"] = window;
    return out;
}

bool WordsHeader::matches(const Json& stored) const
{
    if (!stored.is_object() || !isText(stored, "format", kFormat) || !isNumber(stored, "version", 1)
        || !isText(stored, "audio_read", "pts") || !isNumber(stored, "audio_ordinal", audioOrdinal)
        || !isText(stored, "model", model.toStdString().c_str()))
        return false;
    // Looked at last, so a header that differs in another field is simply no match, even if its
    // window is damaged. A missing window is a mismatch, while a null one is not a number and
    // throws.
    const auto it = stored.find("window");
    if (it == stored.end())
        return false;
    if (!it->is_number())
        throw WordsFileError(QStringLiteral("заголовок расшифровки повреждён: длина окна — не число"));
    return it->get<double>() == window;
}

WordsHeader expectedWordsHeader(const project::Project& project)
{
    WordsHeader header;
    // The model and the window length keep the struct's defaults, so the audio track is the only
    // thing taken from the project.
    header.audioOrdinal = project.audio() ? project.audio()->ordinal : 1;
    return header;
}

QByteArray encodeWordsJson(const RecognizedWords& words)
{
    return bytesOf(wordsJson(words));
}

// The line break is left to the caller. A window without words still gives a line, and its end
// moves the resume point forward.
QByteArray encodeWindowLine(const RecognizedWords& words, double start, double end)
{
    Json line = Json::object();
    line["start"] = start;
    line["end"] = end;
    line["words"] = wordsJson(words);
    return bytesOf(line);
}

// All or nothing: a single malformed word rejects the whole text, whereas parsePartialWords() can
// keep the lines before a broken one.
RecognizedWords parseWordsJson(const QByteArray& text)
{
    if (!isValidUtf8(text))
        throw WordsFileError(QStringLiteral("текст не в UTF-8"));
    Json json;
    try {
        json = diagnostics::parseOutsideJson(std::string_view(text.constData(), size_t(text.size())));
    } catch (const diagnostics::JsonTooDeep&) {
        throw WordsFileError(kDepthRefused);
    } catch (const Json::exception&) {
        throw WordsFileError(QStringLiteral("это не JSON"));
    }
    if (!json.is_array())
        throw WordsFileError(QStringLiteral("ожидался список слов"));
    RecognizedWords words;
    words.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i)
        words.push_back(wordOf(json[i], QStringLiteral("слово %1").arg(i + 1)));
    return words;
}

// Each non-blank line has one of three outcomes: it is accepted, it ends the reading with the
// earlier lines kept, or it throws and nothing is returned.
PartialWords parsePartialWords(const QByteArray& text)
{
    PartialWords out;
    out.fileBytes = text.size();

    int lineNumber = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        // Searching bytes is enough, as no byte of a multi-byte UTF-8 character equals a line feed
        // or carriage return.
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        qsizetype next = end;
        // A carriage return followed by a line feed is one break of two bytes; counted as two, it
        // would put the line numbers in the messages off.
        if (next < text.size())
            next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        const QByteArrayView line = QByteArrayView(text).sliced(pos, end - pos);
        const bool hasBreak = next > end;
        ++lineNumber;
        // Moved on before the checks below, so that the continue for a blank line cannot loop on
        // the same spot.
        pos = next;

        // Blank lines do not advance acceptedBytes by themselves, but the next accepted line takes
        // them in. Blank lines at the very end therefore make needsRepair() true.
        if (line.trimmed().isEmpty())
            continue;
        // A line that is not UTF-8 (damaged, or the last one cut inside a character) ends the
        // file as a line cut short does: the whole lines before it are the resume point.
        if (!isValidUtf8(line))
            break;
        Json json;
        try {
            json = diagnostics::parseOutsideJson(std::string_view(line.data(), size_t(line.size())));
        } catch (const diagnostics::JsonTooDeep&) {
            throw WordsFileError(QStringLiteral("в строке %1 %2").arg(lineNumber).arg(kDepthRefused));
        } catch (const Json::exception&) {
            // This holds in the middle of the file too: lines after the broken one are not read,
            // even if they are whole.
            break; // cut short: what came before stands
        }
        if (!json.is_object())
            throw WordsFileError(QStringLiteral("строка %1 — не объект JSON").arg(lineNumber));
        // A later header replaces an earlier one, without resetting the words or the resume point.
        // A "header" that is no object falls through to the window branch.
        if (const auto header = json.find("header"); header != json.end() && header->is_object()) {
            out.header = *header;
        } else {
            const auto endValue = json.find("end");
            if (endValue == json.end() || endValue->is_null())
                break;
            if (!endValue->is_number())
                throw WordsFileError(QStringLiteral("в строке %1 конец окна — не число").arg(lineNumber));
            // An end that no run can have written would become the resume point and shift every
            // later word: the line counts as cut short.
            const double end = endValue->get<double>();
            // With a resume point of 40, an end of 20 stops the reading and an end of 40 is still
            // accepted. This end is in seconds and hides the byte position of the same name.
            if (!std::isfinite(end) || end < 0 || end < out.resumePoint)
                break;
            // Checked before any word is added, so a line that ends the reading leaves none of its
            // words in the result.
            const auto words = json.find("words");
            if (words == json.end() || !words->is_array())
                break;
            for (size_t i = 0; i < words->size(); ++i)
                out.words.push_back(wordOf((*words)[i], QStringLiteral("в строке %1 слово %2").arg(lineNumber).arg(i + 1)));
            out.resumePoint = end;
        }
        // Reached by accepted lines only. A header line of 100 bytes, a window line of 60 and a
        // torn rest of 25 give 160 accepted bytes out of 185, so needsRepair() is true.
        out.acceptedBytes = next;
        out.acceptedEndsWithBreak = hasBreak;
    }
    return out;
}

std::optional<PartialWords> readPartialWords(const project::WordsLocation& location)
{
    const QString path = location.partialWordsFile();
    const std::optional<QByteArray> bytes = readIfExists(path);
    if (!bytes)
        return std::nullopt;
    return parseFile(path, *bytes, parsePartialWords);
}

std::optional<RecognizedWords> readFinalWords(const project::WordsLocation& location)
{
    const QString path = location.wordsFile();
    const std::optional<QByteArray> bytes = readIfExists(path);
    if (!bytes)
        return std::nullopt;
    return parseFile(path, *bytes, parseWordsJson);
}

// Replaces the whole partial file, windows included, so it belongs before the first append of a
// new run and not before a resumed one.
void writePartialHeader(const project::WordsLocation& location, const WordsHeader& header)
{
    Json line = Json::object();
    line["header"] = header.toJson();
    writeWhole(location.partialWordsFile(), bytesOf(line) + '\n');
}

// The text goes straight after the file's last byte. If the last line had no break, the two would
// merge into one unreadable line, hence the repair beforehand.
void appendPartialWindow(const project::WordsLocation& location, const RecognizedWords& words, double start, double end)
{
    const QString path = location.partialWordsFile();
    const QByteArray line = encodeWindowLine(words, start, end) + '\n';
    std::string error;
    std::error_code code;
    if (!diagnostics::Internal::appendLines(diagnostics::toFsPath(path), {line.toStdString()}, error, &code))
        throw WordsFileError(QStringLiteral("файл «%1» не дописался: %2")
                                 .arg(fileName(path), reasonOf(path, "append", foundation::fileErrorReasonText(code),
                                                               QString::fromStdString(error))));
}

void repairPartialWords(const project::WordsLocation& location, const PartialWords& read)
{
    const QString path = location.partialWordsFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw WordsFileError(
            QStringLiteral("файл «%1» не открылся: %2")
                .arg(fileName(path), reasonOf(path, "open", foundation::fileErrorReason(file, false), file.errorString())));
    QByteArray kept = file.read(read.acceptedBytes);
    // Closed before the file is replaced below, since on Windows an open handle can block that.
    file.close();
    // Fewer bytes than the parse accepted means the file has shrunk since; writing them back would
    // keep a line cut short.
    if (kept.size() != read.acceptedBytes)
        throw WordsFileError(QStringLiteral("файл «%1» изменился во время чтения").arg(fileName(path)));
    // 160 accepted bytes without a final break become 161. With nothing accepted the file becomes
    // empty and gets no lone break.
    if (!kept.isEmpty() && !read.acceptedEndsWithBreak)
        kept += '\n';
    writeWhole(path, kept);
}

void writeFinalWords(const project::WordsLocation& location, const RecognizedWords& words)
{
    // The final file comes first: if writing it throws, the partial file is still there to resume
    // from. A failed removal throws with the final file already in place.
    writeWhole(location.wordsFile(), encodeWordsJson(words));
    removeIfExists(location.partialWordsFile());
}

void deletePartialWords(const project::WordsLocation& location)
{
    removeIfExists(location.partialWordsFile());
}

void deleteWordsFiles(const project::WordsLocation& location)
{
    // If the partial file cannot be removed, the throw leaves the final file untouched.
    removeIfExists(location.partialWordsFile());
    removeIfExists(location.wordsFile());
}

} // namespace vantrel::sources
