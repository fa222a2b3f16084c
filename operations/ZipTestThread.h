#pragma once
// Tests named entries (decompress, check the CRC) and always reports the result.

#include "platform/Thread.h"

class ZipTestThread : public Thread {
protected:
    int Run() override;
};
