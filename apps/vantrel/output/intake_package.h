#pragma once

#include "output/package_input.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

namespace vantrel::output {

// The manifest model of an intake package. Date-times are local, whole seconds.
enum class IntakeReportKind { selection };

struct IntakeAttachment {
    QString file; // name inside the archive's files/ folder
    QString role;
    QString mime;
    QString title;
    QString description;
    qint64 size = 0;
    QString hash;
    QString key;
};

struct IntakeEvent {
    QString key;
    QString typeCode;
    QDateTime at;
    QString title;
    std::vector<std::pair<QString, QVariant>> fields; // scalars: text, number, flag, date-time
    QString text;
    std::vector<IntakeAttachment> attachments;
};

struct IntakeReport {
    IntakeReportKind kind = IntakeReportKind::selection;
    QString id;
    QString title;
    QDateTime periodFrom;
    QDateTime periodTo;
    std::vector<IntakeEvent> events;
};

struct IntakePart {
    QString source;
    QString sourceVersion;
    QString sourceInstance;
    QString sourceInstanceTitle;
    std::vector<IntakeReport> reports;
};

struct IntakePackage {
    QDateTime builtAt;
    int version = 2;
    std::vector<IntakePart> parts;
};

using IdentityMap = std::vector<std::pair<QString, QString>>;

// The names of the fields that identify a source instance.
const QStringList& identityFields();

IntakePackage buildIntakeModel(const PackageInput& input, const std::vector<qint64>& sizes,
                               const QStringList& hashes, const QDateTime& now);
// Exactly 24 hours later, whatever the clock does that day.
QDateTime nextDay(const QDateTime& t);
// Throws std::invalid_argument with the text of checkIdentityFields.
QString sourceInstanceOf(const IdentityMap& identity);
std::optional<QString> checkIdentityFields(const IdentityMap& identity);
QString sha256HexOfText(const QString& text);
QString clipsSummaryText(const QString& videoName, const std::vector<PackageClip>& clips);
QString attachmentDescription(const QString& prefix, const QString& text);
// Local "YYYY-MM-DDTHH:MM:SS".
QString formatIntakeTime(const QDateTime& t);

nlohmann::ordered_json packageToJson(const IntakePackage& package);
nlohmann::ordered_json partToJson(const IntakePart& part);
nlohmann::ordered_json reportToJson(const IntakeReport& report);
nlohmann::ordered_json eventToJson(const IntakeEvent& event);
nlohmann::ordered_json eventFieldsToJson(const std::vector<std::pair<QString, QVariant>>& fields);
nlohmann::ordered_json attachmentToJson(const IntakeAttachment& attachment);
// The UTF-8 text of the manifest: one blank of indent per level, no final line feed.
std::string manifestText(const IntakePackage& package);

QStringList validateIntakePackage(const IntakePackage& package, const QStringList& files);
QStringList validatePart(const IntakePart& part, const QStringList& files);
QStringList validateReport(const IntakeReport& report, const QStringList& files);
QStringList validateEvent(const IntakeEvent& event, const QStringList& files);
std::optional<QString> validateAttachment(const IntakeAttachment& attachment, const QStringList& files);
QStringList attachmentNamesOfPart(const IntakePart& part);

} // namespace vantrel::output
