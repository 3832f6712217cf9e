/*
 * Keeps the newest tool search answer by comparing tickets, and gives the process one shared
 * notifier.
 */
#include "media/tools/tools_notifier.h"

namespace vantrel::media {

bool ToolsNotifier::store(quint64 ticket, const ToolsLookup& lookup)
{
    // With ticket 3 stored, ticket 2 is refused; 3 may store again.
    if (ticket < m_storedTicket)
        return false;
    m_storedTicket = ticket;
    m_value = lookup;
    emit changed();
    return true;
}

ToolsNotifier& toolsNotifier()
{
    static ToolsNotifier* notifier = new ToolsNotifier; // lives as long as the process
    return *notifier;
}

std::optional<MediaTools> currentMediaTools()
{
    const auto& value = toolsNotifier().value();
    if (value && value->found())
        return *value->found();
    return std::nullopt;
}

} // namespace vantrel::media
