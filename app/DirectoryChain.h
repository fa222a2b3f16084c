#pragma once
// Creating a chain of folders. Shared with the self-extractor, so it depends on nothing else
// of the program.

#include <string>
#include <sys/types.h>

// Creates every missing folder of the path, outermost first; a folder that already exists is
// left as it is. New folders get `mode` (reduced by the umask). True when the path names a
// folder afterwards.
bool CreateDirectoryChain(const char* path, mode_t mode = 0777);
inline bool CreateDirectoryChain(const std::string& path, mode_t mode = 0777)
{
    return CreateDirectoryChain(path.c_str(), mode);
}
