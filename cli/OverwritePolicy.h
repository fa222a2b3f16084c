#pragma once
// How the extract command answers when a file it would write already exists.

enum class OverwritePolicy {
    Ask,  // ask on the terminal: Yes / Yes to all / No / None / Rename / Cancel
    All,  // replace every existing file
    None, // keep every existing file (the "No" answer)
};
