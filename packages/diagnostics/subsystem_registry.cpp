/*
 * Keeps the process-wide list of subsystem tags and titles, in the order they were added. It
 * starts with the core tags; registerSubsystem appends others and marks them as owned by "host",
 * which is what lets the same registration be repeated. The list, its index and the owners change
 * together under one mutex, and readers get copies, so no caller holds a reference into them.
 * declareAppSubsystems sends the application's tags the same way and logs those turned away.
 */
#include "diagnostics/subsystem_registry.h"

#include "diagnostics/log.h"

#include <QHash>

#include <mutex>

namespace vantrel::diagnostics {

namespace {

const QList<SubsystemTitle>& coreSubsystems()
{
    static const QList<SubsystemTitle> core = {
        {QStringLiteral("app"), QStringLiteral("Приложение")},
        {QStringLiteral("db"), QStringLiteral("База данных")},
        {QStringLiteral("ui"), QStringLiteral("Интерфейс")},
        {QStringLiteral("io"), QStringLiteral("Файлы")},
        {QStringLiteral("import"), QStringLiteral("Загрузка данных")},
        {QStringLiteral("config"), QStringLiteral("Настройки приложения")},
        {QStringLiteral("diag"), QStringLiteral("Сама диагностика")},
        {QStringLiteral("crash"), QStringLiteral("Падения приложения")},
        {QStringLiteral("ext"), QStringLiteral("Расширения")},
    };
    return core;
}

struct Registry {
    std::mutex mutex;
    QList<SubsystemTitle> entries;
    // Tag to its place in entries; places stay right because entries only grows between resets.
    QHash<QString, qsizetype> index;
    // Core tags have no owner here, so they cannot be registered again even with their own title.
    QHash<QString, QString> owners;

    // Takes no lock: the caller holds the mutex or, as in registry(), is the only one to see the
    // object.
    void reset()
    {
        entries = coreSubsystems();
        index.clear();
        owners.clear();
        for (qsizetype i = 0; i < entries.size(); ++i)
            index.insert(entries[i].tag, i);
    }
};

Registry& registry()
{
    // Never deleted, so calls made while static objects are being destroyed still find it.
    static Registry* r = [] {
        auto* reg = new Registry;
        reg->reset();
        return reg;
    }();
    return *r;
}

} // namespace

const QList<SubsystemTitle>& appSubsystems()
{
    static const QList<SubsystemTitle> app = {
        {QStringLiteral("media"), QStringLiteral("Видеофайл и дорожки")},
        {QStringLiteral("player"), QStringLiteral("Плеер")},
        {QStringLiteral("output"), QStringLiteral("Нарезка и пакет")},
        {QStringLiteral("project"), QStringLiteral("Проект")},
        {QStringLiteral("setup"), QStringLiteral("Подготовка (ffmpeg, модель)")},
        {QStringLiteral("speech"), QStringLiteral("Распознавание речи")},
        {QStringLiteral("subtitles"), QStringLiteral("Субтитры")},
        {QStringLiteral("tools"), QStringLiteral("ffmpeg")},
    };
    return app;
}

bool registerSubsystem(const QString& tag, const QString& title)
{
    const QString name = tag.trimmed().toLower();
    // subsystemTagOf cuts an op at its dot, so a tag such as "a.b" would never come out of it.
    if (name.isEmpty() || name.contains(QLatin1Char('.')))
        return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.index.constFind(name);
    if (it == r.index.constEnd()) {
        // The size before the append is the place the new entry gets, so this comes first.
        r.index.insert(name, r.entries.size());
        r.entries.append({name, title});
        r.owners.insert(name, QStringLiteral("host"));
        return true;
    }
    return r.owners.value(name) == QLatin1String("host") && r.entries[*it].title == title;
}

bool isSubsystemRegistered(const QString& tag)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Looked up as given, without registerSubsystem's trimming and lower-casing: "db" is found,
    // "DB" is not.
    return r.index.contains(tag);
}

QStringList declaredSubsystemNames()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    QStringList names;
    names.reserve(r.entries.size());
    for (const auto& e : r.entries)
        names.append(e.tag);
    return names;
}

QList<SubsystemTitle> subsystemTitles()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.entries;
}

void declareAppSubsystems()
{
    QStringList rejected;
    for (const auto& e : appSubsystems())
        if (!registerSubsystem(e.tag, e.title))
            rejected.append(e.tag);
    if (!rejected.isEmpty()) {
        logError(QStringLiteral("diag.subsystem"), QStringLiteral("Разделы диагностики не объявлены"),
                 LogData{{"rejected", rejected.join(QLatin1Char(','))},
                         {"reason", "имя занято ядром или содержит точку"}});
    }
}

QString subsystemTagOf(const QString& op)
{
    const qsizetype dot = op.indexOf(QLatin1Char('.'));
    // "db.open" gives "db"; "db" and ".open" come back whole.
    return dot > 0 ? op.left(dot) : op;
}

void Internal::resetSubsystemRegistry()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.reset();
}

} // namespace vantrel::diagnostics
