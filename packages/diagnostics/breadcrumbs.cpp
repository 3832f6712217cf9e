/*
 * Keeps a bounded in-memory trail of recent operations, shared by all threads behind one mutex.
 * Entries are stamped and masked before the lock is taken, then appended while the oldest are
 * dropped past kTrailLimit. Readers get copies, and the last operation is held separately, so it
 * survives clearing the trail.
 */
#include "diagnostics/breadcrumbs.h"

#include "diagnostics/clock.h"
#include "diagnostics/masking.h"

#include <mutex>

namespace vantrel::diagnostics {

namespace {

struct Trail {
    std::mutex mutex;
    QList<LogData> entries;
    std::optional<QString> lastOp;
};

Trail& trail()
{
    // Never deleted, so breadcrumbs recorded by static destructors at exit still find a live
    // trail.
    static Trail* t = new Trail;
    return *t;
}

} // namespace

void recordBreadcrumb(const QString& op, const LogData& data)
{
    // An exception loses the breadcrumb but never reaches the operation being recorded.
    try {
        LogData entry = LogData::object();
        entry["ts"] = formatUtcTime(wallNow());
        entry["op"] = op;
        if (data.is_object() && !data.empty())
            entry["data"] = maskData(data);
        entry["masked"] = true;
        Trail& t = trail();
        std::lock_guard lock(t.mutex);
        t.lastOp = op;
        t.entries.append(std::move(entry));
        while (t.entries.size() > kTrailLimit)
            t.entries.removeFirst();
    } catch (...) {
    }
}

QList<LogData> breadcrumbTrail()
{
    Trail& t = trail();
    std::lock_guard lock(t.mutex);
    return t.entries;
}

std::optional<QString> lastBreadcrumbOp()
{
    Trail& t = trail();
    std::lock_guard lock(t.mutex);
    return t.lastOp;
}

void Internal::clearBreadcrumbTrail()
{
    Trail& t = trail();
    std::lock_guard lock(t.mutex);
    t.entries.clear();
}

void Internal::resetBreadcrumbs()
{
    Trail& t = trail();
    std::lock_guard lock(t.mutex);
    t.entries.clear();
    t.lastOp.reset();
}

} // namespace vantrel::diagnostics
