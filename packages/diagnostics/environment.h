#pragma once

#include "diagnostics/log.h"

#include <QString>

#include <functional>

namespace vantrel::diagnostics {

// The build facts: app_version, build_id, git_sha, build_time, symbols_dir.
LogData buildInfo();
// "1.0.4+533 (bc0e62b)".
QString buildText();

// A new snapshot: os, os_version, locale, num_processors, tz_name, tz_offset, qt_version,
// executable, pid, the device facts, collected_at. A fact that cannot be read holds
// "error: <text>" under its own key.
LogData environmentSnapshot();

// {key: getter()} or {key: "error: <text>"} when the getter throws.
LogData guardFact(const std::string& key, const std::function<LogData()>& getter);

// Asks the system once per process; later calls return at once.
void loadDeviceInfo();
// windows_product, windows_display_version, windows_build, cores, memory_mb, symbols_file;
// throws std::runtime_error when the system cannot be asked.
LogData deviceInfo();
// Empty until loadDeviceInfo has run, else the device facts or {"device_error": text}.
LogData deviceFacts();

namespace Internal {
// Replaces the system query (tests); an empty function restores it.
void setDeviceInfoQuery(std::function<LogData()> query);
void resetDeviceFacts();
} // namespace Internal

} // namespace vantrel::diagnostics
