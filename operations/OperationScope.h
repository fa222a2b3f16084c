#pragma once
// An operation as long as a worker's scope: started when made, ended when left, however the
// worker leaves (done, cancelled, refused, or by an exception), so no front end is left
// waiting for an end that never comes.

#include "operations/OperationPort.h"

class OperationScope {
public:
    explicit OperationScope(OperationPort& port) : m_port(&port) { port.OperationStarted(); }
    ~OperationScope() { End(); }

    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    // Ends the operation before the scope does, for what a worker still does after it (a
    // refresh, opening the result); later calls do nothing.
    void End()
    {
        if (m_port == nullptr)
            return;
        OperationPort& port = *m_port;
        m_port = nullptr;
        port.OperationEnded();
    }

private:
    OperationPort* m_port;
};
