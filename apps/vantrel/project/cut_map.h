#pragma once

#include "project/cut_record.h"

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

namespace vantrel::project {

// Cut records by clip key, in the order the keys were first stored; replacing a record keeps
// its place, removing a key and storing it again puts it last.
class CutMap
{
public:
    using Entry = std::pair<QString, CutRecord>;

    // Stores or replaces the record of the key.
    void set(const QString& key, CutRecord record);
    bool remove(const QString& key);
    void clear();

    const CutRecord* find(const QString& key) const;
    bool contains(const QString& key) const { return m_index.contains(key); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    // A new number with every change, unique in the process (a copy shares its source's until
    // either changes), so that what is worked out from the records knows when to work it out again.
    quint64 revision() const { return m_revision; }

    auto begin() const { return m_entries.cbegin(); }
    auto end() const { return m_entries.cend(); }

    friend bool operator==(const CutMap& a, const CutMap& b) { return a.m_entries == b.m_entries; }

private:
    std::vector<Entry> m_entries;
    QHash<QString, size_t> m_index;
    void changed();

    quint64 m_revision = 0;
};

} // namespace vantrel::project
