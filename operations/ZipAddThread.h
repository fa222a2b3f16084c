#pragma once

#include "operations/Thread.h"

class ZipAddThread : public Thread {
protected:
    int Run() override;
};
