#pragma once

#include "foundation/root_init_error.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace vantrel::foundation {

// The program always works with v1: user data under <root>/user.
enum class AppRootLayout { legacy, v1 };
QString layoutName(AppRootLayout layout);

// The process-wide application root: the executable's folder when vesk-root.json lies
// there (portable), else the per-user support folder. Set once by init().
class AppRoot
{
public:
    // Chooses the root, runs the checks (marker, write probe, Latin path), creates the
    // folders, writes the marker and installs the preference store. A failed check comes
    // back as the error, and so does a support folder the platform cannot name or that
    // cannot be made, and a folder of the root that cannot be created. Once it has
    // succeeded, later calls change nothing.
    static std::optional<RootInitError> init();

    // Folder paths; each throws std::logic_error until the root is chosen.
    static QString rootDir();
    static QString userDir();
    static QString configDir();
    static QString extensionsDir();
    static QString diagnosticsDir();
    static QString intakeDir();
    static QString outboxDir();
    static QString systemDir();
    static QString workspacesDir();
    static QString supportDir();
    static QString prefsFile(); // <config>/device-prefs.json

    static AppRootLayout layout();
    static bool portable();
    static std::optional<QString> shortRoot(); // the ASCII 8.3 form of a non-Latin root
    static QString instanceKey();
    static bool prefsInRoot();
    static bool rootSet();
    static bool initDone();
    static std::optional<RootInitError> lastInitError();

    // Writes the records queued by the checks, the "app.root" summary, then besideRootCheck().
    // Call once after the diagnostics have started.
    static void logRootSummary();
    // Warns about entries in the support folder that this program does not put there.
    static void besideRootCheck();
};

// 12 lower-case hex digits naming the root; the same folder gives the same key
// whatever case or separators its path is written with.
QString instanceKeyOf(const QString& path);
bool isAsciiText(const QString& text);
// The 8.3 short form of a path, or none; never fails (an error is logged as "db.path").
std::optional<QString> shortPathName(const QString& path);

namespace Internal {

struct AppRootEnvironment {
    QString executableDir;
    QString supportDir;
    std::function<std::optional<QString>(const QString&)> shortPathName = foundation::shortPathName;
};

struct PendingRootRecord {
    char level; // 'w' for WARN, 'i' for INFO
    QString message;
    nlohmann::ordered_json data;
};

std::optional<RootInitError> initAppRoot(const AppRootEnvironment& environment);
const std::vector<PendingRootRecord>& pendingRootRecords();
// Forgets the root and its records, for tests.
void resetAppRoot();

} // namespace Internal

} // namespace vantrel::foundation
