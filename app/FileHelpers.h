#pragma once
// The small file-system functions shared across the program. Paths use the native '/'.
// Symbolic links are never followed out of a folder being listed or deleted: a link inside
// it counts as a file (collected as its own path, deleted as a link, never descended).

#include "app/DirectoryChain.h"
#include "app/String.h"

#include <vector>

// isFolder false: something exists at the path (a dangling symbolic link counts).
// isFolder true: the path, made absolute, names an existing folder the process may enter.
// Never changes the current folder.
bool PathExists(const String& path, bool isFolder);

// Makes the file writable for its owner, then deletes it. True when the deletion succeeded.
// A symbolic link is deleted itself; its target is left alone.
bool ForceDeleteFile(const String& path);

// Deletes everything below the folder, then the folder. Files are deleted as they are: a file
// without owner write permission is kept, and so are the folders above it. Failures leave the
// item in place; nothing is reported. A folder given as a symbolic link is left alone.
void DeleteFolderTree(const String& folder);

// Makes folder fit to hold Keldor's temporary files: created owner-only, a real folder of the
// user's own (see keldor::EnsurePrivateFolder). When it is unfit, a fresh private folder under
// the system's temporary path takes its place for this run and why says what was wrong with
// the first. False (why set) when no usable folder can be had.
bool PrepareTempFolder(String& folder, String& why);

// Appends the path of every file below the folder, at any depth, in the order the system lists
// them; subfolders are expanded where they are met. A file whose extension (the last "."
// piece of its name, lower-cased) is in `excluded` is left out. Only plain files and symbolic
// links are files here; devices, pipes and sockets are skipped.
void CollectFiles(const String& folder, std::vector<String>& out,
                  const std::vector<String>& excluded = {});

// As CollectFiles, and a folder that holds nothing to collect is listed itself (the folder
// given included), so that an archive of the tree keeps its empty folders.
void CollectFilesAndEmptyFolders(const String& folder, std::vector<String>& out);

// Appends the path of every folder below the folder, each after all folders inside it, so the
// list can be removed front to back.
void CollectSubfolders(const String& folder, std::vector<String>& out);

inline bool CreateDirectoryChain(const String& path, mode_t mode = 0777)
{
    return CreateDirectoryChain(path.c_str(), mode);
}

// The target of a link file: a symbolic link gives its target; a freedesktop .desktop file of
// Type=Link with a file: URL gives that path. Anything else is returned unchanged.
String ResolveShortcut(const String& path);
