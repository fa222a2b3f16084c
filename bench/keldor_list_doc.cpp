// Listing through the document and the list worker, against opening and reading every
// header in the engine alone. Usage: keldor-list-doc ARCHIVE [runs]
// Prints entries per second for both and the ratio (goal: the worker adds at most 50 %).

#include "operations/EntryRow.h"
#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/UiPort.h"
#include "operations/Workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Stands in for the window: it says it is ready for rows and only counts them, so the time
// measured is that of the document and worker, not of a display. The counter is atomic because
// rows may be added from the worker while the main thread waits.
class CountingUi : public UiPort {
public:
    void OperationStarted() override {}
    void OperationEnded() override {}
    void SetProgress(std::uint64_t, std::uint64_t) override {}
    void ClearList() override {}
    void ResortList() override {}
    void ReportReady(WorkerReport) override {}
    OverwriteReply AskOverwrite(const String&) override { return {}; }
    bool IsReadyForList() const override { return true; }
    void AddEntryRow(const EntryRow& row) override { (void)row; ++rows; }
    std::atomic<long> rows{0};
};

// Keeps the run free of prompts: messages go to stderr and a password request is answered with
// none.
class SilentFrontend : public Frontend {
public:
    void ShowMessage(const String& text, const String&, MessageIcon, bool) override
    {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::optional<String> AskPassword() override { return std::nullopt; }
    void UpdateAllViews() override {}
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: keldor-list-doc ARCHIVE [runs]\n");
        return 2;
    }
    const std::string path = argv[1];
    // Text that is not a number reads as 0 and is raised to 1, so at least one run takes place and
    // both best times get set.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    theSettings.SetDefaults();

    // Starting values far above a real run, so the first measurement replaces them.
    double bestEngine = 1e9, bestDoc = 1e9;
    long entries = 0, rows = 0;
    for (int run = 0; run < runs; ++run) {
        // The inner block makes closing and destroying the archive part of the time, as the second
        // measurement does with its document.
        auto t0 = std::chrono::steady_clock::now();
        {
            CZipArchive zip;
            zip.Open(path, CZipArchive::zipOpenReadOnly);
            entries = zip.GetEntryCount();
            for (int i = 0; i < entries; ++i) {
                CZipFileHeader h;
                zip.GetEntryInfo(h, static_cast<std::uint32_t>(i));
            }
            zip.Close(true);
        }
        bestEngine = std::min(bestEngine, Seconds(t0));

        // Both are declared outside the timed block because the document is given references to
        // them and must be destroyed first; the row count is also read after it is gone.
        SilentFrontend fe;
        CountingUi ui;
        t0 = std::chrono::steady_clock::now();
        {
            CZipDoc doc(fe);
            doc.AttachUi(&ui);
            doc.OnNewDocument();
            doc.OnOpenDocument(String(path));
            doc.StartList();
            // The rows come from a worker, so the wait has to finish before the document is
            // destroyed and the clock is read.
            WaitForAllOperations();
        }
        bestDoc = std::min(bestDoc, Seconds(t0));
        rows = ui.rows;
    }
    std::printf("%ld entries (%ld rows), best of %d runs\n", entries, rows, runs);
    std::printf("  engine open + headers    %8.1f ms  %10.0f entries/s\n", bestEngine * 1000, static_cast<double>(entries) / bestEngine);
    std::printf("  document + list worker   %8.1f ms  %10.0f entries/s\n", bestDoc * 1000, static_cast<double>(entries) / bestDoc);
    // With 100 ms for the engine and 140 ms for the document the ratio is 1.40, which is within
    // the goal.
    std::printf("  ratio %.2f (goal <= 1.50)\n", bestDoc / bestEngine);
    return 0;
}
