#pragma once
// The merge wizard's controls as its merge worker sees them. The worker calls these from
// its own thread; an implementation on a window system hands each call to the user-interface
// thread and, for the getters and message boxes, waits for the answer.

#include "operations/Frontend.h"
#include "app/String.h"

#include <cstdint>

class MergeDialogPort {
public:
    virtual ~MergeDialogPort() = default;

    // The wizard's own progress bar: shown for the length of one run.
    virtual void ShowProgress(bool visible) = 0;
    // Progress-bar messages (PBM_SETRANGE32, PBM_SETPOS, PBM_SETSTEP, PBM_STEPIT).
    virtual std::int64_t SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam) = 0;

    // The destination field: read-only once a volume has been merged into it.
    virtual void SetTargetReadOnly(bool readOnly) = 0;
    // The "..." button beside the destination field.
    virtual void EnableBrowse(bool enable) = 0;
    virtual void EnableFinish(bool enable) = 0;
    // "Add volume...": turned off once the joined archive is complete.
    virtual void EnableAddVolume(bool enable) = 0;

    // The "Total volumes merged" field.
    virtual String GetMergedCountText() = 0;
    virtual void SetMergedCountText(const String& text) = 0;

    // A modal message box owned by the wizard.
    virtual void ShowMessage(const String& text, const String& caption, MessageIcon icon) = 0;
};
