/*
 * Carries one command from the first look at an archive to the end of its workers. Open checks a
 * regular file before the document sees it, RunWorker starts work on that document and waits for
 * it, and the name functions read the entry list of the opened archive. Interrupts travel through
 * one flag: the signal handler sets it, RunWorker turns it into a cancel, and nothing here clears
 * it. InstallInterruptHandler has to run first for Ctrl+C to take this path.
 */
#include "cli/Session.h"

#include "engine/zip/ZipBigFile.h"
#include "operations/ArchiveProbe.h"
#include "operations/JoinedArchive.h"
#include "operations/Workers.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int /*signal*/)
{
    // Only the flag is set, since few functions may be called from a signal handler; the
    // cancelling is left to the loop in RunWorker.
    g_interrupted = 1;
}

std::string Stem(const std::string& path)
{
    // A dot counts only within the last path component: "a/set.zip" gives "a/set", while "a.d/set"
    // has a slash after its last dot and comes back whole.
    const auto dot = path.rfind('.');
    return dot == std::string::npos || path.find('/', dot) != std::string::npos ? path : path.substr(0, dot);
}

// "set.z01 set.z02 set.zip" for the volumes of a set whose last one is path.
std::string VolumeNames(const std::string& path, unsigned volumes)
{
    const std::string stem = Stem(path);
    // Numbers below ten are padded to two digits: 3 gives ".z03", 12 gives ".z12".
    auto numbered = [&](unsigned n) { return stem + (n < 10 ? ".z0" : ".z") + std::to_string(n); };
    std::string names = numbered(1);
    // Four volumes are still listed in full, as z01 z02 z03 zip; six are shortened to z01 ... z05
    // zip.
    if (volumes > 4)
        names += " ... " + numbered(volumes - 1);
    else
        for (unsigned n = 2; n < volumes; ++n)
            names += " " + numbered(n);
    return names + " " + stem + ".zip";
}

struct VolumeNotice {
    std::string text;
    bool setAtHand = false; // the other volumes lie beside it: joining is the way on
};

// A volume of a split archive read alone looks like a damaged archive; say what it is and
// how to make one archive of the set. Empty text for anything else.
VolumeNotice SplitVolumeNotice(const std::string& path)
{
    const std::optional<SplitVolumeFacts> facts = ProbeSplitVolume(path);
    if (!facts)
        return {};
    // The names looked for are built from path as it was given, so facts->present has to spell
    // them the same way to match.
    auto present = [&facts](const std::string& name) {
        return std::find(facts->present.begin(), facts->present.end(), name) != facts->present.end();
    };
    if (facts->last) {
        // One neighbour stands for the whole set: the first volume is looked for beside the last
        // one, and further down the last beside the first.
        if (present(Stem(path) + ".z01"))
            return {path + ": this is the last of the " + std::to_string(facts->volumes) +
                        " volumes of a split archive, not a whole archive; join them first: keldor-cli merge "
                        "joined.zip " +
                        VolumeNames(path, facts->volumes),
                    true};
        return {path + ": this is the last of the " + std::to_string(facts->volumes) +
                    " volumes of a split archive and the others are not beside it: what they hold cannot be read",
                false};
    }
    const bool lastHere = present(Stem(path) + ".zip");
    return {path + ": this is the first volume of a split archive, not a whole archive" +
                (lastHere ? "; join every volume first: keldor-cli merge joined.zip " + path + " ... " + Stem(path) +
                                ".zip"
                          : std::string("; the directory is in the last volume (.zip)")),
            lastHere};
}

} // namespace

// SIGTERM is handled like Ctrl+C. The reset to the default action applies to each signal
// separately, so a SIGTERM after a first SIGINT still only sets the flag.
void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // a second Ctrl+C ends the program at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted()
{
    return g_interrupted != 0;
}

void PrintError(const std::string& message)
{
    // The message is an argument and not the format, so a percent sign in a file name is printed
    // as it is.
    std::fprintf(stderr, "keldor-cli: %s\n", message.c_str());
    std::fflush(stderr);
}

Session::Session(const CommonOptions& common, OverwritePolicy overwrite, bool showProgress)
    : m_frontend(common.passwords), m_ui(overwrite, showProgress), m_doc(m_frontend)
{
    m_ui.PrintEntries(common.verbose);
    m_frontend.ShareTerminalWith(m_ui);
    m_doc.AttachUi(&m_ui);
    m_doc.OnNewDocument();
}

Session::~Session()
{
    // This runs before any member is destroyed, while the front end, the terminal port and the
    // document still exist for the workers. Cancelling comes first, or the wait would last as long
    // as the work itself.
    CancelAllOperations();
    WaitForAllOperations();
}

bool Session::Open(const std::string& path, Volume volume)
{
    m_frontend.SetContext(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        PrintError(path + ": " + std::strerror(errno));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        PrintError(path + ": is a folder, not a Zip File");
        return false;
    }
    // Pipes, devices and the like skip these checks, as probing would read from them; they go
    // straight to the document.
    if (S_ISREG(info.st_mode)) {
        CZipBigFile file;
        if (!file.Open(path, CZipBigFile::modeRead)) {
            PrintError(path + ": " + std::strerror(errno));
            return false;
        }
        try {
            if (!HoldsZipRecord(file)) {
                PrintError(path + ": not a Zip File: it holds no ZIP record at all");
                return false;
            }
            if (const VolumeNotice notice = SplitVolumeNotice(path); !notice.text.empty()) {
                PrintError(notice.text);
                // The notice is printed either way, but only Refuse together with a set at hand
                // stops the open. A lone first volume is warned about and then opened even under
                // Refuse.
                if (volume == Volume::Refuse && notice.setAtHand)
                    return false;
            }
        } catch (const std::exception&) {
            // A read that fails here fails again in the open, which says why.
        }
    }
    return m_doc.OnOpenDocument(String(std::string_view(path)));
}

WorkerOutcome Session::RunWorker(const std::function<bool()>& start)
{
    // Reset before the start, so that Started and CancelAnswered below speak of this run and not
    // of an earlier one.
    m_ui.ResetRun();
    if (!start())
        return WorkerOutcome::NotStarted;
    // Woken as soon as a job ends; the timeout is only for a Ctrl+C to be heard.
    for (;;) {
        // The count is taken before asking whether anything runs. A job that ends between the two
        // calls and the wait has then already moved the count past ended, so its wake-up is not
        // lost.
        const std::uint64_t ended = Thread::EndCount();
        if (!IsAnyOperationRunning())
            break;
        // The flag stays set, so the cancel is repeated on each pass until the last worker has
        // ended.
        if (Interrupted())
            CancelAllOperations();
        Thread::WaitForEndAfter(ended, std::chrono::milliseconds(20));
    }
    WaitForAllOperations();
    // Tested before the cancel: a start that returned true without the terminal port seeing any
    // work begin is NotAvailable, even if Ctrl+C was pressed meanwhile.
    if (!m_ui.Started())
        return WorkerOutcome::NotAvailable;
    if (Interrupted() || m_ui.CancelAnswered())
        return WorkerOutcome::Cancelled;
    return WorkerOutcome::Done;
}

std::vector<String> Session::FileEntryNames()
{
    std::vector<String> names;
    const int count = m_doc.m_zip.GetEntryCount();
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        // The try lies inside the loop, so an entry that throws loses only its own name. A
        // position in the result is therefore not an entry index.
        try {
            if (m_doc.m_zip.IsEntryDirectory(index))
                continue;
            CZipFileHeader header;
            if (m_doc.m_zip.GetEntryInfo(header, index))
                names.emplace_back(std::string_view(header.GetName()));
        } catch (...) {
        }
    }
    return names;
}

int Session::ReportMissing(const std::vector<String>& wanted, bool fromArchive)
{
    int missing = 0;
    for (const auto& name : wanted) {
        int index = -1;
        try {
            // A look-up that throws counts as not found. Repeated names are not merged: a missing
            // name listed twice is reported and counted twice.
            index = m_doc.m_zip.FindEntry(name.View(), true);
        } catch (...) {
            index = -1;
        }
        if (index < 0) {
            ++missing;
            // Names taken from the archive itself can fail too: an empty name, or one the
            // look-up reads differently (a stored name with a zero byte in it).
            PrintError(m_doc.GetPathName().ToStdString() +
                       (fromArchive ? ": the entry \"" + name.ToStdString() +
                                          "\" cannot be looked up by its name; it is left out"
                                    : ": no entry named " + name.ToStdString()));
        }
    }
    return missing;
}
