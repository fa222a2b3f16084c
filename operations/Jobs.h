#pragma once
// Job records handed from the document to its workers. Each carries the document and the
// user-interface port it works for (neither owned).

#include "app/String.h"
#include "platform/Thread.h"

#include <vector>

class CZipDoc;
class UiPort;

struct WorkerJob : ThreadJob {
    CZipDoc* doc = nullptr;
    UiPort* ui = nullptr;
};

// List: nothing beyond the document and the view.
struct ListJob : WorkerJob {
    int closeGeneration = 0; // the document's close count when the listing was asked for
};

// Test and extract.
struct ExtractJob : WorkerJob {
    std::vector<String> names;
    String destination;
    bool skipDamaged = false;
    bool openAfter = false;
    bool overwriteAll = false;
    bool keepExisting = false; // answered No to all: every existing file stays, unasked
    bool destinationIsFile = false;
    bool withoutFolders = false; // each file under its name alone, no folders made
};

// Repair: the archive to create.
struct RepairJob : WorkerJob {
    String target;
};

// One file to add and the folder cut from the front of its stored name.
struct ZAT_DATA {
    String path;
    String root;
};

struct AddJob : WorkerJob {
    std::vector<ZAT_DATA> files;
};
