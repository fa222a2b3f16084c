// Damaged entries through the extract and repair workers: what the repaired archive keeps of
// each entry (time, attributes, comment, folders), what a salvaged entry says about itself,
// deep recovery when the settings ask for it, and the per-entry events the front ends show.

#include "operations/KeldorThread.h"
#include "operations/ZipDoc.h"
#include "operations/ZipExtractThread.h"
#include "operations/ZipTestThread.h"
#include "support/PeerCheck.h"
#include "support/ScratchFolder.h"
#include "support/WorkerFixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Records the per-entry events besides every message, with how many reports had been posted
// when each event came (a live event comes before the report).
class EventUi : public RecordingUiPort {
public:
    struct Seen {
        EntryEvent event;
        std::size_t reportsBefore;
    };
    void EntryDone(const EntryEvent& event) override
    {
        // The report count is taken before m_eventMutex is locked, so the two steps never hold
        // this lock while the base class is asked. The pair then goes in under the lock, because
        // events may come from a worker thread while a test reads them.
        const std::size_t reports = Reports().size();
        std::lock_guard lock(m_eventMutex);
        m_events.push_back({event, reports});
    }
    std::vector<Seen> Events() const
    {
        // Hands out a copy made under the lock, so a caller can index it freely while later events
        // are still being added.
        std::lock_guard lock(m_eventMutex);
        return m_events;
    }
    void ClearAll()
    {
        // Reports and events are cleared together, so that reportsBefore counts from zero for the
        // next operation. They are two separate steps, so call this only while no operation is
        // running.
        Clear();
        std::lock_guard lock(m_eventMutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_eventMutex;
    std::vector<Seen> m_events;
};

// A server log with a random request id per line: no zero bytes, no '~'.
std::string LogText(std::size_t size, unsigned seed)
{
    // The fixed seed makes a given build produce the same text, and so the same damage, in each
    // run.
    std::mt19937_64 rng(seed);
    std::string text;
    // The longest line has 92 characters (two-digit worker, five-digit item, 16 hex digits,
    // newline), so 160 bytes leave room for the end mark.
    char line[160];
    // The line number serves as the time in seconds: n = 3661 gives 01:01:01, and the clock starts
    // over after 86400 lines. The random id keeps lines from being mere repeats of each other, so
    // the deflated data stays long.
    for (std::uint64_t n = 0; text.size() < size; ++n) {
        std::snprintf(line, sizeof line, "2021-03-04 %02u:%02u:%02u INFO [worker-%u] GET /api/v1/items/%u status=200 id=%016llx\n",
                      static_cast<unsigned>(n / 3600 % 24), static_cast<unsigned>(n / 60 % 60),
                      static_cast<unsigned>(n % 60), static_cast<unsigned>(rng() % 16),
                      static_cast<unsigned>(rng() % 99999), static_cast<unsigned long long>(rng()));
        text += line;
    }
    // The loop stops at or past the wanted size. The cut makes the length exact and may leave the
    // last line incomplete.
    text.resize(size);
    return text;
}

// Python writes the archives here: it sets times, Unix modes, comments and folder entries
// exactly, and reads them back the same way.
const char* kMake = R"PY(
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out, "w") as z:
    def add(name, data, mode, when, comment=b"", method=zipfile.ZIP_STORED):
        i = zipfile.ZipInfo(name, when)
        i.create_system = 3
        i.external_attr = (mode << 16) | (0x10 if name.endswith("/") else 0)
        i.comment = comment
        i.compress_type = method
        z.writestr(i, data)
    add("docs/", b"", 0o40755, (2019, 5, 6, 7, 8, 10))
    add("empty/", b"", 0o40700, (2018, 1, 2, 3, 4, 6))
    add("docs/run.sh", b"#!/bin/sh\necho run\n", 0o100755, (2020, 2, 3, 4, 5, 6), b"build script")
    add("docs/data.txt", b"charlie " * 500, 0o100640, (2017, 8, 9, 10, 11, 12))
    add("big.log", open(sys.argv[2], "rb").read(), 0o100644, (2021, 3, 4, 5, 6, 8), b"", zipfile.ZIP_DEFLATED)
)PY";

// name|date time|mode|host|comment, one line per entry, as Python reads the archive.
const char* kDescribe = R"PY(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print("%s|%04d-%02d-%02d %02d:%02d:%02d|%o|%d|%s" % ((i.filename,) + i.date_time +
          (i.external_attr >> 16, i.create_system, i.comment.decode())))
)PY";

// Lists the archive as Python sees it, in the order of its central directory, so that the checks
// don't rest on the project's own reader. A failed run is reported but still returns the lines it
// got, so callers check the count before they index.
std::vector<std::string> Describe(const std::string& archive)
{
    // Starts as a failure, so a command that never sets the status can't pass for a success.
    int status = -1;
    const std::string out = RunCommand("python3 -c " + ShellQuote(kDescribe) + " " + ShellQuote(archive), &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ReadText(const std::string& path)
{
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::size_t CommonPrefix(const std::string& a, const std::string& b)
{
    // The first range ends at the shorter length, because this form of std::mismatch doesn't know
    // where b ends and would read past it. "abcd" and "abx" give 2.
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())), b.begin()).first - a.begin());
}

class DamagedEntries : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        // Attached after the base set-up, so that this recorder is the port in use when the test
        // body starts.
        doc.AttachUi(&events);
        // 2 << 20 is 2,097,152 bytes. The size goes together with the damage offset below: the
        // deflated form must be longer than 300000 + 4096 bytes, or the zeros would miss the
        // entry's data.
        log = LogText(2 << 20, 17);
        const std::string source = dir.Write("big.log", log);
        intact = dir.File("intact.zip");
        int status = -1;
        const std::string said = RunCommand("python3 -c " + ShellQuote(kMake) + " " + ShellQuote(intact) + " " +
                                                ShellQuote(source) + " 2>&1",
                                            &status);
        // A fatal failure here keeps the test body from running. The script's error output is
        // merged into the text, so the message shows why Python failed.
        ASSERT_EQ(status, 0) << said;
        // Damaged: one flipped byte in the stored data.txt, a zeroed 4 KiB sector in the
        // middle of big.log's deflated data.
        auto bytes = WithFlippedByte(ReadFileBytes(intact), "charlie charlie");
        const std::string marker = "big.log";
        // The first hit is the name in the local header, since the central directory comes last
        // and no earlier entry contains this text. The data starts right behind the name, because
        // Python writes no extra field for an entry of this size.
        const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) - bytes.begin();
        const auto dataStart = static_cast<std::size_t>(at) + marker.size();
        // Only data bytes change. The headers and the directory still state the old sizes and CRC,
        // so the damage shows only when the entry is read.
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(dataStart + 300000), 4096, 0);
        damaged = dir.Write("damaged.zip", bytes);
    }

    // Gives the structured part of the newest report. Without one it returns an empty static
    // object, so that a test fails at its check of the damaged count and not on a null access.
    const ReportData& LastReport()
    {
        const auto reports = events.Reports();
        EXPECT_FALSE(reports.empty());
        static ReportData none;
        return reports.empty() || !reports.back().report ? none : *reports.back().report;
    }

    // Asks for the three files and no folders, so one run gives three entry events. The asserts
    // leave only this helper, not the calling test.
    void Extract(const std::string& archive, const std::string& into)
    {
        events.ClearAll();
        ASSERT_TRUE(doc.OnOpenDocument(String(archive)));
        ASSERT_TRUE(doc.StartExtract({String("docs/run.sh"), String("docs/data.txt"), String("big.log")},
                                     String(into), false, false, true, false));
        WaitForAllOperations();
    }

    // Cancels the workers at the second progress step after docs/data.txt, the entry in front
    // of big.log, was told: while big.log is worked on. stepsAfter counts the steps.
    void CancelInsideBigLog(std::atomic<int>& stepsAfter, std::vector<Thread*> workers, int atStep = 2)
    {
        events.onRecord = [this, &stepsAfter, workers, atStep](const RecordedCall& m) {
            if (m.call != UiCall::Progress)
                return;
            if (stepsAfter < 0) {
                const auto seen = events.Events();
                if (seen.empty() || seen.back().event.name != String("docs/data.txt"))
                    return;
                stepsAfter = 0;
            }
            // The first step may still be the told entry's own share filled up.
            if (++stepsAfter == atStep)
                for (Thread* worker : workers)
                    worker->SetCancel(true);
        };
    }

    // Takes no list of names: a repair goes through the whole archive, folder entries included.
    void Repair(const std::string& archive, const std::string& target)
    {
        events.ClearAll();
        ASSERT_TRUE(doc.OnOpenDocument(String(archive)));
        ASSERT_TRUE(doc.StartRepair(String(target)));
        WaitForAllOperations();
    }

    EventUi events;
    std::string log;
    std::string intact;
    std::string damaged;
};

} // namespace

TEST_F(DamagedEntries, RepairKeepsWhatTheArchiveSaidAboutEachEntry)
{
    const std::string target = dir.File("repaired.zip");
    Repair(damaged, target);
    // An empty string means the peer tools found no problem. The repaired archive must be
    // consistent in itself even though two of its entries hold damaged content.
    EXPECT_EQ(PeerTestProblems(target), "");
    const ReportData& report = LastReport();
    // The damaged entries come in archive order, so index 0 is docs/data.txt and index 1 is
    // big.log. The assert guards both accesses.
    ASSERT_EQ(report.damaged.size(), 2u);
    const DamagedEntry& data = report.damaged[0];
    EXPECT_EQ(data.name, String("docs/data.txt"));
    // "charlie " has 8 characters and is repeated 500 times, which gives 4000. A flipped byte in
    // stored data changes a value but no length.
    EXPECT_EQ(data.size, 4000u);
    EXPECT_EQ(data.salvaged, 4000u) << "a stored entry keeps every byte";
    EXPECT_FALSE(data.deep);
    const DamagedEntry& big = report.damaged[1];
    EXPECT_EQ(big.size, log.size());
    EXPECT_GT(big.salvaged, 0u);
    EXPECT_LT(big.salvaged, log.size());

    const auto entries = Describe(target);
    // Folder entries and Unix modes must survive, with host 3 (Unix) giving the mode its meaning.
    // run.sh keeps its own comment, while the damaged entries get the salvage text. The seconds
    // are even because ZIP stores times in steps of two seconds.
    const std::vector<std::string> expected = {
        "docs/|2019-05-06 07:08:10|40755|3|",
        "empty/|2018-01-02 03:04:06|40700|3|",
        "docs/run.sh|2020-02-03 04:05:06|100755|3|build script",
        "docs/data.txt|2017-08-09 10:11:12|100640|3|salvaged, 4000 of 4000 bytes",
        "big.log|2021-03-04 05:06:08|100644|3|salvaged, " + std::to_string(big.salvaged) + " of " +
            std::to_string(log.size()) + " bytes",
    };
    EXPECT_EQ(entries, expected);
    // Index 2 is docs/run.sh, counted from zero with the two folders first.
    EXPECT_EQ(PeerRead(target, 2), "#!/bin/sh\necho run\n");
}

TEST_F(DamagedEntries, DeepRecoveryBringsBackWhatFollowsTheDamage)
{
    struct Case {
        bool deep;
        int placeholder;
    };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{true, '~'}}) {
        SCOPED_TRACE(std::string(c.deep ? "deep, placeholder " + std::to_string(c.placeholder) : "plain"));
        theSettings.m_bDeepRecovery = c.deep;
        theSettings.m_nPlaceholder = c.placeholder;
        const std::string out = dir.File("out" + std::to_string(c.deep) + std::to_string(c.placeholder));
        Extract(damaged, out);
        const std::string got = ReadText(out + "/big.log");
        const std::size_t prefix = CommonPrefix(log, got);
        const ReportData& report = LastReport();
        EXPECT_EQ(report.corrupt, (std::vector<String>{String("docs/data.txt"), String("big.log")}))
            << "recovered or not, a damaged entry stays corrupt";
        ASSERT_EQ(report.damaged.size(), 2u);
        const DamagedEntry& big = report.damaged[1];
        EXPECT_EQ(big.deep, c.deep);
        EXPECT_EQ(big.salvaged, got.size());
        const std::string text = events.Reports().back().text;
        const std::string line = "Deep recovery of big.log: " + std::to_string(big.afterDamage) +
                                 " byte(s) came back after the damage, " + std::to_string(big.gaps) +
                                 " byte(s) there are gaps.\r\n";
        EXPECT_EQ(text.find(line) != std::string::npos, c.deep) << text;
        EXPECT_NE(text.find("big.log\r\n"), std::string::npos) << text;
        // The stored entry needs nothing deep: every byte after the flipped one is there.
        EXPECT_EQ(report.damaged[0].deep, false);
        if (!c.deep) {
            EXPECT_NE(got.substr(got.size() - 4096), log.substr(log.size() - 4096))
                << "plain inflate gets nothing right after the damage";
            continue;
        }
        EXPECT_GE(big.afterDamage + big.gaps, (log.size() - prefix) / 2);
        EXPECT_LE(got.size(), log.size());
        // The gaps are not told as data that came back: the log holds neither placeholder.
        EXPECT_EQ(big.gaps, static_cast<std::uint64_t>(std::count(got.begin(), got.end(), static_cast<char>(c.placeholder))));
        EXPECT_LE(prefix + big.afterDamage + big.gaps, got.size());
        // The random request ids of the last lines are back (text the lines share with lost
        // ones may stay a gap), and the gaps hold the placeholder only.
        std::size_t ids = 0;
        std::size_t found = 0;
        for (std::size_t at = log.find("id=", log.size() - 100000); at != std::string::npos && at + 19 <= log.size();
             at = log.find("id=", at + 19)) {
            ++ids;
            found += got.find(log.substr(at + 3, 16), prefix) != std::string::npos ? 1 : 0;
        }
        EXPECT_GE(found * 10, ids * 9) << found << " of " << ids;
        const char other = c.placeholder == 0 ? '~' : '\0';
        EXPECT_GT(std::count(got.begin(), got.end(), static_cast<char>(c.placeholder)), 0);
        EXPECT_EQ(std::count(got.begin(), got.end(), other), 0);
        // Dated as the entry, as an intact file is.
        struct stat st {};
        ASSERT_EQ(::stat((out + "/big.log").c_str(), &st), 0);
        std::tm tm{};
        const std::time_t when = st.st_mtime;
        localtime_r(&when, &tm);
        EXPECT_EQ(tm.tm_year + 1900, 2021);
        EXPECT_EQ(tm.tm_mday, 4);
    }
}

TEST_F(DamagedEntries, DeepRepairPassesThePeersAndSaysWhatCameBack)
{
    // The bar goes on through the deep phase, filling what the extraction of a damaged entry
    // left of its share as the decoding goes on, and never past its total: a deep repair moves
    // it many more times than a plain one. On one thread, so that no entry recovered ahead
    // moves it in a single step.
    const keldor::test::ScopedEnv oneThread("KELDOR_THREADS", "1");
    std::uint64_t most = 0;
    std::uint64_t total = 0;
    std::size_t steps = 0;
    events.onRecord = [&most, &total, &steps](const RecordedCall& call) {
        if (call.call != UiCall::Progress || call.total == 0)
            return;
        steps += call.done > most ? 1 : 0;
        most = std::max(most, call.done);
        total = call.total;
    };
    Repair(damaged, dir.File("plain.zip"));
    const std::size_t plainSteps = steps;
    most = total = 0;
    steps = 0;
    theSettings.m_bDeepRecovery = true;
    const std::string target = dir.File("deep.zip");
    Repair(damaged, target);
    events.onRecord = nullptr;
    EXPECT_GT(total, 0u);
    EXPECT_LE(most, total);
    EXPECT_GE(most * 100, total * 99) << most << " of " << total;
    // How many steps a loaded machine shows varies; that the deep phase adds some does not.
    EXPECT_GT(steps, plainSteps) << "the bar stood still while deep recovery decoded";
    EXPECT_EQ(PeerTestProblems(target), "");
    const ReportData& report = LastReport();
    ASSERT_EQ(report.damaged.size(), 2u);
    const DamagedEntry& big = report.damaged[1];
    EXPECT_TRUE(big.deep);
    EXPECT_GT(big.salvaged, log.size() / 2 + big.afterDamage);
    const auto entries = Describe(target);
    ASSERT_EQ(entries.size(), 5u);
    // Gaps are written but lost: the comment counts them apart from what came back.
    EXPECT_EQ(entries[4], "big.log|2021-03-04 05:06:08|100644|3|salvaged, " + std::to_string(big.salvaged - big.gaps) +
                              " of " + std::to_string(log.size()) + " bytes (deep recovery: " +
                              std::to_string(big.afterDamage) + " of them after the damage; " +
                              std::to_string(log.size() - big.salvaged + big.gaps) + " bytes lost, " +
                              std::to_string(big.gaps) + " of them written as placeholder bytes)");
    const std::string text = events.Reports().back().text;
    EXPECT_NE(text.find("Of these 2 are corrupt, namely:\r\ndocs/data.txt\r\nbig.log\r\nDeep recovery of big.log: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\n3 file(s) repaired.\r\n"), std::string::npos) << text;
}

// Extraction too: the bar goes on through the deep phase from where the extraction of the
// damaged entry left it, and never past its total.
TEST_F(DamagedEntries, DeepExtractionMovesTheBarThroughTheDeepPhase)
{
    // On one thread: an entry tested ahead moves the bar in one step or in many, as the
    // threads happen to run, and the steps of the two runs could not be compared.
    const keldor::test::ScopedEnv oneThread("KELDOR_THREADS", "1");
    std::uint64_t most = 0;
    std::uint64_t total = 0;
    std::size_t steps = 0;
    bool backwards = false;
    events.onRecord = [&](const RecordedCall& call) {
        if (call.call != UiCall::Progress || call.total == 0)
            return;
        backwards |= call.done < most;
        steps += call.done > most ? 1 : 0;
        most = std::max(most, call.done);
        total = call.total;
    };
    Extract(damaged, dir.File("plain"));
    const std::size_t plainSteps = steps;
    most = total = 0;
    steps = 0;
    theSettings.m_bDeepRecovery = true;
    Extract(damaged, dir.File("deep"));
    events.onRecord = nullptr;
    EXPECT_GT(total, 0u);
    EXPECT_LE(most, total);
    EXPECT_FALSE(backwards);
    EXPECT_GT(steps, plainSteps) << "the bar stood still while deep recovery decoded";
    ASSERT_EQ(LastReport().damaged.size(), 2u);
    EXPECT_TRUE(LastReport().damaged[1].deep);
}

TEST_F(DamagedEntries, CleanEntriesAreUntouchedWithDeepRecoveryOn)
{
    theSettings.m_bDeepRecovery = true;
    const std::string out = dir.File("clean");
    Extract(intact, out);
    // An operation without trouble posts no report, so LastReport can't be used in this test.
    EXPECT_TRUE(events.Reports().empty()) << "nothing to report";
    EXPECT_EQ(ReadText(out + "/big.log"), log);
    const std::string target = dir.File("clean.zip");
    Repair(intact, target);
    EXPECT_TRUE(events.Reports().empty());
    EXPECT_EQ(PeerRead(target, 4), log);
    const auto entries = Describe(target);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[4], "big.log|2021-03-04 05:06:08|100644|3|") << "no salvage comment on an intact entry";
}

TEST_F(DamagedEntries, EachEntryIsToldAsItIsDone)
{
    struct Expected {
        EntryStep step;
        const char* name;
    };
    // Compares the recorded events one by one, so order counts as well as content. A wrong number
    // of events leaves the lambda before anything is indexed.
    const auto check = [&](const std::vector<Expected>& expected, ReportKind kind) {
        const auto seen = events.Events();
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(seen[i].event.kind, kind);
            EXPECT_EQ(seen[i].event.step, expected[i].step);
            EXPECT_EQ(seen[i].event.name, String(expected[i].name));
            EXPECT_EQ(seen[i].reportsBefore, 0u) << "told before the report";
        }
    };

    Extract(damaged, dir.File("events"));
    check({{EntryStep::Written, "docs/run.sh"}, {EntryStep::Damaged, "docs/data.txt"}, {EntryStep::Damaged, "big.log"}},
          ReportKind::Extract);
    ASSERT_TRUE(events.Events()[2].event.damage.has_value());
    EXPECT_EQ(events.Events()[2].event.damage->size, log.size());

    // The files are there now: the user keeps the one that exists.
    events.ClearAll();
    // The archive is still open from the extraction above, so only the records are cleared. The
    // scripted answer serves the question about the existing file, and the refusal must show as
    // Kept, not Written.
    events.ScriptOverwriteAnswers({OVERWRITE_NO});
    ASSERT_TRUE(doc.StartExtract({String("docs/run.sh")}, String(dir.File("events")), false, false, false, false));
    WaitForAllOperations();
    check({{EntryStep::Kept, "docs/run.sh"}}, ReportKind::Extract);

    // With this setting the same two entries change from Damaged to Skipped. Folder entries are
    // told too, at their place in the archive.
    theSettings.m_bSkipDamaged = true;
    Repair(damaged, dir.File("events.zip"));
    check({{EntryStep::Folder, "docs/"},
           {EntryStep::Folder, "empty/"},
           {EntryStep::Written, "docs/run.sh"},
           {EntryStep::Skipped, "docs/data.txt"},
           {EntryStep::Skipped, "big.log"}},
          ReportKind::Repair);

    events.ClearAll();
    // The names are given against the archive order, where run.sh comes first. The events follow
    // the order of the request.
    ASSERT_TRUE(doc.StartTest({String("docs/data.txt"), String("docs/run.sh")}));
    WaitForAllOperations();
    check({{EntryStep::Corrupt, "docs/data.txt"}, {EntryStep::TestedOk, "docs/run.sh"}}, ReportKind::Test);
}

TEST_F(DamagedEntries, CancelInsideTheDamagedEntryLeavesItOutAndKeepsTheEntriesBefore)
{
    // The cancel comes while big.log, the last entry, is worked on (its test, extraction or
    // deep recovery): a progress step after the entry before it was told. Honoured only
    // between entries, it would come too late to leave anything out.
    theSettings.m_bDeepRecovery = true;
    struct Case {
        const char* what;
        bool repair;
    };
    for (const Case c : {Case{"repair", true}, Case{"extract", false}}) {
        SCOPED_TRACE(c.what);
        std::atomic<int> stepsAfter{-1};
        CancelInsideBigLog(stepsAfter, {&StaticWorker<KeldorThread>(), &StaticWorker<ZipExtractThread>()});
        const std::string target = dir.File(std::string("cancelled-") + c.what + (c.repair ? ".zip" : ""));
        if (c.repair)
            Repair(damaged, target);
        else
            Extract(damaged, target);
        events.onRecord = nullptr;
        ASSERT_GE(stepsAfter.load(), 2) << "the cancel was made";
        StaticWorker<KeldorThread>().SetCancel(false);
        StaticWorker<ZipExtractThread>().SetCancel(false);

        EXPECT_TRUE(events.Reports().empty()) << "a cancelled run posts no report";
        const auto seen = events.Events();
        EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& e) { return e.event.name == String("big.log"); }))
            << "the stopped entry is told as neither salvaged nor corrupt";
        if (c.repair) {
            EXPECT_EQ(PeerTestProblems(target), "");
            EXPECT_EQ(PeerNames(target), (std::vector<std::string>{"docs/", "empty/", "docs/run.sh", "docs/data.txt"}));
            EXPECT_FALSE(fs::exists(RepairCacheFolder()));
        } else {
            EXPECT_TRUE(fs::exists(target + "/docs/run.sh"));
            EXPECT_FALSE(fs::exists(target + "/big.log")) << "no half-recovered file is left";
        }
    }
}

TEST_F(DamagedEntries, CancelInsideALongIntactEntryStopsTestAndExtractThere)
{
    // As above, but without damage or deep recovery: the cancel comes while big.log is
    // tested or written, and the run ends there instead of at the end of the entry, without
    // calling the stopped entry corrupt or leaving it half written.
    struct Case {
        const char* what;
        bool extract;
    };
    for (const Case c : {Case{"test", false}, Case{"extract", true}}) {
        SCOPED_TRACE(c.what);
        std::atomic<int> stepsAfter{-1};
        // At the first step: big.log may have been tested ahead whole, and then its one step
        // is the last. Should that step still be the told entry's share, the cancel lands
        // before big.log, which is then never told either.
        CancelInsideBigLog(stepsAfter, {&StaticWorker<ZipTestThread>(), &StaticWorker<ZipExtractThread>()}, 1);
        const std::string target = dir.File(std::string("cancelled-") + c.what);
        if (c.extract) {
            Extract(intact, target);
        } else {
            events.ClearAll();
            ASSERT_TRUE(doc.OnOpenDocument(String(intact)));
            ASSERT_TRUE(doc.StartTest({String("docs/run.sh"), String("docs/data.txt"), String("big.log")}));
            WaitForAllOperations();
        }
        events.onRecord = nullptr;
        ASSERT_GE(stepsAfter.load(), 1) << "the cancel was made";
        StaticWorker<ZipTestThread>().SetCancel(false);
        StaticWorker<ZipExtractThread>().SetCancel(false);

        EXPECT_TRUE(events.Reports().empty()) << "a cancelled run posts no report";
        const auto seen = events.Events();
        EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& e) { return e.event.name == String("big.log"); }))
            << "the stopped entry is told as neither good nor corrupt";
        if (c.extract) {
            EXPECT_TRUE(fs::exists(target + "/docs/data.txt"));
            EXPECT_FALSE(fs::exists(target + "/big.log")) << "no half-written file is left";
        }
    }
}
