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

    void ShowProgress(bool visible) override;
    std::int64_t SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam) override;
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
    std::mutex m_mutex; // guards the copies below, which the worker reads without waiting
    std::string m_countText = "0";
    std::int64_t m_low = 0;
    std::int64_t m_high = 100;
    std::int64_t m_position = 0;
    std::int64_t m_step = 10;
};
