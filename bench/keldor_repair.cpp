// Repairs an archive the way the desktop program does (document + repair worker), without a
// terminal or window: for the salvage measurements and the repair benchmark until the
// command-line front end covers repair.
//
//   keldor-repair-driver IN OUT [--password P] [--report-json FILE]
//
// The JSON report is {"corrupt":[names],"failed":[names]}, taken from the repair report.
// Exit status: 0 every entry repaired intact, 1 some entry corrupt or failed, 2 nothing
// written (the archive could not be opened or the target not created).

#include "app/Settings.h"
#include "operations/ZipDoc.h"
#include "operations/UiPort.h"
#include "operations/Workers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Captures the repair report in place of a window. ReportReady may be called from the worker, so
// the text is kept under a mutex; a later report that is to be shown replaces an earlier one.
class SilentUi : public UiPort {
public:
    void OperationStarted() override {}
    void OperationEnded() override {}
    void SetProgress(std::uint64_t, std::uint64_t) override {}
    void ClearList() override {}
    void ResortList() override {}
    // An existing file is answered with yes, so the run never stops for a question.
    OverwriteReply AskOverwrite(const String&) override { return {OVERWRITE_YES, {}}; }
    void ReportReady(WorkerReport report) override
    {
        if (report.show) {
            std::lock_guard lock(m_mutex);
            m_report = report.text.ToStdString();
        }
    }
    bool IsReadyForList() const override { return false; }
    void AddEntryRow(const EntryRow&) override {}

    std::string Report() const
    {
        std::lock_guard lock(m_mutex);
        return m_report;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_report;
};

// Besides printing messages, it remembers that one was shown. The main function uses this as its
// sign of failure, and Forget clears it so that messages from an earlier step do not count.
class SilentFrontend : public Frontend {
public:
    explicit SilentFrontend(std::optional<String> password) : m_password(std::move(password)) {}
    void ShowMessage(const String& text, const String& caption, MessageIcon, bool) override
    {
        std::fprintf(stderr, "keldor-repair-driver: %s: %s\n", caption.c_str(), text.c_str());
        m_shown = true;
    }
    // Gives the same answer however often it is asked; without --password that answer is none.
    std::optional<String> AskPassword() override { return m_password; }
    void UpdateAllViews() override {}
    bool OpenWithDefaultApp(const String&) override { return false; }
    bool StartKeldorOn(const String&) override { return false; }
    bool Shown() const { return m_shown; }
    void Forget() { m_shown = false; }

private:
    std::optional<String> m_password;
    bool m_shown = false;
};

// The names listed under a report heading such as "Of these 3 are corrupt, namely:".
std::vector<std::string> NamesAfter(const std::string& report, const std::string& head,
                                    const std::string& tail)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    // For the text "Of these 2 are corrupt, namely:" followed by the lines a.txt and b.txt, the
    // number lies between head and tail, the names start right after the tail, and two lines are
    // taken. The break at the end means only the first such heading is read.
    while ((at = report.find(head, at)) != std::string::npos) {
        const std::size_t numberStart = at + head.size();
        const std::size_t numberEnd = report.find(tail, numberStart);
        if (numberEnd == std::string::npos)
            break;
        const long count = std::strtol(report.substr(numberStart, numberEnd - numberStart).c_str(), nullptr, 10);
        std::size_t line = numberEnd + tail.size();
        // The count from the heading decides where the list stops, as nothing else marks its end.
        // A name is taken only when "\r\n" follows it, so a report that ends early gives fewer
        // names.
        for (long i = 0; i < count; ++i) {
            const std::size_t end = report.find("\r\n", line);
            if (end == std::string::npos)
                break;
            names.push_back(report.substr(line, end - line));
            line = end + 2;
        }
        break;
    }
    return names;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// An empty list gives [], since the comma is put before each name but the first.
std::string JsonList(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? "," : "") + JsonString(names[i]);
    return out + "]";
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    std::optional<String> password;
    std::string reportJson;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, falls through to the positional arguments. "IN
        // OUT --password" thus counts three of them and ends in the usage message.
        if (arg == "--password" && i + 1 < argc)
            password = String(argv[++i]);
        else if (arg == "--report-json" && i + 1 < argc)
            reportJson = argv[++i];
        else
            positional.push_back(arg);
    }
    if (positional.size() != 2) {
        std::fprintf(stderr, "usage: keldor-repair-driver IN OUT [--password P] [--report-json FILE]\n");
        return 2;
    }

    // A private temporary folder per run, so that parallel runs never share a cache.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/keldor-repair-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so from here on pattern holds
    // the real folder path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("keldor-repair-driver: mkdtemp");
        return 2;
    }
    // The defaults come first because they overwrite nearly every field, including those set
    // below. The user's saved settings are not loaded here.
    theSettings.SetDefaults();
    theSettings.m_strTempFolder = String(pattern.c_str());
    theSettings.m_bShowReport = true;
    theSettings.m_bSkipDamaged = false;
    theSettings.m_nOpenWhenDone = 3;

    SilentUi ui;
    SilentFrontend frontend(password);
    // Stays 2 unless the archive opens, the repair starts and no message is shown during it.
    int status = 2;
    {
        // The block destroys the document before the temporary folder is removed; rmdir succeeds
        // only on an empty folder.
        CZipDoc doc(frontend);
        doc.AttachUi(&ui);
        doc.OnNewDocument();
        if (doc.OnOpenDocument(String(positional[0].c_str()))) {
            // Any encrypted entry may need it, not only a first one.
            if (password)
                doc.m_zip.SetPassword(password->View());
            // Messages shown while opening are dropped here, so only those from the repair itself
            // can turn the status into 2.
            frontend.Forget();
            if (doc.StartRepair(String(positional[1].c_str()))) {
                // The repair runs on a worker. Until it has ended, neither the message flag nor
                // the captured report is final.
                WaitForAllOperations();
                status = frontend.Shown() ? 2 : 0;
            }
        }
    }
    ::rmdir(pattern.c_str());

    const std::string report = ui.Report();
    // These strings must match the wording of the report exactly, line ends included. If the
    // wording changes, the lists come out empty and a damaged archive would give status 0.
    const auto corrupt = NamesAfter(report, "Of these ", " are corrupt, namely:\r\n");
    const auto failed = NamesAfter(report, "\r\nFailed to repair ", " file(s), namely:\r\n");
    // Only a status of 0 is changed, so 2 still stands when names were found as well.
    if (status == 0 && (!corrupt.empty() || !failed.empty()))
        status = 1;
    // Written whatever the status; when no report was captured, both lists are empty.
    if (!reportJson.empty()) {
        std::ofstream out(reportJson, std::ios::binary | std::ios::trunc);
        out << "{\"corrupt\":" << JsonList(corrupt) << ",\"failed\":" << JsonList(failed) << "}\n";
    }
    return status;
}
