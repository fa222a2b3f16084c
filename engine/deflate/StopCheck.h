#pragma once
// The caller's stop request, as the tolerant inflater's steps look at it.

#include <functional>

namespace keldor::recovery {

// Remembers the request once it said yes: everything after that point only unwinds.
class StopCheck {
public:
    explicit StopCheck(const std::function<bool()>& ask) : m_ask(ask) {}
    bool operator()()
    {
        if (!m_stopped && m_ask && m_ask())
            m_stopped = true;
        return m_stopped;
    }
    bool Stopped() const { return m_stopped; }

private:
    const std::function<bool()>& m_ask;
    bool m_stopped = false;
};

} // namespace keldor::recovery
