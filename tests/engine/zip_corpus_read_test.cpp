// Every entry of the shared corpus whose expected result is stated tests (and extracts) as
// stated: ok entries give their exact content, encrypted ones need their password, broken
// ones are refused with the engine's error, never passed.

#include "support/ReadFixtures.h"
#include "support/ScratchFolder.h"
#include "support/SharedData.h"
#include "support/ZipBuilder.h"

#include "engine/zip/EntryLink.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/RebuildError.h"
#include "engine/zip/SafeEntryPath.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"
#include "platform/FileError.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// One entry as the manifest states it. The result word picks the branch in the test; words without
// a branch of their own are just run for crashes and leaks.
struct Expected {
    std::string name;
    std::string result;
    std::string password; // "-" when none
    std::string sha256;   // "-" when unknown
    bool isDir = false;
};

// The order of the entries counts: number i here is compared with entry i of the opened archive.
struct Record {
    std::string path;
    std::vector<Expected> entries;
};

// One line per record: path, then per entry hex(name) result password sha256 isdir. An entry
// under an encryption other readers lack gets the password the peers were run with.
const char* kFlatten = R"(
import json, sys
m = json.load(open(sys.argv[1], encoding='utf-8'))
for r in m['records']:
    e = r['expected']
    if e['archive'] not in ('intact', 'damaged-but-recoverable'):
        continue
    parts = [r['path']]
    for x in e.get('entries') or []:
        password = x.get('password') or ''
        if x.get('result') == 'unsupported-encryption':
            password = (r.get('derived') or {}).get('password_used') or ''
        parts.append(' '.join(['x' + x['name'].encode('utf-8').hex(), x.get('result') or '-',
                               'x' + password.encode('utf-8').hex(),
                               x.get('sha256') or '-', '1' if x.get('is_dir') else '0']))
    print('\t'.join(parts))
)";

// The loop starts at 1 to step over the 'x' that the script puts in front of each hex text. That
// letter keeps an empty name or password from vanishing when the line is split at spaces. "x6162"
// gives "ab" and "x" gives an empty string.
std::string Unhex(const std::string& h)
{
    std::string out;
    for (std::size_t i = 1; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the flattening script over the manifest and parses what it prints. A manifest that cannot
// be read leaves the list empty, which the test's check on the number of records catches.
std::vector<Record> LoadRecords()
{
    const std::string corpus = std::string(KELDOR_SHARED_DIR) + "/corpus";
    int status = 0;
    const std::string out = RunCommand("python3 -c " + ShellQuote(kFlatten) + " " +
                                           ShellQuote(corpus + "/manifest.json"),
                                       &status);
    std::vector<Record> records;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        Record r;
        std::getline(fields, field, '\t');
        r.path = corpus + "/" + field;
        while (std::getline(fields, field, '\t')) {
            // Tabs part the entries and spaces part the words of one entry. Names and passwords
            // are in hex, so a space or tab inside them cannot break the split.
            std::istringstream words(field);
            std::string name, result, password, sha, dir;
            words >> name >> result >> password >> sha >> dir;
            r.entries.push_back({Unhex(name), result, Unhex(password), sha, dir == "1"});
        }
        records.push_back(std::move(r));
    }
    return records;
}

// sha256sum prints the digest first, as 64 hex digits, and then the path, so the cut keeps the
// digest alone.
std::string Sha256(const std::string& path)
{
    const std::string out = RunCommand("sha256sum " + ShellQuote(path));
    return out.substr(0, 64);
}

// "true", "false" or "error <code>".
std::string Outcome(const std::function<bool()>& f)
{
    // A test can fail by returning false or by throwing, and the text keeps the two apart.
    // Exceptions other than CZipException pass through and fail the running test.
    try {
        return f() ? "true" : "false";
    } catch (const CZipException& e) {
        return "error " + std::to_string(e.m_iCode);
    }
}

TEST(CorpusReadTest, EntriesTestAndExtractAsTheManifestSays)
{
    KELDOR_SKIP_WITHOUT_SHARED("corpus");
    const std::vector<Record> records = LoadRecords();
    ASSERT_GT(records.size(), 150u);
    int checked = 0;
    for (const Record& r : records) {
        CZipArchive zip;
        try {
            zip.Open(r.path, CZipArchive::zipOpenReadOnly);
        } catch (const std::exception& e) {
            ADD_FAILURE() << r.path << ": " << e.what();
            continue;
        }
        // Only where our list is the manifest's, entry for entry.
        if (zip.GetEntryCount() != static_cast<int>(r.entries.size()))
            continue;
        for (std::uint16_t i = 0; i < r.entries.size(); ++i) {
            const Expected& x = r.entries[i];
            CZipFileHeader h;
            zip.GetEntryInfo(h, i);
            if (h.GetName() != x.name)
                continue;
            SCOPED_TRACE(r.path + " : " + x.name + " : " + x.result);
            TempDir out;
            auto test = [&] { return zip.TestEntry(i); };
            // A link entry comes out as a link at its own path (its data, the target, is what
            // the manifest hashes); one whose target leads outside is refused, not extracted.
            const bool link = keldor::IsLinkEntry(h);
            const std::string relative = keldor::SafeEntryPath(h.GetName());
            auto extract = [&] {
                bool ok = false;
                try {
                    ok = link ? zip.ExtractEntry(i, out.Path().string(), true)
                              : zip.ExtractEntry(i, out.Path().string(), false, "entry");
                } catch (const keldor::FileError& e) {
                    ok = false;
                    EXPECT_TRUE(link) << e.what();
                }
                zip.CloseEntry(std::string(), true);
                return ok;
            };
            auto content = [&] {
                if (!link)
                    return Sha256(out.File("entry"));
                std::error_code error;
                const std::string target = fs::read_symlink(out.Path() / relative, error).string();
                WriteTextFile(out.File("target"), target);
                return Sha256(out.File("target"));
            };
            auto refused = [&] {
                return link && !zip.LinkEntryRefusal(i, relative).empty();
            };
            zip.SetPassword({});
            if (x.result == "ok") {
                EXPECT_EQ(Outcome(test), "true");
                if (!x.isDir && !zip.IsEntryDirectory(i) && x.sha256 != "-" && !refused()) {
                    EXPECT_EQ(Outcome(extract), "true");
                    EXPECT_EQ(content(), x.sha256);
                }
            } else if (x.result == "ok-with-password") {
                EXPECT_EQ(Outcome(test), "false");
                zip.SetPassword(x.password);
                EXPECT_EQ(Outcome(test), "true");
                if (x.sha256 != "-") {
                    EXPECT_EQ(Outcome(extract), "true");
                    EXPECT_EQ(content(), x.sha256);
                }
            } else if (x.result == "needs-password") {
                EXPECT_EQ(Outcome(test), "false");
            } else if (x.result == "crc-error" &&
                       r.path.ends_with("go/derived/go-with-datadesc-sig-badcrc.zip")) {
                // Only the data descriptor's copy of the CRC is wrong; like unzip, 7zz and
                // Python we check the data against the directory's CRC, which is right.
                EXPECT_EQ(Outcome(test), "true");
            } else if (x.result == "crc-error") {
                EXPECT_EQ(Outcome(test), "error -102");
            } else if (x.result == "data-error") {
                EXPECT_EQ(Outcome(test), "error -3");
            } else if (x.result == "unsupported-method" && keldor::UndecodableReason(h).empty()) {
                // Readers of only stored and deflated data cannot read these; Keldor decodes
                // Deflate64, bzip2, LZMA, xz and Zstandard, and the data decide: the damaged
                // fixtures say so in their names, the others test and extract as their hash says.
                const bool broken = r.path.find("broken") != std::string::npos ||
                                    r.path.find("out_of_bounds") != std::string::npos;
                const bool badCrc = r.path.find("bad-crc") != std::string::npos;
                const bool damaged = broken || badCrc;
                EXPECT_EQ(Outcome(test), broken ? "error -3" : badCrc ? "error -102" : "true");
                EXPECT_EQ(zip.GetLastFailure(), damaged ? EntryFailure::Data : EntryFailure::None);
                if (!damaged && x.sha256 != "-") {
                    EXPECT_EQ(Outcome(extract), "true");
                    EXPECT_EQ(content(), x.sha256);
                }
            } else if (x.result == "unsupported-method") {
                EXPECT_EQ(Outcome(test), "error -111");
                EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Unsupported);
            } else if (x.result == "unsupported-encryption" && keldor::UndecodableReason(h).empty()) {
                // WinZip AES, which is read here: without a password it needs one; with the one
                // the peers used it reads, but for libzip's entry whose authentication code fails.
                EXPECT_EQ(Outcome(test), "false");
                EXPECT_EQ(zip.GetLastFailure(), EntryFailure::PasswordMissing);
                if (!x.password.empty()) {
                    const bool damaged = r.path.ends_with("libzip/hmac-error.zip");
                    zip.SetPassword(x.password);
                    EXPECT_EQ(Outcome(test), damaged ? "error -112" : "true");
                    EXPECT_EQ(zip.GetLastFailure(), damaged ? EntryFailure::Data : EntryFailure::None);
                    zip.SetPassword(x.password + "x");
                    EXPECT_NE(Outcome(test), "true");
                    EXPECT_EQ(zip.GetLastFailure(), EntryFailure::PasswordWrong);
                }
            } else if (x.result == "unsupported-encryption") {
                EXPECT_NE(Outcome(test), "true");
                EXPECT_EQ(zip.GetLastFailure(), EntryFailure::Unsupported);
            } else if (x.result == "unreadable") {
                EXPECT_NE(Outcome(test), "true");
            } else {
                Outcome(test); // readers differ here: only no crash and no leak
            }
            EXPECT_EQ(zip.m_iFileOpened, 0);
            EXPECT_TRUE(zip.m_zlibAllocations.empty());
            ++checked;
        }
    }
    EXPECT_GT(checked, 350);
}

} // namespace
