#pragma once
// Writes named entries of the open archive to disk: tests each one first, keeps what could
// be decompressed of a damaged entry, asks before replacing a file, and can open the files
// it wrote (the preview).

#include "platform/Thread.h"

class ZipExtractThread : public Thread {
protected:
    int Run() override;
};
