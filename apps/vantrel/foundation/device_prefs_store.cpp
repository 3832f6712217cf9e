#include "foundation/device_prefs_store.h"

#include "diagnostics/atomic_file_qt.h"
#include "diagnostics/log.h"
#include "diagnostics/outside_json.h"
#include "diagnostics/small_file_qt.h"

#include <QDateTime>
#include <QFile>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace vantrel::foundation {

using diagnostics::LogData;
using Json = nlohmann::ordered_json;

namespace {

// Lists hold texts: other elements are kept in their text form.
Json asTextList(const Json& array)
{
    Json list = Json::array();
    for (const Json& element : array)
        list.push_back(element.is_string() ? element.get<std::string>() : element.dump());
    return list;
}

// Five keys and ten recent paths, even of the longest paths a system allows, stay far below.
constexpr qint64 kPrefsFileLimit = qint64(4) << 20;

// None when there is no file.
std::optional<Json> readEntries(const QString& path)
{
    const diagnostics::SmallFileRead<QByteArray> read = diagnostics::readSmallFile(path, kPrefsFileLimit);
    switch (read.status) {
    case diagnostics::SmallFileStatus::read:
        break;
    case diagnostics::SmallFileStatus::missing:
        return std::nullopt;
    case diagnostics::SmallFileStatus::notAFile:
        throw std::runtime_error("not a regular file");
    case diagnostics::SmallFileStatus::tooLarge:
        throw std::runtime_error("larger than " + std::to_string(kPrefsFileLimit) + " bytes");
    case diagnostics::SmallFileStatus::failed:
        throw std::runtime_error(read.code.message());
    }
    const QByteArray& bytes = read.bytes;
    const Json decoded = diagnostics::parseOutsideJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!decoded.is_object())
        throw std::runtime_error("ожидался объект");
    Json entries = Json::object();
    for (const auto& [key, value] : decoded.items()) {
        if (value.is_null())
            continue;
        entries[key] = value.is_array() ? asTextList(value) : value;
    }
    return entries;
}

// "device-prefs.json.bad-2026-03-05T14-07-09" in local time.
QString badFilePath(const QString& path)
{
    return path + QStringLiteral(".bad-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
}

// dump() would write NaN and infinities as null.
bool hasNonFiniteNumber(const Json& value)
{
    if (value.is_number_float())
        return !std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const Json& child : value)
            if (hasNonFiniteNumber(child))
                return true;
    return false;
}

// Strict: text that is not UTF-8 and numbers JSON cannot carry are failures.
std::string encode(const Json& value)
{
    if (hasNonFiniteNumber(value))
        throw std::runtime_error("number is not finite");
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
}

} // namespace

DevicePrefsStore::DevicePrefsStore(QString prefsFile) : m_prefsFile(std::move(prefsFile)) {}

Json DevicePrefsStore::getAllEntries()
{
    return entries();
}

Json& DevicePrefsStore::entries()
{
    if (m_entries)
        return *m_entries;
    m_entries = Json::object();
    try {
        if (std::optional<Json> read = readEntries(m_prefsFile))
            m_entries = std::move(*read);
    } catch (const std::exception& e) {
        const QString kept = badFilePath(m_prefsFile);
        QFile::rename(m_prefsFile, kept);
        diagnostics::logWarn(QStringLiteral("app.root"),
                             QStringLiteral("Файл настроек устройства испорчен: начинаем с чистого листа, прежний сохранён рядом"),
                             LogData{{"file", m_prefsFile}, {"kept", kept}, {"error", e.what()}});
        m_entries = Json::object();
    }
    return *m_entries;
}

bool DevicePrefsStore::setEntry(const QString&, const QString& key, Json value)
{
    if (value.is_array())
        value = asTextList(value);
    try {
        encode(value);
    } catch (const std::exception& e) {
        diagnostics::logError(QStringLiteral("app.root"), QStringLiteral("Настройки устройства не сериализуются"),
                              LogData{{"error", e.what()}});
        return false;
    }
    entries()[key.toStdString()] = std::move(value);
    return save();
}

bool DevicePrefsStore::save()
{
    std::string text;
    try {
        text = encode(entries());
    } catch (const std::exception& e) {
        diagnostics::logError(QStringLiteral("app.root"), QStringLiteral("Настройки устройства не сериализуются"),
                              LogData{{"error", e.what()}});
        return false;
    }
    std::string error;
    try {
        const std::filesystem::path target = diagnostics::toFsPath(m_prefsFile);
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) {
            error = ec.message();
        } else if (const auto written = diagnostics::writeFileAtomically(target, text); !written) {
            error = written.error;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (error.empty())
        return true;
    diagnostics::logWarn(QStringLiteral("app.root"), QStringLiteral("Настройки устройства не записаны"),
                         LogData{{"file", m_prefsFile}, {"error", error}});
    return false;
}

} // namespace vantrel::foundation
