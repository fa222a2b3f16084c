#pragma once
// The private folder where a repair's damaged entries wait between their extraction and their
// add. Each run has one of its own (a fresh name below the temporary folder), so runs side by
// side, in one program or several, never share or delete each other's; only its owner may
// look in, and it goes however the run ends. While the run holds it, it is locked, so that
// clearing the temporary folder can tell it from one a killed run left behind.

#include "app/String.h"
#include "platform/SafeCreate.h"

#include <memory>
#include <string>

// What a cache folder's name starts with, below the temporary folder.
inline constexpr const char* kRepairCachePrefix = "TmpRepairCache-";

class RepairCache {
public:
    // A fresh cache below tempFolder, which is made private first. A folder that cannot be the
    // user's alone (a link, another user's, not a folder) is passed over for the system's
    // temporary folder, where the fresh name cannot be taken over. Nothing, with why, when
    // neither place gives one.
    static std::unique_ptr<RepairCache> Create(const String& tempFolder, std::string& why);
    // A folder already made and locked through lock (Create's).
    RepairCache(String path, keldor::UniqueFd lock) : m_path(std::move(path)), m_lock(std::move(lock)) {}
    ~RepairCache();
    RepairCache(const RepairCache&) = delete;
    RepairCache& operator=(const RepairCache&) = delete;

    const String& Path() const { return m_path; }

private:
    String m_path;
    keldor::UniqueFd m_lock; // the folder itself, locked while the run lasts
};

// True when folder is a cache of a run that is still going (its lock is held).
bool IsCacheInUse(const String& folder);

// Removes everything in the temporary folder but the caches of runs still going (links are
// removed, never followed).
void ClearTemporaryFolder(const String& folder);

// True when the file at path would sit in folder or below it (both resolved, so links and
// "." or ".." spellings count). A folder that does not exist holds nothing.
bool IsInsideFolder(const String& path, const String& folder);

// True when the file at path would sit in a cache folder below tempFolder (any run's: each
// goes when its run ends), resolved as for IsInsideFolder.
bool IsInsideACache(const String& path, const String& tempFolder);
