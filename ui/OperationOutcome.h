#pragma once
// The work the user started from the list (what it is, how many files, where to), and the
// words said when it ends: what a finished extraction left where, or how far a stopped
// operation got. Kept apart from the worker's report, which says what went wrong.

#include <QString>

struct RunningWork {
    enum class Kind { None, Extract, Test, Repair, Add, Remove };
    Kind kind = Kind::None;
    int files = 0;  // the files it was asked to handle (0 when not known)
    QString folder; // extract: the destination folder; repair: the copy
};

// "14,941": counts as the list writes sizes.
QString CountText(long long count);
// The question asked before Close Zip File or Exit stops the work; empty for no work.
QString StopQuestion(const RunningWork& work, bool exiting);
// What a stopped operation had done: done is the files it finished.
QString StoppedText(const RunningWork& work, int done);
// What a finished operation leaves, for the status bar: "N files extracted to FOLDER". Empty
// when it has nothing to tell (the report tells the rest).
QString FinishedText(const RunningWork& work, int done);
