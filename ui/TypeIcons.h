#pragma once
// The small icon of each icon-cache position: the desktop theme's icon of the file type, or a
// painted page in the type's colour where the desktop has no icon theme.

#include <QIcon>

#include <vector>

class IconCache;

class TypeIcons {
public:
    explicit TypeIcons(const IconCache& cache) : m_cache(cache) {}

    // Position 0 is the executable icon; a negative or unknown position gets the plain file.
    QIcon At(int index);

private:
    const IconCache& m_cache;
    std::vector<QIcon> m_icons; // one per icon-cache position, made on first use
};
