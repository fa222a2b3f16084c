#pragma once
// Repairs the open archive into a new one whose directory is written from scratch. Every
// file entry is tested; one whose data checks out is copied into the target as it is stored
// (still compressed, still encrypted). Only a damaged entry is extracted into a private cache
// folder (keeping whatever could be decompressed of it) and added again, so the cache never
// holds more than the largest damaged entry.

#include "app/String.h"
#include "platform/Thread.h"

class CZipDoc;
class ProgressMeter;
class UiPort;

class KeldorThread : public Thread {
public:
    // Shown instead of replacing the open archive with its own repair.
    static constexpr const char* kSameFileMessage =
        "The repaired Zip File cannot replace the open Zip File. Please choose another name.";
    static constexpr const char* kInsideCacheMessage =
        "The repaired Zip File cannot be written into the repair cache folder. Please choose another folder.";

protected:
    int Run() override;

private:
    struct RepairEnd;
    // Everything between the start and the end the front end is told of.
    RepairEnd Repair(CZipDoc& doc, UiPort& ui, ProgressMeter& meter, const String& targetPath);
};
