#pragma once

#include "operations/Thread.h"

class KeldorThread : public Thread {
protected:
    int Run() override;
};
