/*
 * Turns a video and the clips cut from it into a package manifest, and checks such a manifest
 * against the files packed with it. buildIntakeModel fills a tree of one part, one report and one
 * event with an attachment for each clip. packageToJson and its helpers walk that tree downwards,
 * and manifestText makes the final text. validateIntakePackage walks the same tree and gathers
 * problems as Russian sentences, so an empty list means that it found none. manifestText does not
 * validate: a caller that wants the checks runs them itself.
 */
#include "output/intake_package.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <stdexcept>

namespace vantrel::output {

using nlohmann::ordered_json;

namespace {

// White space alone counts as blank, so the checks below refuse a key of three spaces just as they
// refuse an empty one.
bool blank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// Local time with the milliseconds taken off, never rounded up: 12:00:05.750 becomes 12:00:05.
QDateTime wholeSeconds(const QDateTime& t)
{
    QDateTime local = t.toLocalTime();
    return local.addMSecs(-(local.time().msec()));
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Pads to at least two digits and cuts nothing: 7 gives "07", 100 stays "100".
QString twoDigits(qint64 v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// The value types an event field may hold. eventFieldsToJson switches over the same types, with
// text going through its default branch, so a type added here needs a look there too.
bool isScalar(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QDateTime:
        return true;
    default:
        return false;
    }
}

} // namespace

// The order of this list is the order of the pieces in sourceInstanceOf. Adding, renaming or
// moving a name changes the identifier of each source, and a receiver comparing identifiers would
// see new sources.
const QStringList& identityFields()
{
    static const QStringList names {QStringLiteral("file")};
    return names;
}

QDateTime nextDay(const QDateTime& t)
{
    // 24 × 60 × 60 × 1000 milliseconds. From a midnight before the clocks go forward by an hour,
    // this lands on 01:00 of the next date.
    return t.addMSecs(86'400'000);
}

// Stops at the first problem and returns its text; nullopt means that each listed field has a
// value. A field absent from the map leaves the value empty and is reported like a blank one.
std::optional<QString> checkIdentityFields(const IdentityMap& identity)
{
    for (const QString& name : identityFields()) {
        if (blank(name))
            return QStringLiteral("в перечне полей опознания попалось пустое имя");
        QString value;
        for (const auto& [k, v] : identity)
            if (k == name) {
                // With a repeated name the first entry wins. sourceInstanceOf picks the same way,
                // so the value checked here is the value used there.
                value = v;
                break;
            }
        if (blank(value))
            return QStringLiteral("поле «") + name + QStringLiteral("» не заполнено, а по нему опознаётся источник");
    }
    return std::nullopt;
}

QString sha256HexOfText(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Joins "name:value" pieces with "|", in the order of identityFields and not of the map. A map
// with file = " a.mp4 " gives "file:a.mp4".
QString sourceInstanceOf(const IdentityMap& identity)
{
    if (const auto problem = checkIdentityFields(identity))
        throw std::invalid_argument(problem->toStdString());
    QStringList pieces;
    for (const QString& name : identityFields()) {
        QString value;
        for (const auto& [k, v] : identity)
            if (k == name) {
                value = v;
                break;
            }
        pieces << name.trimmed() + QLatin1Char(':') + value.trimmed();
    }
    const QString s = pieces.join(QLatin1Char('|'));
    // The length counts UTF-16 units. "file:" takes five, so a trimmed name of 195 units stays
    // readable, while one of 196 is replaced by a hash of fixed length: 7 characters of prefix and
    // 64 of hex.
    return s.size() > 200 ? QStringLiteral("sha256:") + sha256HexOfText(s) : s;
}

// Makes a heading, an empty line and one numbered line per clip, in the order given. Only the
// start of a clip is shown, not its end.
QString clipsSummaryText(const QString& videoName, const std::vector<PackageClip>& clips)
{
    QStringList lines;
    lines << QStringLiteral("Нарезка из видео «") + videoName + QStringLiteral("», клипов: ")
            + QString::number(clips.size()) + QLatin1Char('.');
    lines << QString();
    int i = 0;
    for (const PackageClip& clip : clips) {
        // Negative starts become zero and fractions are dropped. A start of 3725.9 gives s = 3725,
        // and then 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, written as 01:02:05.
        const qint64 s = qint64(std::floor(std::max(0.0, clip.start)));
        lines << QString::number(++i) + QStringLiteral(". ") + twoDigits(s / 3600) + QLatin1Char(':')
                + twoDigits((s / 60) % 60) + QLatin1Char(':') + twoDigits(s % 60) + QStringLiteral(" — ") + clip.text;
    }
    return lines.join(QLatin1Char('\n'));
}

// Puts exactly one separator of its own between the two, and none when the prefix already ends in
// a space or a tab. A blank prefix is dropped whole, so the text does not start with stray spaces.
QString attachmentDescription(const QString& prefix, const QString& text)
{
    if (blank(prefix))
        return text;
    if (prefix.endsWith(QLatin1Char(' ')) || prefix.endsWith(QLatin1Char('\t')))
        return prefix + text;
    return prefix + QLatin1Char(' ') + text;
}

// The text carries no offset from UTC, so a reader has to take it as local time. Milliseconds are
// cut by the format itself.
QString formatIntakeTime(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

// sizes and hashes run parallel to input.clips: entry i belongs to clip i. Hashes are bare hex,
// since the "sha256:" prefix is added here. Throws std::invalid_argument through sourceInstanceOf
// when the video's name is blank.
IntakePackage buildIntakeModel(const PackageInput& input, const std::vector<qint64>& sizes,
                               const QStringList& hashes, const QDateTime& now)
{
    IntakeEvent event;
    // Built from name and size alone: the same video packed again gets the same key, even with
    // other clips or a new modification time.
    event.key = QStringLiteral("vantrel|") + input.videoName + QLatin1Char('|') + QString::number(input.videoSize);
    event.typeCode = QStringLiteral("vantrel.video");
    event.at = wholeSeconds(input.videoModified);
    event.title = input.eventTitle.trimmed().isEmpty() ? input.videoName : input.eventTitle.trimmed();
    event.text = clipsSummaryText(input.videoName, input.clips);
    for (size_t i = 0; i < input.clips.size(); ++i) {
        const PackageClip& clip = input.clips[i];
        IntakeAttachment attachment;
        // Numbered from 1, so the first clip is att-1.mp4 whatever its own file is called; that
        // name goes into the title. The files have to be packed under these generated names, or
        // validateAttachment will not find them.
        attachment.file = QStringLiteral("att-%1.mp4").arg(i + 1);
        attachment.role = QStringLiteral("document");
        attachment.mime = QStringLiteral("video/mp4");
        attachment.title = QFileInfo(clip.path).fileName();
        attachment.description = clip.description;
        // A list shorter than the clips does not fail here: the size becomes 0 and the hash keeps
        // only its prefix. The validation below looks at neither, so the caller must supply full
        // lists.
        attachment.size = i < sizes.size() ? sizes[i] : 0;
        attachment.hash = QStringLiteral("sha256:") + (i < size_t(hashes.size()) ? hashes[qsizetype(i)] : QString());
        attachment.key = clip.key;
        event.attachments.push_back(attachment);
    }

    IntakeReport report;
    report.kind = IntakeReportKind::selection;
    report.id = QStringLiteral("clips");
    report.title = QStringLiteral("Клипы");
    const QDateTime modified = input.videoModified.toLocalTime();
    // The period starts at local midnight of the day the video was modified. A video modified at
    // 15:30 on the 4th gives 00:00 on the 4th to 00:00 on the 5th, when the clocks do not change
    // that day.
    report.periodFrom = QDateTime(modified.date(), QTime(0, 0), Qt::LocalTime);
    report.periodTo = nextDay(report.periodFrom);
    // Moved, not copied, so the event must be complete by now. The same holds for the report and
    // the part further down.
    report.events.push_back(std::move(event));

    IntakePart part;
    part.source = QStringLiteral("app.vesk.vantrel");
    part.sourceVersion = QStringLiteral("1.1.0");
    // The name given here has to be one that identityFields lists, or sourceInstanceOf finds no
    // value and throws.
    part.sourceInstance = sourceInstanceOf({{QStringLiteral("file"), input.videoName}});
    part.sourceInstanceTitle = input.videoName;
    part.reports.push_back(std::move(report));

    IntakePackage package;
    package.builtAt = wholeSeconds(now);
    package.version = 2;
    package.parts.push_back(std::move(part));
    return package;
}

ordered_json attachmentToJson(const IntakeAttachment& a)
{
    return ordered_json {{"file", utf8(a.file)},   {"role", utf8(a.role)},
                         {"mime", utf8(a.mime)},   {"title", utf8(a.title)},
                         {"description", utf8(a.description)}, {"size", a.size},
                         {"hash", utf8(a.hash)},   {"key", utf8(a.key)}};
}

// Writes each value as the JSON type nearest to its own, widening integers to 64 bits, signed and
// unsigned apart. Fields keep their order; a repeated name overwrites the earlier value but keeps
// its first place.
ordered_json eventFieldsToJson(const std::vector<std::pair<QString, QVariant>>& fields)
{
    ordered_json out = ordered_json::object();
    for (const auto& [name, value] : fields) {
        const std::string key = utf8(name);
        switch (value.metaType().id()) {
        case QMetaType::Bool:
            out[key] = value.toBool();
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
            out[key] = value.toLongLong();
            break;
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            out[key] = value.toULongLong();
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            out[key] = value.toDouble();
            break;
        case QMetaType::QDateTime:
            out[key] = utf8(formatIntakeTime(value.toDateTime()));
            break;
        default:
            // Text lands here, and an invalid variant becomes JSON null rather than an empty
            // string.
            out[key] = value.isValid() ? ordered_json(utf8(value.toString())) : ordered_json();
        }
    }
    return out;
}

// ordered_json keeps the order of insertion, so the order of these statements is the order in the
// manifest. Empty fields and attachments are left out altogether, while text is written even when
// empty.
ordered_json eventToJson(const IntakeEvent& e)
{
    ordered_json out {{"key", utf8(e.key)},
                      {"typeCode", utf8(e.typeCode)},
                      {"at", utf8(formatIntakeTime(e.at))},
                      {"title", utf8(e.title)}};
    if (!e.fields.empty())
        out["fields"] = eventFieldsToJson(e.fields);
    out["text"] = utf8(e.text);
    if (!e.attachments.empty()) {
        ordered_json list = ordered_json::array();
        for (const IntakeAttachment& a : e.attachments)
            list.push_back(attachmentToJson(a));
        out["attachments"] = list;
    }
    return out;
}

// The kind is a fixed string because the enum has a single value; r.kind is not read. A second
// kind needs a mapping here.
ordered_json reportToJson(const IntakeReport& r)
{
    ordered_json events = ordered_json::array();
    for (const IntakeEvent& e : r.events)
        events.push_back(eventToJson(e));
    return ordered_json {{"id", utf8(r.id)},
                         {"title", utf8(r.title)},
                         {"kind", "selection"},
                         {"periodFrom", utf8(formatIntakeTime(r.periodFrom))},
                         {"periodTo", utf8(formatIntakeTime(r.periodTo))},
                         {"events", events}};
}

ordered_json partToJson(const IntakePart& p)
{
    ordered_json reports = ordered_json::array();
    for (const IntakeReport& r : p.reports)
        reports.push_back(reportToJson(r));
    return ordered_json {{"source", utf8(p.source)},
                         {"sourceVersion", utf8(p.sourceVersion)},
                         {"sourceInstance", utf8(p.sourceInstance)},
                         {"sourceInstanceTitle", utf8(p.sourceInstanceTitle)},
                         {"reports", reports}};
}

ordered_json packageToJson(const IntakePackage& package)
{
    ordered_json parts = ordered_json::array();
    for (const IntakePart& p : package.parts)
        parts.push_back(partToJson(p));
    return ordered_json {{"format", "vesk-intake"},
                         {"version", package.version},
                         {"builtAt", utf8(formatIntakeTime(package.builtAt))},
                         {"parts", parts}};
}

std::string manifestText(const IntakePackage& package)
{
    return packageToJson(package).dump(1, ' ', false, ordered_json::error_handler_t::replace);
}

// Returns at most one problem, the path check coming first. Any ".." is refused, even inside a
// plain name such as "a..b.mp4". The lookup in files is case-sensitive.
std::optional<QString> validateAttachment(const IntakeAttachment& attachment, const QStringList& files)
{
    const QString& name = attachment.file;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        return QStringLiteral("имя файла вложения «") + name
            + QStringLiteral("» содержит путь; в пакете допустимо только имя внутри files/");
    if (!files.contains(name))
        return QStringLiteral("вложение «") + name + QStringLiteral("» объявлено, но в пакете такого файла нет");
    return std::nullopt;
}

QStringList validateEvent(const IntakeEvent& event, const QStringList& files)
{
    QStringList problems;
    if (blank(event.key))
        problems << QStringLiteral("событие без ключа идемпотентности");
    if (blank(event.typeCode))
        problems << QStringLiteral("событие «") + event.key + QStringLiteral("» без кода вида сведения");
    for (const auto& [name, value] : event.fields) {
        // An empty variant passes, since it is written as null. Lists, maps and other compound
        // types are reported with their type name.
        if (value.isValid() && !value.isNull() && !isScalar(value))
            problems << QStringLiteral("поле «") + name + QStringLiteral("» события «") + event.key
                    + QStringLiteral("» не скаляр (") + QString::fromLatin1(value.typeName())
                    + QStringLiteral("); в пакет кладутся строки, числа, булевы значения и даты");
    }
    if (!event.fields.empty())
        problems << QStringLiteral("у события «") + event.key
                + QStringLiteral("» и текст, и поля; содержимое факта одно — нужно что-то одно");
    for (const IntakeAttachment& attachment : event.attachments)
        if (const auto p = validateAttachment(attachment, files))
            problems << QStringLiteral("событие «") + event.key + QStringLiteral("»: ") + *p;
    return problems;
}

// Collects the report's own problems and those of its events, without stopping at the first.
QStringList validateReport(const IntakeReport& report, const QStringList& files)
{
    QStringList problems;
    if (blank(report.id))
        problems << QStringLiteral("у справки нет кода");
    // The comparison is strict, so a period of zero length is a problem too.
    if (!(report.periodTo > report.periodFrom))
        problems << QStringLiteral("у справки «") + report.id + QStringLiteral("» конец периода не позже начала (")
                + formatIntakeTime(report.periodFrom) + QStringLiteral(" — ") + formatIntakeTime(report.periodTo)
                + QLatin1Char(')');
    QSet<QString> keys;
    for (const IntakeEvent& event : report.events) {
        // Keys have to be unique within one report only. Each repeat is reported once: three
        // events with one key give two problems.
        if (keys.contains(event.key))
            problems << QStringLiteral("в справке «") + report.id + QStringLiteral("» два события с ключом «")
                    + event.key + QStringLiteral("»");
        keys.insert(event.key);
        problems << validateEvent(event, files);
    }
    return problems;
}

QStringList validatePart(const IntakePart& part, const QStringList& files)
{
    QStringList problems;
    const QString l = QStringLiteral("части «") + part.sourceInstanceTitle + QStringLiteral("»");
    if (blank(part.source))
        problems << QStringLiteral("в ") + l + QStringLiteral(" не указан коннектор-отправитель (source)");
    if (blank(part.sourceInstance))
        problems << QStringLiteral("в ") + l + QStringLiteral(" не указан источник (sourceInstance)");
    if (part.reports.empty())
        problems << QStringLiteral("в ") + l + QStringLiteral(" нет ни одной справки");
    for (const IntakeReport& report : part.reports)
        problems << validateReport(report, files);
    QSet<QString> periods;
    for (const IntakeReport& report : part.reports) {
        // Id and both ends of the period make the key, to the second. One id may therefore come
        // back for another day, but not for the same period.
        const QString k = report.id + QLatin1Char('@') + formatIntakeTime(report.periodFrom) + QStringLiteral("..")
            + formatIntakeTime(report.periodTo);
        if (periods.contains(k))
            problems << QStringLiteral("в ") + l + QStringLiteral(" две справки «") + k + QStringLiteral("» за один период");
        periods.insert(k);
    }
    return problems;
}

// Names come in manifest order with repeats kept; the caller puts them into a set.
QStringList attachmentNamesOfPart(const IntakePart& part)
{
    QStringList names;
    for (const IntakeReport& report : part.reports)
        for (const IntakeEvent& event : report.events)
            for (const IntakeAttachment& attachment : event.attachments)
                names << attachment.file;
    return names;
}

// Checks both directions: validatePart finds attachments whose file is not packed, and the last
// loop finds packed files that no attachment names. files holds bare names, as in
// IntakeAttachment::file.
QStringList validateIntakePackage(const IntakePackage& package, const QStringList& files)
{
    QStringList problems;
    if (package.parts.empty())
        problems << QStringLiteral("в пакете нет ни одного источника");
    QSet<QString> sources;
    QSet<QString> named;
    for (const IntakePart& part : package.parts) {
        problems << validatePart(part, files);
        // A source is known by its connector and instance together, so two connectors may use the
        // same instance text.
        const QString pair = part.source + QLatin1Char('|') + part.sourceInstance;
        if (sources.contains(pair))
            problems << QStringLiteral("источник «") + part.sourceInstanceTitle
                    + QStringLiteral("» встречается в пакете дважды");
        sources.insert(pair);
        // Names are gathered over all parts before the files are compared, because a file may
        // belong to any one of them.
        for (const QString& name : attachmentNamesOfPart(part))
            named.insert(name);
    }
    for (const QString& name : files)
        if (!named.contains(name))
            problems << QStringLiteral("в пакете есть файл «") + name
                    + QStringLiteral("», на который не ссылается ни одно событие");
    return problems;
}

} // namespace vantrel::output
