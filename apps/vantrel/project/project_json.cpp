#include "project/project_json.h"
#include "project/clip.h"
#include "project/phrase_id_allocator.h"
#include "project/project_file_error.h"
#include "project/project_paths.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"
#include "diagnostics/outside_json.h"
#include "diagnostics/small_file_qt.h"
#include "foundation/formatters.h"
#include "foundation/file_error_reason_qt.h"
#include "foundation/path_kind_qt.h"

#include <QFile>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <array>
#include <algorithm>
#include <charconv>
#include <exception>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::project {

using Json = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------------------------
// Paths like "phrases[3].start" for messages, rendered only when something is wrong.

struct Path {
    const Path* parent = nullptr;
    const char* key = nullptr;
    qsizetype index = -1;

    Path at(const char* member) const { return Path {this, member, -1}; }
    Path at(qsizetype i) const { return Path {this, nullptr, i}; }

    std::string text(const char* member = nullptr) const
    {
        std::string out = parent ? parent->text() : std::string();
        if (key) {
            if (!out.empty())
                out += '.';
            out += key;
        } else if (index >= 0) {
            out += '[' + std::to_string(index) + ']';
        }
        if (member) {
            if (!out.empty())
                out += '.';
            out += member;
        }
        return out;
    }
};

// Member names are quoted as they stand in the file; the key of a cut is a clip key.
std::string quoted(const std::string& path)
{
    return "«" + path + "»";
}

// ---------------------------------------------------------------------------------------------
// Writing

void checkFinite(double value, const Path& where, const char* member)
{
    if (!std::isfinite(value))
        throw ProjectFileError(QStringLiteral("Недопустимое значение в %1: %2 не является числом.")
                                   .arg(QString::fromStdString(quoted(where.text(member))),
                                        QString::number(value)));
}

void checkFinite(const std::optional<double>& value, const Path& where, const char* member)
{
    if (value)
        checkFinite(*value, where, member);
}

// A date the reader would refuse (no valid day, a year past four digits, a time past midnight)
// would lock the user out of the project at the next open; refuse the save instead.
void checkDate(const LocalDateTime& value, const Path& where, const char* member)
{
    const QDate d = value.date();
    if (!d.isValid() || d.year() < 1 || d.year() > 9999 || value.microsOfDay() < 0
        || value.microsOfDay() >= 86400LL * 1000000LL)
        throw ProjectFileError(
            QStringLiteral("Недопустимая дата в %1.").arg(QString::fromStdString(quoted(where.text(member)))));
}

void checkTextSource(const TextSource& s, const Path& where)
{
    checkFinite(s.offset, where, "offset");
    checkFinite(s.pause, where, "pause");
    checkFinite(s.maxLen, where, "max_len");
}

// A time or pad that is not finite would be written as null and lost, a bad date would not read
// back; refuse the whole save.
void checkNumbers(const Project& project)
{
    const Path root;
    checkDate(project.created(), root, "created");
    checkDate(project.video().modified, root.at("video"), "modified");
    checkTextSource(project.textSource(), root.at("text_source"));
    if (project.phrasesFrom())
        checkTextSource(*project.phrasesFrom(), root.at("phrases_from"));
    const Path cut = root.at("cut");
    checkFinite(project.padBefore(), cut, "pad_before");
    checkFinite(project.padAfter(), cut, "pad_after");
    const Path phrases = root.at("phrases");
    qsizetype i = 0;
    for (const PhrasePtr& p : project.phrases()) {
        const Path at = phrases.at(i++);
        checkFinite(p->start, at, "start");
        checkFinite(p->end, at, "end");
    }
    const Path clips = root.at("clips");
    i = 0;
    for (const ClipRecordPtr& c : project.clips()) {
        const Path at = clips.at(i++);
        checkFinite(c->padBefore, at, "pad_before");
        checkFinite(c->padAfter, at, "pad_after");
    }
    const Path cuts = root.at("cuts");
    for (const auto& [key, cutRecord] : project.cuts()) {
        const std::string k = key.toStdString();
        const Path at = cuts.at(k.c_str());
        checkFinite(cutRecord.from, at, "from");
        checkFinite(cutRecord.to, at, "to");
        checkDate(cutRecord.at, at, "at");
    }
}

// QString::fromUtf8 drops a leading byte order mark; text read back must keep every one.
QString textFromUtf8(const std::string& s)
{
    if (s.size() < 3 || s.compare(0, 3, "\xEF\xBB\xBF") != 0)
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(s.data(), qsizetype(s.size())));
}

// The pretty form of nlohmann's dump(1): one member or element a line, one blank of indent per
// level, "key": value, [] and {} when empty, text in raw UTF-8.
class PrettyWriter
{
public:
    explicit PrettyWriter(std::string& out) : m_out(out) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    void key(std::string_view name)
    {
        nextItem();
        m_out += '"';
        escape(name);
        m_out += "\": ";
    }
    // An element of an array.
    void item() { nextItem(); }

    void value(std::string_view text)
    {
        m_out += '"';
        escape(text);
        m_out += '"';
    }
    void value(const QString& text)
    {
        const QByteArray bytes = text.toUtf8();
        value(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
    void value(qint64 number)
    {
        std::array<char, 24> buf {};
        const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), number);
        m_out.append(buf.data(), size_t(end - buf.data()));
    }
    void value(int number) { value(qint64(number)); }
    void value(double number) { Internal::appendJsonNumber(m_out, number); }

    template <typename T>
    void member(std::string_view name, const T& v)
    {
        key(name);
        value(v);
    }

private:
    void open(char bracket)
    {
        m_out += bracket;
        m_empty.push_back(true);
    }
    void close(char bracket)
    {
        const bool empty = m_empty.back();
        m_empty.pop_back();
        if (!empty) {
            m_out += '\n';
            m_out.append(m_empty.size(), ' ');
        }
        m_out += bracket;
    }
    void nextItem()
    {
        if (!m_empty.back())
            m_out += ',';
        m_empty.back() = false;
        m_out += '\n';
        m_out.append(m_empty.size(), ' ');
    }
    void escape(std::string_view text)
    {
        size_t run = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            m_out.append(text.data() + run, i - run);
            run = i + 1;
            switch (c) {
            case '"': m_out += "\\\""; break;
            case '\\': m_out += "\\\\"; break;
            case '\b': m_out += "\\b"; break;
            case '\t': m_out += "\\t"; break;
            case '\n': m_out += "\\n"; break;
            case '\f': m_out += "\\f"; break;
            case '\r': m_out += "\\r"; break;
            default: {
                static const char hex[] = "0123456789abcdef";
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
                m_out.append(esc, 6);
            }
            }
        }
        m_out.append(text.data() + run, text.size() - run);
    }

    std::string& m_out;
    std::vector<bool> m_empty; // per open level: nothing written in it yet
};

void writeTextSource(PrettyWriter& w, const TextSource& s)
{
    w.beginObject();
    w.member("kind", textSourceKindName(s.kind));
    if (s.ordinal)
        w.member("ordinal", *s.ordinal);
    if (s.path)
        w.member("path", *s.path);
    if (s.offset != 0)
        w.member("offset", s.offset);
    if (s.model)
        w.member("model", *s.model);
    if (s.pause)
        w.member("pause", *s.pause);
    if (s.maxLen)
        w.member("max_len", *s.maxLen);
    w.endObject();
}

// ---------------------------------------------------------------------------------------------
// Reading

// A value of the wrong type or a required member missing; becomes "Файл проекта повреждён: …".
class TypeMismatch : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

const char* typeName(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "логическое значение";
    case Json::value_t::string: return "текст";
    case Json::value_t::array: return "массив";
    case Json::value_t::object: return "объект";
    case Json::value_t::binary: return "двоичные данные";
    case Json::value_t::discarded: return "ничего";
    default: return "число";
    }
}

[[noreturn]] void mismatch(const Path& where, const char* member, const char* expected, const Json& found)
{
    throw TypeMismatch("в " + quoted(where.text(member)) + " ожидается " + expected + ", а не " + typeName(found)
                       + ".");
}

[[noreturn]] void missing(const Path& where, const char* member)
{
    throw TypeMismatch("нет обязательного поля " + quoted(where.text(member)) + ".");
}

// The member, or null when it is missing or JSON null.
const Json* optionalMember(const Json& object, const char* member)
{
    const auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json& requiredMember(const Json& object, const Path& where, const char* member)
{
    const auto it = object.find(member);
    if (it == object.end())
        missing(where, member);
    return *it;
}

double asNumber(const Json& v, const Path& where, const char* member)
{
    if (!v.is_number())
        mismatch(where, member, "число", v);
    return v.get<double>();
}

// Any JSON number; a fraction is cut off, as a whole-number field written as 12.0 reads as 12.
template <typename Int>
Int asInteger(const Json& v, const Path& where, const char* member)
{
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<Int>::max()))
            return Int(u);
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= std::numeric_limits<Int>::min() && i <= std::numeric_limits<Int>::max())
            return Int(i);
    } else if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // The upper bound is exclusive: max() + 1 is the first double past the range.
        if (d >= double(std::numeric_limits<Int>::min()) && d < -double(std::numeric_limits<Int>::min()))
            return Int(d);
    } else {
        mismatch(where, member, "целое число", v);
    }
    throw TypeMismatch("число в " + quoted(where.text(member)) + " вне допустимого диапазона.");
}

QString asText(const Json& v, const Path& where, const char* member)
{
    if (!v.is_string())
        mismatch(where, member, "текст", v);
    return textFromUtf8(v.get_ref<const std::string&>());
}

const Json& asObject(const Json& v, const Path& where, const char* member)
{
    if (!v.is_object())
        mismatch(where, member, "объект", v);
    return v;
}

const Json& asArray(const Json& v, const Path& where, const char* member)
{
    if (!v.is_array())
        mismatch(where, member, "массив", v);
    return v;
}

double requiredNumber(const Json& o, const Path& where, const char* m)
{
    return asNumber(requiredMember(o, where, m), where, m);
}

template <typename Int>
Int requiredInteger(const Json& o, const Path& where, const char* m)
{
    return asInteger<Int>(requiredMember(o, where, m), where, m);
}

QString requiredText(const Json& o, const Path& where, const char* m)
{
    return asText(requiredMember(o, where, m), where, m);
}

std::optional<double> optionalNumber(const Json& o, const Path& where, const char* m)
{
    const Json* v = optionalMember(o, m);
    return v ? std::optional<double>(asNumber(*v, where, m)) : std::nullopt;
}

std::optional<QString> optionalText(const Json& o, const Path& where, const char* m)
{
    const Json* v = optionalMember(o, m);
    return v ? std::optional<QString>(asText(*v, where, m)) : std::nullopt;
}

// "modified" and "at" must be dates; the read fails with the date's own message.
LocalDateTime requiredDate(const Json& o, const Path& where, const char* m)
{
    const Json& v = requiredMember(o, where, m);
    if (!v.is_string())
        mismatch(where, m, "дата", v);
    const auto& s = v.get_ref<const std::string&>();
    const auto date = LocalDateTime::parseIso(s);
    if (!date)
        throw ProjectFileError(QStringLiteral("Неверный формат даты в %1: «%2».")
                                   .arg(QString::fromStdString(quoted(where.text(m))), QString::fromStdString(s)),
                               ProjectFileError::Kind::damaged);
    return *date;
}

TextSource readTextSource(const Json& v, const Path& where)
{
    TextSource s;
    if (const Json* kind = optionalMember(v, "kind")) {
        if (!kind->is_string())
            mismatch(where, "kind", "текст", *kind);
        s.kind = textSourceKindFromName(kind->get_ref<const std::string&>());
    }
    if (const Json* ordinal = optionalMember(v, "ordinal"))
        s.ordinal = asInteger<int>(*ordinal, where, "ordinal");
    s.path = optionalText(v, where, "path");
    s.offset = optionalNumber(v, where, "offset").value_or(0.0);
    s.model = optionalText(v, where, "model");
    s.pause = optionalNumber(v, where, "pause");
    s.maxLen = optionalNumber(v, where, "max_len");
    return s;
}

VideoRef readVideo(const Json& root, const Path& rootPath)
{
    const Path where = rootPath.at("video");
    const Json& v = asObject(requiredMember(root, rootPath, "video"), rootPath, "video");
    VideoRef video;
    video.path = requiredText(v, where, "path");
    video.size = requiredInteger<qint64>(v, where, "size");
    video.modified = requiredDate(v, where, "modified");
    video.print = requiredText(v, where, "print");
    return video;
}

PhrasePtr readPhrase(const Json& item, const Path& at)
{
    if (!item.is_object())
        mismatch(at, nullptr, "объект", item);
    Phrase p;
    p.id = requiredInteger<PhraseId>(item, at, "id");
    p.start = requiredNumber(item, at, "start");
    p.end = requiredNumber(item, at, "end");
    p.text = requiredText(item, at, "text");
    p.originalText = optionalText(item, at, "original_text");
    return makePhrase(std::move(p));
}

PhraseList readPhrases(const Json& array, const Path& where)
{
    PhraseList phrases;
    phrases.reserve(array.size());
    qsizetype i = 0;
    for (const Json& item : array)
        phrases.push_back(readPhrase(item, where.at(i++)));
    return phrases;
}

ClipRecordPtr readClip(const Json& item, const Path& at)
{
    if (!item.is_object())
        mismatch(at, nullptr, "объект", item);
    ClipRecord c;
    c.key = requiredText(item, at, "key");
    const Json& ids = asArray(requiredMember(item, at, "phrases"), at, "phrases");
    const Path idsPath = at.at("phrases");
    c.phraseIds.reserve(ids.size());
    qsizetype k = 0;
    for (const Json& id : ids) {
        const Path idPath = idsPath.at(k++);
        c.phraseIds.push_back(asInteger<PhraseId>(id, idPath, nullptr));
    }
    c.padBefore = optionalNumber(item, at, "pad_before");
    c.padAfter = optionalNumber(item, at, "pad_after");
    return makeClipRecord(std::move(c));
}

ClipRecordList readClips(const Json& array, const Path& where)
{
    ClipRecordList clips;
    clips.reserve(array.size());
    qsizetype i = 0;
    for (const Json& item : array)
        clips.push_back(readClip(item, where.at(i++)));
    return clips;
}

// An entry that is not an object or has a value of the wrong type is dropped, with one of its
// key read before; a date that does not read still fails the whole read.
void readCut(const std::string& key, const Json& item, const Path& where, CutMap& cuts)
{
    const Path at = where.at(key.c_str());
    const QString name = textFromUtf8(key);
    try {
        if (!item.is_object())
            mismatch(at, nullptr, "объект", item);
        CutRecord r;
        r.file = requiredText(item, at, "file");
        r.from = requiredNumber(item, at, "from");
        r.to = requiredNumber(item, at, "to");
        r.mode = cutModeFromName(requiredText(item, at, "mode").toStdString());
        r.encoder = requiredText(item, at, "encoder");
        r.audioOrdinal = requiredInteger<int>(item, at, "audio_ordinal");
        r.title = requiredText(item, at, "title");
        r.size = requiredInteger<qint64>(item, at, "size");
        r.at = requiredDate(item, at, "at");
        cuts.set(name, std::move(r));
    } catch (const TypeMismatch&) {
        cuts.remove(name);
    }
}

CutMap readCuts(const Json& object, const Path& where)
{
    CutMap cuts;
    for (const auto& [key, item] : object.items())
        readCut(key, item, where, cuts);
    return cuts;
}

// The top-level "phrases", "clips" and "cuts" of a file, read element by element while it is
// parsed. What an element breaks is kept and thrown where the tree's reading would meet it, so
// the messages stay those of the whole tree's reading.
struct StreamedLists {
    PhraseList phrases;
    ClipRecordList clips;
    CutMap cuts;
    std::exception_ptr phrasesFailure;
    std::exception_ptr clipsFailure;
    std::exception_ptr cutsFailure;

    CutMap takeCuts()
    {
        if (cutsFailure)
            std::rethrow_exception(cutsFailure);
        return std::move(cuts);
    }

    PhraseList takePhrases()
    {
        if (phrasesFailure)
            std::rethrow_exception(phrasesFailure);
        return std::move(phrases);
    }
    ClipRecordList takeClips()
    {
        if (clipsFailure)
            std::rethrow_exception(clipsFailure);
        return std::move(clips);
    }
};

// Builds the file's tree as nlohmann's parser does, except for the elements of the top-level
// "phrases" and "clips" arrays and the "cuts" object: each goes into the model as soon as it is
// whole and its tree is dropped, since the tree of a long list takes many times the text it came
// from (and an object's tree finds each new member by a walk over those before it). The lists
// stay in the tree, empty, so that their reading sees what the file holds there.
class ProjectSax
{
public:
    ProjectSax(Json& root, StreamedLists& lists) : m_root(root), m_lists(lists) {}

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return value(Json(v)); }
    bool string(std::string& v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return value(Json(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name)
    {
        Json* object = m_stack.back();
        if (object == m_list) {
            m_elementKey = std::move(name);
            return true;
        }
        if (object == &m_root)
            m_member = name;
        m_slot = &(*object)[name];
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e)
    {
        throw e;
    }

private:
    enum class List { none, phrases, clips, cuts };

    // Where a new value goes: the root, the element being read, the end of an array or the
    // member named last.
    Json* place(Json&& v)
    {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Json* top = m_stack.back();
        if (top == m_list) {
            m_element = std::move(v);
            return &m_element;
        }
        if (top->is_array()) {
            top->get_ref<Json::array_t&>().push_back(std::move(v));
            return &top->get_ref<Json::array_t&>().back();
        }
        *m_slot = std::move(v);
        return m_slot;
    }

    bool value(Json&& v)
    {
        place(std::move(v));
        if (!m_stack.empty() && m_stack.back() == m_list)
            takeElement();
        return true;
    }

    bool open(Json&& empty)
    {
        const bool member = m_stack.size() == 1 && m_stack.back() == &m_root;
        Json* container = place(std::move(empty));
        m_stack.push_back(container);
        if (!member)
            return true;
        // A repeated member counts with its last value, as in the tree.
        if (container->is_array() && m_member == "phrases") {
            m_kind = List::phrases;
            m_lists.phrases.clear();
            m_lists.phrasesFailure = nullptr;
        } else if (container->is_array() && m_member == "clips") {
            m_kind = List::clips;
            m_lists.clips.clear();
            m_lists.clipsFailure = nullptr;
        } else if (container->is_object() && m_member == "cuts") {
            m_kind = List::cuts;
            m_lists.cuts.clear();
            m_lists.cutsFailure = nullptr;
        } else {
            return true;
        }
        m_list = container;
        m_index = 0;
        return true;
    }

    bool close()
    {
        Json* closed = m_stack.back();
        m_stack.pop_back();
        if (closed == m_list) {
            m_list = nullptr;
            m_kind = List::none;
        } else if (!m_stack.empty() && m_stack.back() == m_list) {
            takeElement();
        }
        return true;
    }

    void takeElement()
    {
        const Json element = std::exchange(m_element, Json());
        const qsizetype i = m_index++;
        const Path top;
        std::exception_ptr& failure = m_kind == List::phrases ? m_lists.phrasesFailure
            : m_kind == List::clips                           ? m_lists.clipsFailure
                                                              : m_lists.cutsFailure;
        if (failure)
            return;
        try {
            if (m_kind == List::phrases)
                m_lists.phrases.push_back(readPhrase(element, top.at("phrases").at(i)));
            else if (m_kind == List::clips)
                m_lists.clips.push_back(readClip(element, top.at("clips").at(i)));
            else
                readCut(m_elementKey, element, top.at("cuts"), m_lists.cuts);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    Json& m_root;
    StreamedLists& m_lists;
    std::vector<Json*> m_stack; // the open arrays and objects, outermost first
    Json* m_slot = nullptr;     // the member named last
    std::string m_member;       // the top-level member named last
    Json* m_list = nullptr;     // the array read element by element, while it is open
    List m_kind = List::none;
    Json m_element;
    std::string m_elementKey; // of the "cuts" member being read
    qsizetype m_index = 0;
};

Project readProject(const Json& root, StreamedLists* streamed)
{
    const Path top;
    VideoRef video = readVideo(root, top);

    std::optional<AudioRef> audio;
    if (const Json* a = optionalMember(root, "audio")) {
        const Path where = top.at("audio");
        asObject(*a, top, "audio");
        audio = AudioRef {requiredInteger<int>(*a, where, "ordinal"), requiredInteger<int>(*a, where, "stream_index")};
    }

    ProjectFields f;
    if (const Json* created = optionalMember(root, "created"); created && created->is_string())
        f.created = LocalDateTime::parseIso(created->get_ref<const std::string&>());
    if (!f.created)
        f.created = LocalDateTime::now(); // a creation time that does not read is not worth the project

    if (const Json* ts = optionalMember(root, "text_source"))
        f.textSource = readTextSource(asObject(*ts, top, "text_source"), top.at("text_source"));
    if (const Json* pf = optionalMember(root, "phrases_from"))
        f.phrasesFrom = readTextSource(asObject(*pf, top, "phrases_from"), top.at("phrases_from"));

    if (const Json* fact = optionalMember(root, "fact")) {
        const Path where = top.at("fact");
        asObject(*fact, top, "fact");
        f.factTitle = optionalText(*fact, where, "title").value_or(QString());
        f.factPrefix = optionalText(*fact, where, "prefix").value_or(QString());
    }
    if (const Json* cut = optionalMember(root, "cut")) {
        const Path where = top.at("cut");
        asObject(*cut, top, "cut");
        f.padBefore = optionalNumber(*cut, where, "pad_before").value_or(kDefaultPadBefore);
        f.padAfter = optionalNumber(*cut, where, "pad_after").value_or(kDefaultPadAfter);
        if (const auto mode = optionalText(*cut, where, "mode"))
            f.cutMode = cutModeFromName(mode->toStdString());
    }
    if (const Json* phrases = optionalMember(root, "phrases")) {
        asArray(*phrases, top, "phrases");
        f.phrases = streamed ? streamed->takePhrases() : readPhrases(*phrases, top.at("phrases"));
    }
    if (const Json* clips = optionalMember(root, "clips")) {
        asArray(*clips, top, "clips");
        f.clips = streamed ? streamed->takeClips() : readClips(*clips, top.at("clips"));
    }
    if (const Json* cuts = optionalMember(root, "cuts")) {
        asObject(*cuts, top, "cuts");
        f.cuts = streamed ? streamed->takeCuts() : readCuts(*cuts, top.at("cuts"));
    }

    return Project(std::move(video), audio, std::move(f));
}

// ---------------------------------------------------------------------------------------------
// What the model promises and a file that parses can still break. Each is mended without losing
// anything the file holds; the names of what was mended are given back.

// A later phrase with an id already taken gets a new one; the clip records go on naming the
// first phrase of the id, as the clip list always read them.
bool renumberRepeatedPhraseIds(Project& project)
{
    PhraseList phrases = project.phrases();
    QSet<PhraseId> seen;
    seen.reserve(qsizetype(phrases.size()));
    std::optional<PhraseIdAllocator> ids;
    bool changed = false;
    for (PhrasePtr& p : phrases) {
        if (!seen.contains(p->id)) {
            seen.insert(p->id);
            continue;
        }
        if (!ids)
            ids.emplace(project.phrases(), project.clips());
        Phrase copy = *p;
        copy.id = ids->next();
        p = makePhrase(std::move(copy));
        changed = true;
    }
    if (changed)
        project.setPhrases(std::move(phrases));
    return changed;
}

// A time that is not a number or lies below zero cannot be played or cut: it becomes the
// phrase's other time, or 0. A phrase that ends before it starts (a reversed marks line) is
// turned round, so both its times stay.
bool mendPhraseTimes(Project& project)
{
    PhraseList phrases = project.phrases();
    bool changed = false;
    for (PhrasePtr& p : phrases) {
        double start = p->start;
        double end = p->end;
        if (!std::isfinite(start))
            start = std::isfinite(end) ? end : 0.0;
        if (!std::isfinite(end))
            end = start;
        start = std::max(start, 0.0);
        end = std::max(end, 0.0);
        if (end < start)
            std::swap(start, end);
        if (start == p->start && end == p->end)
            continue;
        Phrase copy = *p;
        copy.start = start;
        copy.end = end;
        p = makePhrase(std::move(copy));
        changed = true;
    }
    if (changed)
        project.setPhrases(std::move(phrases));
    return changed;
}

// A key in the form of newClipKey made from the one it replaces, so that every reading of the
// same file mends it the same way (and a package built before the next save agrees with it).
QString keyInPlaceOf(QCryptographicHash& sha256, const QByteArray& keyUtf8, int attempt)
{
    // The text "<key>|<attempt>" in UTF-8, hashed.
    sha256.reset();
    sha256.addData(keyUtf8);
    sha256.addData(QByteArrayView("|", 1));
    sha256.addData(QByteArray::number(attempt));
    unsigned char bytes[16];
    std::memcpy(bytes, sha256.resultView().data(), sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789abcdef";
    char out[36];
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[at++] = '-';
        out[at++] = hex[bytes[i] >> 4];
        out[at++] = hex[bytes[i] & 0x0F];
    }
    return QString::fromLatin1(out, 36);
}

// A clip's file is named by the second it starts in and six characters of its key: a later clip
// whose key another has, or whose file would take another's name, gets a new key. Keys that only
// share six characters stay, as VESK knows them. The cut records stay with their keys.
bool rekeyRepeatedClipKeys(Project& project)
{
    QHash<const ClipRecord*, qint64> startSecond;
    startSecond.reserve(qsizetype(project.clips().size()));
    for (const Clip& clip : deriveClips(project))
        startSecond.insert(clip.record.get(), qint64(std::floor(std::max(0.0, clip.start - clip.padBefore))));
    const auto fileOf = [&](const QString& key, const ClipRecord* record) -> std::optional<QString> {
        const auto it = startSecond.constFind(record);
        if (it == startSecond.constEnd())
            return std::nullopt; // not cut: no file
        return clipKey6(key) + QLatin1Char('|') + QString::number(*it);
    };

    ClipRecordList clips = project.clips();
    const auto count = qsizetype(clips.size());
    QSet<QString> allNames;
    allNames.reserve(2 * count);
    for (const ClipRecordPtr& r : clips)
        allNames.insert(clipKey6(r->key));
    QSet<QString> keys;
    keys.reserve(count);
    QSet<QString> files;
    files.reserve(count);
    // Per key replaced, the first attempt not yet tried: every earlier one is taken by now, as
    // names are only ever added, so the next duplicate starts there and gets the same key the
    // walk from 0 would give, without the walk over all the keys its predecessors took.
    struct Replaced {
        QByteArray utf8;
        int nextAttempt = 0;
    };
    QHash<QString, Replaced> replaced;
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    bool changed = false;
    for (ClipRecordPtr& r : clips) {
        const std::optional<QString> file = fileOf(r->key, r.get());
        if (!keys.contains(r->key) && !(file && files.contains(*file))) {
            keys.insert(r->key);
            if (file)
                files.insert(*file);
            continue;
        }
        Replaced& from = replaced[r->key];
        if (from.nextAttempt == 0)
            from.utf8 = r->key.toUtf8();
        QString key;
        do
            key = keyInPlaceOf(sha256, from.utf8, from.nextAttempt++);
        while (allNames.contains(clipKey6(key)));
        allNames.insert(clipKey6(key));
        keys.insert(key);
        if (const std::optional<QString> own = fileOf(key, r.get()))
            files.insert(*own);
        ClipRecord copy = *r;
        copy.key = key;
        r = makeClipRecord(std::move(copy));
        changed = true;
    }
    if (changed)
        project.setClips(std::move(clips));
    return changed;
}

// A pad below zero or past a day cannot be cut with: the project's takes its default, a clip's
// own gives way to the project's, as the pads dialog ignores such a value.
bool dropUnusablePads(Project& project)
{
    bool changed = false;
    if (!isUsablePad(project.padBefore())) {
        project.setPadBefore(kDefaultPadBefore);
        changed = true;
    }
    if (!isUsablePad(project.padAfter())) {
        project.setPadAfter(kDefaultPadAfter);
        changed = true;
    }
    ClipRecordList clips = project.clips();
    bool clipsChanged = false;
    for (ClipRecordPtr& r : clips) {
        const bool before = r->padBefore && !isUsablePad(*r->padBefore);
        const bool after = r->padAfter && !isUsablePad(*r->padAfter);
        if (!before && !after)
            continue;
        ClipRecord copy = *r;
        if (before)
            copy.padBefore.reset();
        if (after)
            copy.padAfter.reset();
        r = makeClipRecord(std::move(copy));
        clipsChanged = true;
    }
    if (clipsChanged)
        project.setClips(std::move(clips));
    return changed || clipsChanged;
}

// The program writes the full path; a relative one ("file:b.mp4", "-i.mp4") is taken from the
// project file's folder, never as a tool would read it.
bool anchorRelativeVideoPath(Project& project, const QString& projectFile)
{
    const QString& recorded = project.video().path;
    if (!QFileInfo(recorded).isRelative())
        return false;
    project.setVideo(project.video().withPath(QFileInfo(projectFile).absoluteDir().absoluteFilePath(recorded)));
    return true;
}

void mendInvariants(Project& project, const QString& projectFile)
{
    QStringList mended;
    if (anchorRelativeVideoPath(project, projectFile))
        mended << QStringLiteral("video_path");
    if (renumberRepeatedPhraseIds(project))
        mended << QStringLiteral("phrase_ids");
    // Before the clip keys: the times move the second a clip's file is named by.
    if (mendPhraseTimes(project))
        mended << QStringLiteral("phrase_times");
    if (dropUnusablePads(project))
        mended << QStringLiteral("pads");
    // After the pads: they move the second a clip's file is named by.
    if (rekeyRepeatedClipKeys(project))
        mended << QStringLiteral("clip_keys");
    if (!mended.isEmpty())
        diagnostics::logWarn(QStringLiteral("project.open"), QStringLiteral("Файл проекта поправлен при чтении"),
                             diagnostics::LogData {{"what", mended.join(QLatin1Char(','))}});
}

// Byte offset of the first ill-formed UTF-8 sequence, or -1.
qsizetype firstInvalidUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F; // above U+10FFFF
        } else {
            return qsizetype(i);
        }
        if (i + size_t(len) > n)
            return qsizetype(i);
        if (p[i + 1] < lo || p[i + 1] > hi)
            return qsizetype(i);
        for (int k = 2; k < len; ++k)
            if (p[i + size_t(k)] < 0x80 || p[i + size_t(k)] > 0xBF)
                return qsizetype(i);
        i += size_t(len);
    }
    return -1;
}

// True when the bytes from the invalid one on are the start of a letter that the text cuts off.
bool endsInsideALetter(std::string_view s, size_t bad)
{
    const auto lead = static_cast<unsigned char>(s[bad]);
    const size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (len == 0 || bad + len <= s.size())
        return false;
    for (size_t i = bad + 1; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return false;
    return true;
}

// "строка 3, позиция 7" of a byte offset, counting characters.
QString lineAndColumn(std::string_view text, size_t offset)
{
    offset = std::min(offset, text.size());
    qsizetype line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return QStringLiteral("строка %1, позиция %2").arg(line).arg(column);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void Internal::appendJsonNumber(std::string& out, double value)
{
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    // "d.ddde+xx" with the fewest digits that read back to the same double.
    std::array<char, 32> sci {};
    const auto written = std::to_chars(sci.data(), sci.data() + sci.size(), value, std::chars_format::scientific);
    const std::string_view text(sci.data(), size_t(written.ptr - sci.data()));
    const size_t e = text.find('e');
    std::string digits(1, text[0]);
    if (e > 1)
        digits.append(text.substr(2, e - 2));
    int exponent = 0;
    std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
    if (text[e + 1] == '-')
        exponent = -exponent;

    // Laid out as nlohmann's dump lays out its digits: fixed from 1e-4 up to 1e15, whole
    // values with ".0", otherwise one digit, the rest and a signed exponent of two digits or more.
    const int k = int(digits.size());
    const int n = exponent + 1; // digits before the decimal point
    if (k <= n && n <= 15) {
        out += digits;
        out.append(size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 15) {
        out.append(digits, 0, size_t(n));
        out += '.';
        out.append(digits, size_t(n));
    } else if (-4 < n && n <= 0) {
        out += "0.";
        out.append(size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
    }
}

namespace {

// Keeps the top-level "format" and one text of the top-level "video" object, each by its last
// occurrence as a tree would, and nothing else.
class VideoMemberSax
{
public:
    explicit VideoMemberSax(const char* member) : m_member(member) {}

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }
    bool string(std::string& v)
    {
        if (m_depth == 1 && m_key == "format")
            format = v;
        else if (m_depth == 2 && m_inVideo && m_key == m_member)
            member = v;
        else
            return scalar();
        return true;
    }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name)
    {
        if (m_depth <= 2)
            m_key = name;
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&)
    {
        return false;
    }

    bool rootIsObject = false;
    std::optional<std::string> format;
    bool videoIsObject = false;
    std::optional<std::string> member;

private:
    // A value that is not a text takes the place of one read before under the same key.
    bool scalar()
    {
        if (m_depth == 1 && m_key == "format")
            format.reset();
        else if (m_depth == 1 && m_key == "video")
            videoIsObject = false;
        else if (m_depth == 2 && m_inVideo && m_key == m_member)
            member.reset();
        return true;
    }
    bool open(bool object)
    {
        if (m_depth == 0) {
            rootIsObject = object;
        } else if (m_depth == 1) {
            scalar();
            if (m_key == "video") {
                videoIsObject = object;
                m_inVideo = object;
                member.reset();
            }
        } else if (m_depth == 2 && m_inVideo) {
            scalar();
        }
        ++m_depth;
        return true;
    }
    bool close()
    {
        if (--m_depth == 1)
            m_inVideo = false;
        return true;
    }

    std::string m_member;
    int m_depth = 0;
    std::string m_key; // the last key named at the top level or in an object below it
    bool m_inVideo = false;
};

} // namespace

Internal::VideoMemberLook Internal::lookAtVideoMember(std::string_view bytes, const char* member)
{
    VideoMemberLook look;
    if (diagnostics::jsonNestingExcess(bytes) != std::string_view::npos)
        return look;
    VideoMemberSax sax(member);
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &sax)) {
        // A project file cut short still tells what it held before the damage.
        if (sax.rootIsObject && sax.format == kProjectFormat && sax.videoIsObject && sax.member)
            look.memberBeforeDamage = QString::fromStdString(*sax.member);
        return look;
    }
    if (!sax.rootIsObject || sax.format != kProjectFormat) {
        look.kind = VideoMemberLook::Kind::foreign;
        return look;
    }
    look.kind = VideoMemberLook::Kind::project;
    if (sax.videoIsObject && sax.member)
        look.member = QString::fromStdString(*sax.member);
    return look;
}

std::string encodeProjectText(const Project& project)
{
    checkNumbers(project);
    std::string out;
    // Generous: pages reserved but never written cost nothing, a regrowth copies everything.
    size_t estimate = 1024;
    for (const PhrasePtr& p : project.phrases())
        estimate += 120 + size_t(p->text.size() + (p->originalText ? p->originalText->size() : 0)) * 3;
    for (const ClipRecordPtr& c : project.clips())
        estimate += 160 + c->phraseIds.size() * 24;
    estimate += size_t(project.cuts().size()) * 600;
    out.reserve(estimate);
    PrettyWriter w(out);
    w.beginObject();
    w.member("format", kProjectFormat);
    w.member("version", kProjectVersion);
    w.member("created", project.created().toIsoString());

    const VideoRef& v = project.video();
    w.key("video");
    w.beginObject();
    w.member("path", v.path);
    w.member("size", v.size);
    w.member("modified", v.modified.toIsoString());
    w.member("print", v.print);
    w.endObject();

    if (const auto& a = project.audio()) {
        w.key("audio");
        w.beginObject();
        w.member("ordinal", a->ordinal);
        w.member("stream_index", a->streamIndex);
        w.endObject();
    }
    w.key("text_source");
    writeTextSource(w, project.textSource());
    if (const auto& pf = project.phrasesFrom()) {
        w.key("phrases_from");
        writeTextSource(w, *pf);
    }
    w.key("fact");
    w.beginObject();
    w.member("title", project.factTitle());
    w.member("prefix", project.factPrefix());
    w.endObject();
    w.key("cut");
    w.beginObject();
    w.member("pad_before", project.padBefore());
    w.member("pad_after", project.padAfter());
    w.member("mode", cutModeName(project.cutMode()));
    w.endObject();

    w.key("phrases");
    w.beginArray();
    for (const PhrasePtr& p : project.phrases()) {
        w.item();
        w.beginObject();
        w.member("id", qint64(p->id));
        w.member("start", p->start);
        w.member("end", p->end);
        w.member("text", p->text);
        if (p->originalText)
            w.member("original_text", *p->originalText);
        w.endObject();
    }
    w.endArray();

    w.key("clips");
    w.beginArray();
    for (const ClipRecordPtr& c : project.clips()) {
        w.item();
        w.beginObject();
        w.member("key", c->key);
        w.key("phrases");
        w.beginArray();
        for (PhraseId id : c->phraseIds) {
            w.item();
            w.value(qint64(id));
        }
        w.endArray();
        if (c->padBefore)
            w.member("pad_before", *c->padBefore);
        if (c->padAfter)
            w.member("pad_after", *c->padAfter);
        w.endObject();
    }
    w.endArray();

    if (!project.cuts().isEmpty()) {
        w.key("cuts");
        w.beginObject();
        for (const auto& [key, r] : project.cuts()) {
            const QByteArray k = key.toUtf8();
            w.key(std::string_view(k.constData(), size_t(k.size())));
            w.beginObject();
            w.member("file", r.file);
            w.member("from", r.from);
            w.member("to", r.to);
            w.member("mode", cutModeName(r.mode));
            w.member("encoder", r.encoder);
            w.member("audio_ordinal", r.audioOrdinal);
            w.member("title", r.title);
            w.member("size", r.size);
            w.member("at", r.at.toIsoString());
            w.endObject();
        }
        w.endObject();
    }
    w.endObject();
    return out;
}

namespace {

Project projectFromTree(const Json& json, StreamedLists* streamed)
{
    if (!json.is_object())
        throw ProjectFileError(QStringLiteral("Это не файл проекта Вантрела."), ProjectFileError::Kind::foreign);
    const auto format = json.find("format");
    if (format == json.end() || !format->is_string() || format->get_ref<const std::string&>() != kProjectFormat)
        throw ProjectFileError(QStringLiteral("Это не файл проекта Вантрела."), ProjectFileError::Kind::foreign);
    try {
        if (const auto version = json.find("version"); version != json.end()) {
            if (!version->is_number())
                mismatch(Path {}, "version", "число", *version);
            if (version->get<double>() > kProjectVersion)
                throw ProjectFileError(
                    QStringLiteral("Проект сохранён более новой версией Вантрела (формат %1, эта понимает до %2). "
                                   "Обновите программу.")
                        .arg(QString::fromStdString(version->dump()))
                        .arg(kProjectVersion),
                    ProjectFileError::Kind::newer);
        }
        return readProject(json, streamed);
    } catch (const TypeMismatch& e) {
        throw ProjectFileError(QStringLiteral("Файл проекта повреждён: ") + QString::fromUtf8(e.what()),
                               ProjectFileError::Kind::damaged);
    }
}

} // namespace

Project projectFromJson(const Json& json)
{
    return projectFromTree(json, nullptr);
}

Project decodeProjectText(std::string_view bytes, const QString& fileName)
{
    if (const qsizetype bad = firstInvalidUtf8(bytes); bad >= 0) {
        // A file cut short mid-write ends inside a letter; its previous version is the way back.
        const QString what = endsInsideALetter(bytes, size_t(bad)) ? QStringLiteral("текст обрывается посреди буквы")
                                                                   : QStringLiteral("неверный байт");
        throw ProjectFileError(
            QStringLiteral("Файл проекта не читается как текст UTF-8: %1 (%2). Рядом может лежать прошлая версия — %3.bak.")
                .arg(what, lineAndColumn(bytes, size_t(bad)), fileName),
            ProjectFileError::Kind::damaged);
    }
    const auto unreadable = [&fileName](const QString& what) {
        return ProjectFileError(
            QStringLiteral("Файл проекта не читается как JSON: %1. Рядом может лежать прошлая версия — %2.bak.")
                .arg(what, fileName),
            ProjectFileError::Kind::damaged);
    };
    Json json;
    StreamedLists lists;
    try {
        if (const size_t excess = diagnostics::jsonNestingExcess(bytes); excess != std::string_view::npos)
            throw diagnostics::JsonTooDeep(excess);
        ProjectSax sax(json, lists);
        Json::sax_parse(bytes.begin(), bytes.end(), &sax);
    } catch (const diagnostics::JsonTooDeep& e) {
        throw unreadable(QStringLiteral("слишком глубокая вложенность (%1)").arg(lineAndColumn(bytes, e.byte())));
    } catch (const Json::parse_error& e) {
        const bool atEnd = e.byte > bytes.size();
        throw unreadable(atEnd ? QStringLiteral("текст обрывается (%1)").arg(lineAndColumn(bytes, bytes.size()))
                               : QStringLiteral("синтаксическая ошибка (%1)")
                                     .arg(lineAndColumn(bytes, e.byte > 0 ? e.byte - 1 : 0)));
    } catch (const Json::out_of_range&) {
        // The parser refuses a number beyond a double (1e400) with this error, not a syntax one.
        throw unreadable(QStringLiteral("число вне допустимого диапазона"));
    }
    return projectFromTree(json, &lists);
}

Project readProjectFile(const QString& path)
{
    // The file's bytes go before the mending, which makes lists of its own.
    Project project = [&path] {
        const diagnostics::SmallFileRead<QByteArray> read = diagnostics::readSmallFile(path, kLargestProjectFile);
        // The system's text is English: it goes to the log, the user gets the reason in Russian.
        const auto notOpened = [&path](const QString& reason, const std::string& error, ProjectFileError::Kind kind) {
            diagnostics::logWarn(QStringLiteral("project.open"), QStringLiteral("Файл проекта не читается"),
                                 {{"file", path}, {"error", QString::fromStdString(error)}});
            return ProjectFileError(QStringLiteral("Файл проекта не открылся: %1.").arg(reason), kind);
        };
        switch (read.status) {
        case diagnostics::SmallFileStatus::read:
            break;
        case diagnostics::SmallFileStatus::missing:
            // Removed, under a file, or a link to nothing or in a circle: told from the path as it is.
            throw notOpened(foundation::fileErrorReason(QFile(path), false), "missing", ProjectFileError::Kind::unread);
        case diagnostics::SmallFileStatus::notAFile:
            // A pipe would hold the open for ever, a device would fill the memory. Neither is a
            // damaged project: nothing of it is to be read again, put aside or replaced by its
            // previous version.
            throw ProjectFileError(
                QStringLiteral("Файл проекта не открылся: %1.")
                    .arg(foundation::notAFileReason(path).value_or(
                        foundation::fileErrorReasonText(std::make_error_code(std::errc::is_a_directory)))),
                ProjectFileError::Kind::foreign);
        case diagnostics::SmallFileStatus::failed:
            // A link in a circle is told as every other link that leads nowhere.
            throw notOpened(read.code == std::errc::too_many_symbolic_link_levels
                                ? foundation::fileErrorReason(QFile(path), false)
                                : foundation::fileErrorReasonText(read.code),
                            read.code.message(), ProjectFileError::Kind::unread);
        case diagnostics::SmallFileStatus::tooLarge:
            // No project of ours comes near the bound; nothing of it was read, so it is not told as damaged.
            throw ProjectFileError(QStringLiteral("Файл проекта не открылся: он больше %1 МБ.")
                                       .arg(foundation::formatWholeMiB(kLargestProjectFile)));
        }
        const QByteArray& bytes = read.bytes;
        // The note on the previous version names it where the saves keep it.
        return decodeProjectText(std::string_view(bytes.constData(), size_t(bytes.size())), savedFileShownName(path));
    }();
    mendInvariants(project, path);
    return project;
}

qsizetype utf16Length(std::string_view utf8)
{
    qsizetype units = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units; // four-byte sequences are surrogate pairs
    }
    return units;
}

} // namespace vantrel::project
