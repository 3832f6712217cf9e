/*
 * Keeps cut records in a vector for their order and a hash from key to position for lookup. Each
 * change to one must be matched in the other.
 */
#include "project/cut_map.h"

#include <atomic>

namespace vantrel::project {

void CutMap::changed()
{
    // Shared by all maps, so two maps changed separately never get the same number.
    static std::atomic<quint64> last {0};
    m_revision = ++last;
}

void CutMap::set(const QString& key, CutRecord record)
{
    changed();
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_entries[*it].second = std::move(record);
        return;
    }
    m_index.insert(key, m_entries.size());
    m_entries.emplace_back(key, std::move(record));
}

bool CutMap::remove(const QString& key)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return false;
    const size_t at = *it;
    changed();
    m_entries.erase(m_entries.begin() + qsizetype(at));
    m_index.remove(key);
    // Entries behind the removed one moved up by one: after removing position 1 of 3, the last
    // goes from 2 to 1.
    for (size_t i = at; i < m_entries.size(); ++i)
        m_index[m_entries[i].first] = i;
    return true;
}

void CutMap::clear()
{
    changed();
    m_entries.clear();
    m_index.clear();
}

// The pointer leads into the vector, so it must not be kept across a change to the map.
const CutRecord* CutMap::find(const QString& key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : &m_entries[*it].second;
}

} // namespace vantrel::project
