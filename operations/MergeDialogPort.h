#pragma once
// The merge wizard's controls as its merge worker sees them. The worker calls these from
// its own thread; an implementation on a window system hands each call to the user-interface
// thread and, for the getters and message boxes, waits for the answer.

#include "operations/Frontend.h"
#include "operations/OperationPort.h"
#include "app/String.h"

// The operation is one run: the wizard shows its own progress bar from its start to its end,
// and the progress counts the volume's bytes copied.
class MergeDialogPort : public OperationPort {
public:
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
