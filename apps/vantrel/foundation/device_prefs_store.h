#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vantrel::foundation {

// The device preference file, <root>/user/config/device-prefs.json: one JSON object whose
// members keep their order. Keys are stored as the preference layer gives them (with its
// prefix); members the program does not know are kept as they are.
class DevicePrefsStore
{
public:
    explicit DevicePrefsStore(QString prefsFile);

    const QString& prefsFile() const { return m_prefsFile; }

    // A copy of every entry; the file is read at the first use and never again.
    nlohmann::ordered_json getAllEntries();

    // Puts the value under the key (a new key goes to the end) and writes the whole file
    // through ".tmp" and an atomic replace. True when the file was written. A value that
    // cannot be encoded is not kept. The type name tells the layer's type and is not used.
    bool setEntry(const QString& typeName, const QString& key, nlohmann::ordered_json value);

private:
    nlohmann::ordered_json& entries();
    bool save();

    QString m_prefsFile;
    std::optional<nlohmann::ordered_json> m_entries;
};

} // namespace vantrel::foundation
