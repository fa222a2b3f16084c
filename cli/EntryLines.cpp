/*
 * Turns one worker event into the text shown for it: the step picks a label, the entry's name
 * follows, and damage figures or a reason come last where the step has them. The labels are padded
 * to 13 columns so that the names line up below each other. The helper for damaged entries adds
 * the byte counts, and a step without a case gives an empty string.
 */
#include "cli/EntryLines.h"

#include "app/VisibleText.h"

#include <algorithm>

namespace {

// Bytes that came back and bytes lost, apart: gaps are written but are not salvaged.
std::string Figures(const DamagedEntry& damage)
{
    // Both counts are unsigned, so gaps are capped at salvaged to keep the difference from
    // wrapping. With size 1000, salvaged 900 and gaps 100 this gives "800 of 1000 bytes", and a
    // deep search then reports 200 bytes lost, 100 of them written as gaps.
    const std::uint64_t recovered = damage.salvaged - std::min(damage.gaps, damage.salvaged);
    std::string text = std::to_string(recovered) + " of " + std::to_string(damage.size) + " bytes";
    if (damage.deep) {
        text += ", " + std::to_string(damage.afterDamage) + " of them after the damage";
        // Recovered may exceed the stated size; the loss is then 0 instead of a wrapped huge
        // number.
        const std::uint64_t lost = damage.size > recovered ? damage.size - recovered : 0;
        text += ";\n                " + std::to_string(lost) + " bytes lost";
        if (damage.gaps > 0)
            text += ", " + std::to_string(damage.gaps) + " of them written as gaps";
        if (damage.budgetCut)
            text += "; the search past the damage reached its limit";
    }
    return text;
}

} // namespace

std::string EntryLine(const EntryEvent& event)
{
    const std::string name = VisibleName(event.name.View());
    switch (event.step) {
    case EntryStep::TestedOk:
        return "    testing: " + name + "  OK\n";
    case EntryStep::Corrupt:
        return "    testing: " + name + "  corrupt\n";
    case EntryStep::Written:
        return (event.kind == ReportKind::Repair ? "   repaired: " : "  extracted: ") + name + "\n";
    case EntryStep::Damaged: {
        const std::string how = event.kind == ReportKind::Repair ? "   salvaged: " : "    damaged: ";
        // The figures are optional, so this test must come before anything reads through
        // event.damage.
        if (!event.damage)
            return how + name + " (written as far as it could be read)\n";
        return how + name + " (" + (event.damage->deep ? "decoded past the damage: " : "written as far as it could be read: ") +
               Figures(*event.damage) + ")\n";
    }
    case EntryStep::Skipped:
        return "    skipped: " + name + " (damaged)\n";
    case EntryStep::Kept:
        return "       kept: " + name + " (a file of that name exists)\n";
    case EntryStep::Folder:
        return "     folder: " + name + "\n";
    case EntryStep::Failed: {
        const std::string reason = event.reason.ToStdString();
        if (event.kind == ReportKind::Test)
            return "    testing: " + name + "  " + (reason.empty() ? "failed" : reason) + "\n";
        return "     failed: " + name + (reason.empty() ? "" : ": " + reason) + "\n";
    }
    case EntryStep::NotChecked:
        return "not checked: " + name + ": " + event.reason.ToStdString() + "\n";
    case EntryStep::KeptUnchecked:
        return "       kept: " + name + " (unchecked: " + event.reason.ToStdString() + ")\n";
    }
    return {};
}
