#include "operations/KeldorThread.h"

// The job body arrives with its own change; until then the job is only released.
int KeldorThread::Run()
{
    TakeJob();
    return 0;
}
