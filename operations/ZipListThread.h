#pragma once
// Fills the archive list with one row per file entry of the open archive.

#include "platform/Thread.h"

class ZipListThread : public Thread {
protected:
    int Run() override;
};
