#pragma once
// Repairs the open archive into a new one: every file entry is tested, extracted into a
// private cache folder (keeping whatever could be decompressed of a damaged entry) and added
// again to a freshly created target whose directory is written from scratch.

#include "app/String.h"
#include "operations/Thread.h"

class KeldorThread : public Thread {
public:
    // The folder below the temporary folder where entries wait between extraction and add.
    static String CacheFolder();
    // Shown instead of replacing the open archive with its own repair.
    static constexpr const char* kSameFileMessage =
        "The repaired Zip File cannot replace the open Zip File. Please choose another name.";

protected:
    int Run() override;
};
