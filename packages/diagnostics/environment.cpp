#include "diagnostics/environment.h"

#include "diagnostics/clock.h"
#include "diagnostics/device_info.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QSysInfo>
#include <QThread>

#include <mutex>
#include <stdexcept>

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "0.0.0"
#endif
#ifndef VANTREL_BUILD_NUMBER
#define VANTREL_BUILD_NUMBER "0"
#endif
#ifndef VANTREL_COMMIT
#define VANTREL_COMMIT "unknown"
#endif
#ifndef VANTREL_BUILD_TIME
#define VANTREL_BUILD_TIME ""
#endif

namespace vantrel::diagnostics {

namespace {

struct DeviceState {
    std::mutex mutex;
    bool started = false;
    LogData facts = LogData::object();
    std::function<LogData()> query;
};

DeviceState& deviceState()
{
    static DeviceState* s = new DeviceState;
    return *s;
}

QString platformTag()
{
    return QString::fromLatin1(Internal::platformName());
}

} // namespace

LogData buildInfo()
{
    const QString version = QStringLiteral(VANTREL_VERSION);
    const QString build = QStringLiteral(VANTREL_BUILD_NUMBER);
    return LogData{
        {"app_version", version},
        {"build_id", build},
        {"git_sha", QStringLiteral(VANTREL_COMMIT).left(7)},
        {"build_time", QStringLiteral(VANTREL_BUILD_TIME)},
        {"symbols_dir", QStringLiteral("symbols/") + platformTag() + QLatin1Char('-') + version + QLatin1Char('+') + build},
    };
}

QString buildText()
{
    return QStringLiteral(VANTREL_VERSION "+" VANTREL_BUILD_NUMBER " (") + QStringLiteral(VANTREL_COMMIT).left(7)
        + QLatin1Char(')');
}

LogData guardFact(const std::string& key, const std::function<LogData()>& getter)
{
    LogData out = LogData::object();
    try {
        out[key] = getter();
    } catch (const std::exception& e) {
        out[key] = std::string("error: ") + e.what();
    } catch (...) {
        out[key] = "error: unknown";
    }
    return out;
}

LogData environmentSnapshot()
{
    LogData snap = LogData::object();
    const WallTime now = wallNow();
    const auto add = [&snap](const std::string& key, const std::function<LogData()>& getter) {
        snap.update(guardFact(key, getter));
    };
    add("os", [] { return LogData(platformTag()); });
    add("os_version", [] {
        return LogData(QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion()
                       + QLatin1Char(')'));
    });
    add("locale", [] { return LogData(QLocale::system().name()); });
    add("num_processors", [] { return LogData(QThread::idealThreadCount()); });
    add("tz_name", [] { return LogData(QDateTime::currentDateTime().timeZoneAbbreviation()); });
    add("tz_offset", [now] { return LogData(now.utcOffsetSeconds / 60); });
    add("qt_version", [] { return LogData(qVersion()); });
    add("executable", [] {
        if (!QCoreApplication::instance())
            throw std::runtime_error("no application object");
        return LogData(QCoreApplication::applicationFilePath());
    });
    add("pid", [] { return LogData(QCoreApplication::applicationPid()); });
    snap.update(deviceFacts());
    snap["collected_at"] = formatLocalTime(wallNow());
    return snap;
}

LogData deviceInfo()
{
    {
        DeviceState& s = deviceState();
        std::lock_guard lock(s.mutex);
        if (s.query)
            return s.query();
    }
    const Internal::DeviceQuery q = Internal::queryDevice();
    if (!q.ok)
        throw std::runtime_error(q.error);
    return LogData{
        {"windows_product", q.product},
        {"windows_display_version", q.displayVersion},
        {"windows_build", q.build},
        {"cores", q.cores},
        {"memory_mb", q.memoryMb},
        {"symbols_file", QStringLiteral("app.") + platformTag() + QStringLiteral("-x64.symbols")},
    };
}

void loadDeviceInfo()
{
    DeviceState& s = deviceState();
    {
        std::lock_guard lock(s.mutex);
        if (s.started)
            return;
        s.started = true;
    }
    LogData facts;
    try {
        facts = deviceInfo();
    } catch (const std::exception& e) {
        facts = LogData{{"device_error", e.what()}};
    } catch (...) {
        facts = LogData{{"device_error", "unknown"}};
    }
    std::lock_guard lock(s.mutex);
    s.facts = facts.is_object() ? facts : LogData::object();
}

LogData deviceFacts()
{
    DeviceState& s = deviceState();
    std::lock_guard lock(s.mutex);
    return s.facts;
}

void Internal::setDeviceInfoQuery(std::function<LogData()> query)
{
    DeviceState& s = deviceState();
    std::lock_guard lock(s.mutex);
    s.query = std::move(query);
}

void Internal::resetDeviceFacts()
{
    DeviceState& s = deviceState();
    std::lock_guard lock(s.mutex);
    s.started = false;
    s.facts = LogData::object();
}

} // namespace vantrel::diagnostics
