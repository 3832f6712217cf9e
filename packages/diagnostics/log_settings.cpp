#include "diagnostics/log_settings.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/diag_folders.h"
#include "diagnostics/log_writer.h"
#include "diagnostics/outside_json.h"
#include "diagnostics/small_file_qt.h"

#include <QStringDecoder>

#include <mutex>

namespace vantrel::diagnostics {

namespace {

std::mutex g_mutex;
LogSettings g_settings;

QStringList uniqueTags(const QStringList& tags)
{
    QStringList out;
    for (const QString& t : tags)
        if (!out.contains(t))
            out.append(t);
    return out;
}

} // namespace

QString diagSettingsFile()
{
    const auto folders = diagFolders();
    if (!folders)
        return {};
    return folders->diagnosticsDir + QStringLiteral("/settings.json");
}

LogSettings parseLogSettings(const LogData& map)
{
    if (!map.is_object())
        return {};
    LogSettings s;
    if (const auto it = map.find("min_level"); it != map.end()) {
        if (!it->is_string())
            return {};
        s.minLevel = levelByName(QString::fromStdString(it->get<std::string>()));
    }
    if (const auto it = map.find("verbose"); it != map.end()) {
        if (!it->is_array())
            return {};
        for (const auto& tag : *it) {
            if (!tag.is_string())
                return {};
            s.verbose.append(QString::fromStdString(tag.get<std::string>()));
        }
        s.verbose = uniqueTags(s.verbose);
    }
    return s;
}

LogSettings readLogSettings()
{
    const QString path = diagSettingsFile();
    if (path.isEmpty())
        return {};
    // A pipe, a device or a file far larger than a level and a list of tags gives the defaults, as
    // a damaged file does.
    constexpr qint64 kSettingsFileLimit = qint64(1) << 20;
    const SmallFileRead<QByteArray> read = readSmallFile(path, kSettingsFileLimit);
    if (!read.ok())
        return {};
    const QByteArray& bytes = read.bytes;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    const LogData map = parseOutsideJsonOrDiscarded(text.toStdString());
    if (map.is_discarded())
        return {};
    return parseLogSettings(map);
}

LogData logSettingsToMap(const LogSettings& settings)
{
    return LogData{{"min_level", levelName(settings.minLevel)}, {"verbose", settings.verbose}};
}

void saveLogSettings()
{
    try {
        const QString path = diagSettingsFile();
        if (path.isEmpty())
            return;
        const std::string json = logSettingsToMap(currentLogSettings()).dump();
        writeFileAtomically(toFsPath(path), json);
    } catch (...) {
    }
}

LogSettings currentLogSettings()
{
    std::lock_guard lock(g_mutex);
    return g_settings;
}

void setCurrentLogSettings(const LogSettings& settings)
{
    std::lock_guard lock(g_mutex);
    g_settings = settings;
    g_settings.verbose = uniqueTags(settings.verbose);
}

void setVerbosity(LogLevel level, const QStringList& tags)
{
    setCurrentLogSettings({level, tags});
    applyVerbosity(level, uniqueTags(tags));
    saveLogSettings();
}

void Internal::resetLogSettings()
{
    std::lock_guard lock(g_mutex);
    g_settings = {};
}

} // namespace vantrel::diagnostics
