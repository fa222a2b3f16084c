#pragma once
// The merge wizard's controls as its worker sees them, on Qt. Control changes and message
// boxes are queued to the user-interface thread and the worker never waits for them, so the
// wizard can always wait for its worker (on Cancel, or when it goes) without a deadlock.

#include "operations/MergeDialogPort.h"

#include <QPointer>

#include <cstdint>
#include <mutex>
#include <string>

class CMergeDlg;

class QtMergeDialogPort : public MergeDialogPort {
public:
    explicit QtMergeDialogPort(CMergeDlg& wizard);

    void OperationStarted() override;
    void OperationEnded() override;
    void SetProgress(std::uint64_t done, std::uint64_t total) override;
    void SetTargetReadOnly(bool readOnly) override;
    void EnableBrowse(bool enable) override;
    void EnableFinish(bool enable) override;
    void EnableAddVolume(bool enable) override;
    String GetMergedCountText() override;
    void SetMergedCountText(const String& text) override;
    void ShowMessage(const String& text, const String& caption, MessageIcon icon) override;

private:
    template <typename Call>
    void Queue(Call call);

    QPointer<CMergeDlg> m_wizard;
    std::mutex m_mutex; // guards the copy below, which the worker reads without waiting
    std::string m_countText = "0";
};
