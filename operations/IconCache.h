#pragma once
// Extension -> (type name, icon) cache for the archive list, so the desktop is asked about
// each extension once per run. Position 0 is the built-in executable entry; positions are
// never removed, so an icon index handed out stays valid. The list worker extends it while
// the user-interface thread paints from it, hence the lock.

#include "app/String.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

class IconCache {
public:
    IconCache();

    struct Entry {
        String extension;
        String typeName;
        String iconName;
    };

    int Count() const;
    // Position of the (lower-cased) extension among positions 1.., or nothing.
    std::optional<int> Find(std::string_view extension, String& typeName) const;
    // Appends a position; returns its index.
    int Add(const String& extension, const String& typeName, const String& iconName);
    std::optional<Entry> At(int index) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
