#pragma once

#include "operations/Thread.h"

class ZipExtractThread : public Thread {
protected:
    int Run() override;
};
