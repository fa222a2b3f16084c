#include "operations/ZipExtractThread.h"

// The job body arrives with its own change; until then the job is only released.
int ZipExtractThread::Run()
{
    TakeJob();
    return 0;
}
