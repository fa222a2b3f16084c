#pragma once
// The document's workers: one instance of each kind for the whole run, created on first
// use. While any of them runs, every command that would touch the archive stays disabled.

#include "platform/Thread.h"

#include <initializer_list>

bool IsAnyOperationRunning();
// Whether a document worker other than these runs.
bool IsAnyOperationRunningBut(std::initializer_list<const Thread*> others);
// Asks every running document worker to stop at its next check.
void CancelAllOperations();
// Blocks until no document worker runs. For the terminal front end and tests only: the
// user-interface thread never waits on a worker.
void WaitForAllOperations();

namespace detail {
void RegisterWorker(Thread& worker);
}

template <typename Worker>
Worker& StaticWorker()
{
    static Worker worker;
    [[maybe_unused]] static const bool registered = (detail::RegisterWorker(worker), true);
    return worker;
}
