// Joins split-archive volumes with Keldor's merge worker, one run per volume as the merge
// wizard does it. Usage: keldor-merge TARGET VOLUME... (the target is replaced).
// Exit status 0 when the last volume completed the archive without a message.

#include "operations/MergeDialogPort.h"
#include "operations/MergeJob.h"
#include "operations/ZipMergeThread.h"

#include <cstdio>
#include <memory>
#include <string_view>

namespace {

class QuietDialog : public MergeDialogPort {
public:
    void OperationStarted() override {}
    void OperationEnded() override {}
    void SetProgress(std::uint64_t, std::uint64_t) override {}
    void SetTargetReadOnly(bool) override {}
    void EnableBrowse(bool) override {}
    void EnableFinish(bool) override {}
    void EnableAddVolume(bool enable) override { finished = !enable; }
    String GetMergedCountText() override { return count; }
    void SetMergedCountText(const String& text) override { count = text; }
    void ShowMessage(const String& text, const String&, MessageIcon) override
    {
        std::fprintf(stderr, "%s\n", text.c_str());
        failed = true;
    }

    String count = "0";
    bool finished = false;
    bool failed = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: keldor-merge TARGET VOLUME...\n");
        return 2;
    }
    std::remove(argv[1]);
    QuietDialog dialog;
    ZipMergeThread worker;
    for (int i = 2; i < argc; ++i) {
        auto job = std::make_unique<MergeJob>();
        job->volumePath = String(std::string_view(argv[i]));
        job->targetPath = String(std::string_view(argv[1]));
        job->dialog = &dialog;
        if (!worker.Start(std::move(job)))
            return 1;
        worker.Wait();
        if (dialog.failed)
            return 1;
    }
    return dialog.finished ? 0 : 1;
}
