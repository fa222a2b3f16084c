#pragma once
// Adds a list of disk files to the open archive, each stored under its path relative to
// its root folder, with progress by bytes. A file that cannot be added is skipped without
// a message; the archive is reopened when a failed add left it closed.

#include "platform/Thread.h"

class ZipAddThread : public Thread {
protected:
    int Run() override;
};
