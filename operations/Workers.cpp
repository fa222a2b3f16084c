/*
 * Keeps one process-wide list of worker pointers behind a mutex; the queries below walk a copy of
 * it. A worker enters the list when StaticWorker first creates it, and nothing here takes it out
 * again, so the pointers hold only because those workers are static.
 */
#include "operations/Workers.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<Thread*> workers;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// Callers cancel or wait on the copy with the mutex free, so a worker can register meanwhile.
std::vector<Thread*> Snapshot()
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.workers;
}

} // namespace

void detail::RegisterWorker(Thread& worker)
{
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.workers.push_back(&worker);
}

bool IsAnyOperationRunning()
{
    for (Thread* w : Snapshot())
        if (w->IsRunning())
            return true;
    return false;
}

bool IsAnyOperationRunningBut(std::initializer_list<const Thread*> others)
{
    for (Thread* w : Snapshot())
        if (w->IsRunning() && std::find(others.begin(), others.end(), w) == others.end())
            return true;
    return false;
}

void CancelAllOperations()
{
    for (Thread* w : Snapshot())
        if (w->IsRunning())
            w->SetCancel(true);
}

void WaitForAllOperations()
{
    // One worker may start another as it finishes (add ends with a fresh listing).
    do {
        for (Thread* w : Snapshot())
            w->Wait();
    } while (IsAnyOperationRunning());
}
