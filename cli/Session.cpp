#include "cli/Session.h"

#include "operations/Workers.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int /*signal*/)
{
    g_interrupted = 1;
}

} // namespace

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
    std::fprintf(stderr, "keldor-cli: %s\n", message.c_str());
    std::fflush(stderr);
}

Session::Session(const CommonOptions& common, OverwritePolicy overwrite, bool showProgress)
    : m_frontend(common.passwords), m_ui(overwrite, showProgress), m_doc(m_frontend)
{
    m_doc.AttachUi(&m_ui);
    m_doc.OnNewDocument();
}

Session::~Session()
{
    CancelAllOperations();
    WaitForAllOperations();
}

bool Session::Open(const std::string& path)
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
    return m_doc.OnOpenDocument(String(std::string_view(path)));
}

WorkerOutcome Session::RunWorker(const std::function<bool()>& start)
{
    m_ui.ResetRun();
    if (!start())
        return WorkerOutcome::NotStarted;
    while (IsAnyOperationRunning()) {
        if (Interrupted())
            CancelAllOperations();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WaitForAllOperations();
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
    for (int i = 0; i < count && i <= 0xFFFF; ++i) {
        const auto index = static_cast<std::uint16_t>(i);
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
