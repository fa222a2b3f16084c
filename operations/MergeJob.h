#pragma once
// One volume to append to the joined archive, handed from the merge wizard to its worker.

#include "app/String.h"
#include "platform/Thread.h"

class MergeDialogPort;

struct MergeJob : ThreadJob {
    String volumePath;
    String targetPath;               // the text of the wizard's destination field
    MergeDialogPort* dialog = nullptr; // the wizard whose controls the worker drives (not owned)
};
