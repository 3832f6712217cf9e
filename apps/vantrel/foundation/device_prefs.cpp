#include "foundation/device_prefs.h"

#include "foundation/preferences.h"

#include "diagnostics/atomic_file_qt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <filesystem>

namespace vantrel::foundation {

std::optional<QString> readWorkRoot()
{
    const auto value = Preferences::instance().getString(QString::fromLatin1(kWorkRootKey));
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> saveWorkRoot(const QString& path)
{
    if (!probeFolderWritable(path))
        return QStringLiteral("В папку ") + path + QStringLiteral(" нельзя записать. Выберите другую.");
    // A failed file write is logged by the store; the folder stays in use for this session.
    Preferences::instance().setString(QString::fromLatin1(kWorkRootKey), path);
    return std::nullopt;
}

bool probeFolderWritable(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(diagnostics::toFsPath(folder), ec);
    if (ec)
        return false;
    QFile probe(QDir(folder).filePath(QStringLiteral(".write-test")));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    probe.close();
    return probe.remove();
}

QStringList readRecentProjects()
{
    const QStringList stored =
        Preferences::instance().getStringList(QString::fromLatin1(kRecentProjectsKey)).value_or(QStringList());
    // A list written by hand or by another tool may be of any length: only its first entries
    // are ours to show, as a write would keep them.
    QStringList existing;
    for (const QString& path : stored.first(std::min(stored.size(), qsizetype(kMaxRecentProjects))))
        if (QFileInfo(path).isFile())
            existing.append(path);
    return existing;
}

void addRecentProject(const QString& path)
{
    Preferences& prefs = Preferences::instance();
    const QStringList stored = prefs.getStringList(QString::fromLatin1(kRecentProjectsKey)).value_or(QStringList());
    QStringList updated{path};
    for (const QString& entry : stored)
        if (entry != path && updated.size() < kMaxRecentProjects)
            updated.append(entry);
    prefs.setStringList(QString::fromLatin1(kRecentProjectsKey), updated);
}

std::optional<double> readSplitRatio()
{
    return Preferences::instance().getDouble(QString::fromLatin1(kSplitRatioKey));
}

bool saveSplitRatio(double ratio)
{
    return Preferences::instance().setDouble(QString::fromLatin1(kSplitRatioKey), ratio);
}

} // namespace vantrel::foundation
