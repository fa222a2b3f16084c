// Every way out of a worker ends its operation exactly once: a front end left without the end
// stays busy for good, one told twice may take the second end for the next operation's.

#include "operations/OperationScope.h"
#include "support/RecordingUiPort.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

TEST(OperationScope, EveryWayOutEndsTheOperationOnce)
{
    const struct {
        const char* label;
        void (*run)(OperationScope& operation);
    } cases[] = {
        {"done", [](OperationScope&) {}},
        {"ended early, then left", [](OperationScope& operation) { operation.End(); }},
        {"ended early twice", [](OperationScope& operation) {
             operation.End();
             operation.End();
         }},
        {"left by an exception", [](OperationScope&) { throw std::runtime_error("disk gone"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingUiPort ui;
        try {
            OperationScope operation(ui);
            EXPECT_EQ(ui.ViewCalls(), std::vector<UiCall>{UiCall::Started});
            c.run(operation);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(ui.ViewCalls(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended}));
    }
}

TEST(OperationScope, AnEarlyEndComesBeforeWhatTheWorkerDoesAfterIt)
{
    RecordingUiPort ui;
    {
        OperationScope operation(ui);
        operation.End();
        ui.ResortList(); // work after the operation, as the list's re-sort
    }
    EXPECT_EQ(ui.ViewCalls(), (std::vector<UiCall>{UiCall::Started, UiCall::Ended, UiCall::ResortWanted}));
}
