#pragma once

#include "media/tools/media_tools.h"

#include <QObject>

#include <optional>

namespace vantrel::media {

// Holds the latest search result. A search takes a ticket when it starts; a result is kept
// unless a search that started later has already stored its own, so a slow early search
// cannot overwrite a newer answer.
class ToolsNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // None until the first search has finished.
    const std::optional<ToolsLookup>& value() const { return m_value; }

    quint64 beginSearch() { return ++m_lastTicket; }
    // True when the result was kept (and changed() emitted).
    bool store(quint64 ticket, const ToolsLookup& lookup);

signals:
    void changed();

private:
    std::optional<ToolsLookup> m_value;
    quint64 m_lastTicket = 0;
    quint64 m_storedTicket = 0;
};

// The process-wide notifier; use it on the UI thread only.
ToolsNotifier& toolsNotifier();

// The found tools of the process-wide notifier; none before the first search or after a failed one.
std::optional<MediaTools> currentMediaTools();

} // namespace vantrel::media
