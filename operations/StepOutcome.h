#pragma once
// How one step of a repair came out. A step that fails says why: the reason goes into the
// report beside the entry's name, so it is never empty.

#include <string>
#include <utility>

struct StepOutcome {
    enum class Kind {
        Done,      // the step did its work
        Declined,  // the entry cannot go this way; the target is as it was, the next way is tried
        Failed,    // the entry cannot be repaired
        Cancelled, // the user stopped the run
    };
    Kind kind = Kind::Done;
    std::string reason; // Failed: why; Declined: why not, as far as known

    static StepOutcome Done() { return {}; }
    static StepOutcome Declined(std::string why) { return {Kind::Declined, std::move(why)}; }
    static StepOutcome Failed(std::string why) { return {Kind::Failed, std::move(why)}; }
    static StepOutcome Cancelled() { return {Kind::Cancelled, {}}; }

    bool IsDone() const { return kind == Kind::Done; }
    bool IsCancelled() const { return kind == Kind::Cancelled; }
};
