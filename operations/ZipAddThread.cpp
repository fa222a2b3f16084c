#include "operations/ZipAddThread.h"

// The job body arrives with its own change; until then the job is only released.
int ZipAddThread::Run()
{
    TakeJob();
    return 0;
}
