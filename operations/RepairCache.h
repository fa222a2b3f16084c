#pragma once
// The private folder where a repair's damaged entries wait between their extraction and their
// add. It holds decrypted data while the repair runs: only its owner may look in, and it goes
// however the run ends.

#include "app/String.h"

#include <string>

// Clears whatever an earlier run left in the cache (a link is removed, never followed) and
// makes it again, private; the temporary folder above it must be private too, or its owner
// could swap the cache. Empty when the cache is ready; else why not.
std::string PrepareCacheFolder(const String& cache);

// Removes the cache however the run ends.
class CacheRemover {
public:
    explicit CacheRemover(String cache) : m_cache(std::move(cache)) {}
    ~CacheRemover();
    CacheRemover(const CacheRemover&) = delete;
    CacheRemover& operator=(const CacheRemover&) = delete;

private:
    String m_cache;
};

// True when the file at path would sit in folder or below it (both resolved, so links and
// "." or ".." spellings count). A folder that does not exist holds nothing.
bool IsInsideFolder(const String& path, const String& folder);

// Writes the empty cache file an empty entry stands for, never through a link. Empty when it
// was written; else why not.
std::string CreateEmptyCacheFile(const String& path);
