#pragma once

#include <QFuture>
#include <QString>

#include <optional>

namespace vantrel::output {

// How a package went to VESK: via "family" (VESK's own program) or "system" (the handler of
// .veskpkg files); error is empty when it went.
struct HandOver {
    QString via;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// <parent of the program folder>/app/vesk(.exe) when that file exists.
std::optional<QString> findHostExecutable();
std::optional<QString> findHostExecutable(const QString& programFolder);

// Starts VESK's program with the package, else asks the system to open it; logs "output.handoff".
QFuture<HandOver> handOverPackage(const QString& packagePath);

// Shows the item selected in its folder in the file manager.
QFuture<void> showInExplorer(const QString& path);

namespace Internal {
// The folder of the running program; tests point it elsewhere. Empty: the executable's folder.
void setProgramFolder(const QString& folder);
QString programFolder();

// hand_over_*.cpp
QString hostProgramFileName();
struct SystemOpen {
    QString program;
    QStringList arguments;
    bool checkExitCode = false; // the opener reports failure through its exit code
};
SystemOpen systemOpenOf(const QString& path);
} // namespace Internal

} // namespace vantrel::output
