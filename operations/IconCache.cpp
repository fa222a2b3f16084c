/*
 * Keeps file types in an append-only list whose index serves as the icon number, with lookups and
 * additions serialized by one mutex.
 */
#include "operations/IconCache.h"

IconCache::IconCache()
{
    m_entries.push_back({String("exe"), String("Application"), String("application-x-executable")});
}

int IconCache::Count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

std::optional<int> IconCache::Find(std::string_view extension, String& typeName) const
{
    std::lock_guard lock(m_mutex);
    // Starting at 1 means "exe" is not found here until Add has stored its own entry.
    for (std::size_t i = 1; i < m_entries.size(); ++i) {
        if (m_entries[i].extension.View() == extension) {
            typeName = m_entries[i].typeName;
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

int IconCache::Add(const String& extension, const String& typeName, const String& iconName)
{
    std::lock_guard lock(m_mutex);
    // Duplicates are not checked; Find would keep returning the earlier one.
    m_entries.push_back({extension, typeName, iconName});
    return static_cast<int>(m_entries.size()) - 1;
}

std::optional<IconCache::Entry> IconCache::At(int index) const
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size())
        return std::nullopt;
    // Returned as a copy, because a later push_back may reallocate the vector after the lock is
    // released.
    return m_entries[static_cast<std::size_t>(index)];
}
