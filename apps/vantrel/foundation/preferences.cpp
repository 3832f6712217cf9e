/*
 * Reads and writes typed settings through one process-wide layer over the installed store. Each
 * getter asks the store for its entries afresh, looks up the prefixed key and checks the JSON type
 * before converting, so a missing and a mistyped value both come back as none. Setters pass the
 * same prefixed key with a type name; installStore must come before instance().
 */
#include "foundation/preferences.h"

#include "foundation/device_prefs_store.h"

#include "diagnostics/log.h"

#include <stdexcept>

namespace vantrel::foundation {

using Json = nlohmann::ordered_json;

namespace {

std::unique_ptr<Preferences>& layer()
{
    static std::unique_ptr<Preferences> instance;
    return instance;
}

QString stored(const QString& key)
{
    // "vantrel.work_root" becomes "devpref.vantrel.work_root"; reads and writes both build the key
    // here, so they agree on it.
    return QString::fromLatin1(Preferences::keyPrefix) + key;
}

void warnWrongType(const QString& key, const char* expected)
{
    diagnostics::logWarn(QStringLiteral("app.root"),
                         QStringLiteral("Настройка хранит значение другого типа, считаем её отсутствующей"),
                         diagnostics::LogData{{"key", key}, {"expected", expected}});
}

std::optional<Json> lookUp(DevicePrefsStore& store, const QString& key)
{
    const Json entries = store.getAllEntries();
    const auto it = entries.find(stored(key).toStdString());
    if (it == entries.end())
        return std::nullopt;
    // Copied out, since the local entries die with this call.
    return *it;
}

} // namespace

Preferences::Preferences(std::shared_ptr<DevicePrefsStore> store) : m_store(std::move(store)) {}

void Preferences::installStore(std::shared_ptr<DevicePrefsStore> store)
{
    // A null store removes the layer, after which instance() throws again. Replacing the layer
    // destroys the old Preferences, so a reference kept from instance() must not be used after
    // this call.
    layer().reset(store ? new Preferences(std::move(store)) : nullptr);
}

bool Preferences::hasStore()
{
    return layer() != nullptr;
}

Preferences& Preferences::instance()
{
    if (!layer())
        throw std::logic_error("AppRoot.init() не вызван: настройки устройства ещё не открыты");
    return *layer();
}

std::optional<QString> Preferences::getString(const QString& key)
{
    const auto value = lookUp(*m_store, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string()) {
        warnWrongType(key, "String");
        return std::nullopt;
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QStringList> Preferences::getStringList(const QString& key)
{
    const auto value = lookUp(*m_store, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array()) {
        warnWrongType(key, "StringList");
        return std::nullopt;
    }
    QStringList list;
    // One element that is not text drops the whole list: ["a", 3] reads as absent, not as ["a"].
    // An empty array is a valid empty list.
    for (const Json& element : *value) {
        // The store keeps lists as texts; anything else was written by another program.
        if (!element.is_string()) {
            warnWrongType(key, "StringList");
            return std::nullopt;
        }
        list.append(QString::fromStdString(element.get<std::string>()));
    }
    return list;
}

std::optional<double> Preferences::getDouble(const QString& key)
{
    const auto value = lookUp(*m_store, key);
    if (!value)
        return std::nullopt;
    // True for integers too: a stored 5 reads as 5.0.
    if (!value->is_number()) {
        warnWrongType(key, "Double");
        return std::nullopt;
    }
    return value->get<double>();
}

bool Preferences::setString(const QString& key, const QString& value)
{
    // The type name is for the store alone; the getters here judge by the JSON value.
    return m_store->setEntry(QStringLiteral("String"), stored(key), value.toStdString());
}

bool Preferences::setStringList(const QString& key, const QStringList& value)
{
    Json list = Json::array();
    for (const QString& item : value)
        list.push_back(item.toStdString());
    return m_store->setEntry(QStringLiteral("StringList"), stored(key), std::move(list));
}

bool Preferences::setDouble(const QString& key, double value)
{
    return m_store->setEntry(QStringLiteral("Double"), stored(key), value);
}

} // namespace vantrel::foundation
