#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vantrel::foundation {

class DevicePrefsStore;

// Typed access to the device preferences. The code uses key names such as
// "vantrel.work_root"; the file holds them with the fixed prefix in front.
// A stored value of another type than the one asked for reads as absent, with a warning.
class Preferences
{
public:
    // Part of the file format: never change it.
    static constexpr const char* keyPrefix = "devpref.";

    // AppRoot::init installs the store of the root; a later call replaces it.
    static void installStore(std::shared_ptr<DevicePrefsStore> store);
    static bool hasStore();
    // Throws std::logic_error while no store is installed.
    static Preferences& instance();

    std::optional<QString> getString(const QString& key);
    std::optional<QStringList> getStringList(const QString& key);
    std::optional<double> getDouble(const QString& key); // a stored integer reads as a number too

    // True when the file was written; the value is kept in memory either way.
    bool setString(const QString& key, const QString& value);
    bool setStringList(const QString& key, const QStringList& value);
    bool setDouble(const QString& key, double value);

private:
    explicit Preferences(std::shared_ptr<DevicePrefsStore> store);

    std::shared_ptr<DevicePrefsStore> m_store;
};

} // namespace vantrel::foundation
