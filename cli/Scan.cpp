/*
 * Checks the files found under the given folders and reports a verdict for each archive. RunScan
 * settles the password, has WalkFolders list the files, lets Checker fill one slot per file,
 * counts the verdicts into Totals and prints text or JSON before choosing the exit status.
 * Checker's threads draw file numbers from a shared atomic counter and store results under a
 * mutex. Results are printed only after the threads have ended, so nothing on stdout needs a lock.
 */
#include "cli/Scan.h"

#include "app/VisibleText.h"
#include "cli/EntryListing.h"
#include "cli/ScanCheck.h"
#include "cli/ScanWalk.h"
#include "cli/Session.h"
#include "cli/TerminalText.h"
#include "engine/parallel/UsableCores.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

// What became of one file of the walk.
struct Slot {
    std::optional<ScanResult> archive; // empty: not an archive
};

// archives is the sum of the four verdict counts, and otherFiles counts the empty slots, so
// together they give the number of files walked.
struct Totals {
    std::uint64_t archives = 0;
    std::uint64_t damaged = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t notChecked = 0;
    std::uint64_t good = 0;
    std::uint64_t otherFiles = 0;
};

// A scan never asks for a password on the terminal: one typed password for a whole disk of
// archives would be a guess. It comes from --password-file or KELDOR_PASSWORD, or there is none.
std::optional<std::string> ScanPassword(const PasswordSource& source, std::string& error)
{
    // Returns before Get is called, because Get falls back to a prompt when the file and the
    // variable give nothing.
    if (source.file.empty() && std::getenv("KELDOR_PASSWORD") == nullptr)
        return std::nullopt;
    return source.Get(error);
}

std::string Plural(std::uint64_t n, const char* one, const char* many)
{
    return GroupThousands(n) + " " + (n == 1 ? one : many);
}

std::string JoinedReasons(const std::vector<ScanUnchecked>& unchecked)
{
    // The set drops repeats and sorts: entries with the reasons "b", "a" and "b" give "a, b".
    std::set<std::string> reasons;
    for (const auto& entry : unchecked)
        reasons.insert(entry.reason);
    std::string text;
    for (const auto& reason : reasons)
        text += (text.empty() ? "" : ", ") + reason;
    return text;
}

// The noun follows whole, not part: 1 of 10 gives "1 of 10 entries corrupt".
std::string Of(std::size_t part, int whole, const char* what)
{
    return GroupThousands(part) + " of " + Plural(static_cast<std::uint64_t>(whole), "entry", "entries") + " " + what;
}

void PrintArchive(const ScanResult& r, bool verbose)
{
    // Names are passed through VisibleName for the terminal, while ArchiveJson writes them
    // unchanged by it, so that scripts get the stored path.
    const std::string path = VisibleName(r.path);
    std::string line;
    switch (r.verdict) {
    case ScanVerdict::Unreadable:
        line = "unreadable: " + path + ": " + r.reason;
        break;
    case ScanVerdict::Damaged: {
        // The parts are joined by "; ": a rebuilt directory with 2 of 10 entries corrupt gives
        // "directory rebuilt from the local headers; 2 of 10 entries corrupt".
        std::string why;
        if (r.directoryRebuilt)
            why = "directory rebuilt from the local headers";
        if (!r.corrupt.empty())
            why += (why.empty() ? "" : "; ") + Of(r.corrupt.size(), r.entries, "corrupt");
        if (!r.unchecked.empty())
            why += "; " + GroupThousands(r.unchecked.size()) + " not checked: " + JoinedReasons(r.unchecked);
        line = "damaged: " + path + " (" + why + ")";
        break;
    }
    case ScanVerdict::NotChecked:
        line = "not checked: " + path + " (" + Of(r.unchecked.size(), r.entries, "not checked") + ": " +
               JoinedReasons(r.unchecked) + "; no damage found)";
        break;
    case ScanVerdict::Good:
        // Returns from the function, not just the switch, so without verbose a good archive prints
        // nothing at all.
        if (!verbose)
            return;
        line = "good: " + path + " (" + Plural(static_cast<std::uint64_t>(r.entries), "entry", "entries") + ")";
        break;
    }
    std::printf("%s\n", line.c_str());
    if (verbose) {
        for (const auto& name : r.corrupt)
            std::printf("  corrupt: %s\n", VisibleName(name).c_str());
        for (const auto& entry : r.unchecked)
            std::printf("  not checked: %s: %s\n", VisibleName(entry.name).c_str(), entry.reason.c_str());
    }
}

const char* VerdictWord(ScanVerdict verdict)
{
    switch (verdict) {
    case ScanVerdict::Good:
        return "good";
    case ScanVerdict::Damaged:
        return "damaged";
    case ScanVerdict::Unreadable:
        return "unreadable";
    case ScanVerdict::NotChecked:
        return "not_checked";
    }
    return "good";
}

// Every key is written whatever the verdict, and an empty list as [], so a reader need not test
// whether a key is there.
std::string ArchiveJson(const ScanResult& r)
{
    std::string out = "{\"path\": " + JsonString(r.path);
    out += ", \"verdict\": \"" + std::string(VerdictWord(r.verdict)) + "\"";
    out += ", \"entries\": " + std::to_string(r.entries);
    out += ", \"directory_rebuilt\": ";
    out += r.directoryRebuilt ? "true" : "false";
    out += ", \"corrupt\": [";
    for (std::size_t i = 0; i < r.corrupt.size(); ++i)
        out += (i == 0 ? "" : ", ") + JsonString(r.corrupt[i]);
    out += "], \"not_checked\": [";
    for (std::size_t i = 0; i < r.unchecked.size(); ++i)
        out += std::string(i == 0 ? "" : ", ") + "{\"name\": " + JsonString(r.unchecked[i].name) +
               ", \"reason\": " + JsonString(r.unchecked[i].reason) + "}";
    out += "], \"reason\": " + JsonString(r.reason) + "}";
    return out;
}

void PrintJson(const std::vector<Slot>& slots, const Totals& totals, const ScanTree& tree)
{
    std::string out = "{\"archives\": [";
    // The slot number cannot tell where a comma belongs, because slots without an archive are
    // skipped and the first archive may sit in any slot.
    bool first = true;
    for (const auto& slot : slots) {
        if (!slot.archive)
            continue;
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += ArchiveJson(*slot.archive);
    }
    // Without archives the list closes at once as "[]"; otherwise the bracket goes on a line of
    // its own after the last archive.
    out += first ? "]" : "\n]";
    out += ",\n\"summary\": {\"archives\": " + std::to_string(totals.archives) +
           ", \"folders\": " + std::to_string(tree.folders) + ", \"damaged\": " + std::to_string(totals.damaged) +
           ", \"unreadable\": " + std::to_string(totals.unreadable) +
           ", \"not_checked\": " + std::to_string(totals.notChecked) + ", \"good\": " + std::to_string(totals.good) +
           ", \"other_files\": " + std::to_string(totals.otherFiles) +
           ", \"unreadable_folders\": " + std::to_string(tree.unreadableFolders) + "}}\n";
    std::fputs(out.c_str(), stdout);
}

// One damaged archive among three in a single folder gives "Scanned 3 archives in 1 folder: 1
// damaged, 0 unreadable, 0 with entries not checked, 2 good." The two sentences after it are added
// only when their counts are not zero.
std::string SummaryLine(const Totals& totals, const ScanTree& tree)
{
    std::string line = "Scanned " + Plural(totals.archives, "archive", "archives") + " in " +
                       Plural(tree.folders, "folder", "folders") + ": " + GroupThousands(totals.damaged) +
                       " damaged, " + GroupThousands(totals.unreadable) + " unreadable, " +
                       GroupThousands(totals.notChecked) + " with entries not checked, " +
                       GroupThousands(totals.good) + " good.";
    if (totals.otherFiles > 0)
        line += " " + Plural(totals.otherFiles, "other file is not an archive.", "other files are not archives.");
    if (tree.unreadableFolders > 0)
        line += " " + Plural(tree.unreadableFolders, "folder could not be read.", "folders could not be read.");
    return line;
}

// Several files are checked at once, each by an archive object of its own; each result
// goes into the slot of its file, so the output keeps the walk's order on any machine.
class Checker {
public:
    // files is kept by reference and must outlive the Checker. The slots are made at full size
    // here, so the threads can assign by index and the vector never has to grow under them.
    Checker(const std::vector<std::string>& files, std::optional<std::string> password, bool progress)
        : m_files(files), m_slots(files.size()), m_password(std::move(password)), m_progress(progress)
    {
    }

    // To be called once per object: it moves the slots out, and m_next is not set back.
    std::vector<Slot> Run()
    {
        // No more threads than files, since a further one would find nothing to take. The inner
        // max keeps an empty walk from lowering the count to zero.
        const unsigned threads =
            static_cast<unsigned>(std::min<std::size_t>(keldor::UsableCores(), std::max<std::size_t>(m_files.size(), 1)));
        {
            // The jthread destructors join at the end of this block. Only after that may m_drawn
            // be read and m_slots be moved without the mutex.
            std::vector<std::jthread> helpers;
            // Starts at 1 because the calling thread works too: with 4 threads, 3 helpers are
            // started.
            for (unsigned i = 1; i < threads; ++i)
                helpers.emplace_back([this] { Work(); });
            Work();
        }
        if (m_drawn)
            std::fputs("\r\033[K", stderr);
        return std::move(m_slots);
    }

private:
    // Static, so it can be handed to CheckArchive as a plain function without an object.
    static bool Stop() { return Interrupted(); }

    void Work()
    {
        for (;;) {
            // fetch_add gives each index to exactly one thread, so no file is checked twice. Each
            // thread ends on its first index past the end.
            const std::size_t index = m_next.fetch_add(1);
            if (index >= m_files.size() || Interrupted())
                return;
            // Done before the lock is taken, so the slow part runs in parallel and the mutex
            // covers only storing, counting and drawing.
            Slot slot = Check(m_files[index]);
            // NotChecked is left out, in line with the words of the progress line and with allGood
            // in RunScan.
            const bool bad = slot.archive && (slot.archive->verdict == ScanVerdict::Damaged ||
                                              slot.archive->verdict == ScanVerdict::Unreadable);
            std::lock_guard lock(m_mutex);
            m_slots[index] = std::move(slot);
            ++m_done;
            if (bad)
                ++m_bad;
            Draw();
        }
    }

    // Runs on several threads at once without the mutex; of the members it reads only m_password,
    // which is const.
    Slot Check(const std::string& path) const
    {
        Slot slot;
        try {
            std::string error;
            // False with an empty error means an ordinary file, and the slot stays empty. False
            // with an error text becomes an Unreadable result.
            if (LooksLikeZip(path, error)) {
                slot.archive = CheckArchive(path, m_password, &Checker::Stop);
            } else if (!error.empty()) {
                // Whether it is an archive cannot be told; it cannot be vouched for either.
                slot.archive = ScanResult{path, ScanVerdict::Unreadable, 0, false, error, {}, {}};
            }
        } catch (const std::exception& e) {
            // An exception that left a helper thread would end the whole program, so it is kept as
            // the result of this one file.
            slot.archive = ScanResult{path, ScanVerdict::Unreadable, 0, false, e.what(), {}, {}};
        }
        return slot;
    }

    // Called with the mutex held; a few times a second at most.
    void Draw()
    {
        if (!m_progress)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The first call always draws. The last files may go undrawn, which does not matter
        // because Run wipes the line.
        if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100))
            return;
        m_lastDraw = now;
        m_drawn = true;
        std::fprintf(stderr, "\rScanning: %s of %s files, %s damaged or unreadable\033[K",
                     GroupThousands(m_done).c_str(), GroupThousands(m_files.size()).c_str(),
                     GroupThousands(m_bad).c_str());
        std::fflush(stderr);
    }

    const std::vector<std::string>& m_files;
    std::vector<Slot> m_slots;
    const std::optional<std::string> m_password;
    const bool m_progress;
    std::atomic<std::size_t> m_next{0};
    // Guards the slots, the two counts and the drawing state while threads run; m_next is atomic
    // and used without it.
    std::mutex m_mutex;
    std::uint64_t m_done = 0;
    std::uint64_t m_bad = 0;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

} // namespace

int RunScan(const CommonOptions& common, const std::vector<std::string>& folders, bool json)
{
    std::string error;
    const std::optional<std::string> password = ScanPassword(common.passwords, error);
    // A password source that reports a problem ends the scan before any folder is walked.
    if (!error.empty()) {
        PrintError(error);
        return kExitFailure;
    }
    const ScanTree tree = WalkFolders(folders);
    const bool progress = !common.quiet && ::isatty(STDERR_FILENO) != 0;
    // The Checker is a temporary that refers to tree.files, which lives until the end of the
    // function.
    const std::vector<Slot> slots = Checker(tree.files, password, progress).Run();
    // Must come before the counting: files not reached after an interruption have empty slots and
    // would be counted as other files.
    if (Interrupted()) {
        PrintError("scan: cancelled; nothing was changed");
        return kExitFailure;
    }

    Totals totals;
    for (const auto& slot : slots) {
        if (!slot.archive) {
            ++totals.otherFiles;
            continue;
        }
        ++totals.archives;
        switch (slot.archive->verdict) {
        case ScanVerdict::Good:
            ++totals.good;
            break;
        case ScanVerdict::Damaged:
            ++totals.damaged;
            break;
        case ScanVerdict::Unreadable:
            ++totals.unreadable;
            break;
        case ScanVerdict::NotChecked:
            ++totals.notChecked;
            break;
        }
    }
    // Entries that were not checked do not lower the exit status: three good archives and one not
    // checked still give kExitOk if the walk did not fail.
    const bool allGood = totals.damaged == 0 && totals.unreadable == 0;
    if (json) {
        PrintJson(slots, totals, tree);
    } else {
        for (const auto& slot : slots)
            if (slot.archive)
                PrintArchive(*slot.archive, common.verbose);
        // Quiet drops the summary only when there is nothing to tell; unchecked entries or a
        // failed walk still bring it out. The lines for archives that are not good are printed
        // even when quiet.
        if (!(common.quiet && allGood && totals.notChecked == 0 && !tree.failed))
            std::printf("%s\n", SummaryLine(totals, tree).c_str());
    }
    std::fflush(stdout);
    // A failed walk outranks the verdicts: the status is kExitFailure even if every archive found
    // was good, though the results have been printed.
    if (tree.failed)
        return kExitFailure;
    return allGood ? kExitOk : kExitPartial;
}
