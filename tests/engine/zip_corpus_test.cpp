// Every archive of the shared corpus: intact ones list exactly the expected names, ones
// without a directory open through the rebuild walk with the damaged mark, and nothing
// crashes, hangs or escapes as anything but our three error types.

#include "support/ZipBuilder.h"
#include "support/SharedData.h"
#include "support/ZipListing.h"

#include "engine/zip/RebuildError.h"
#include "engine/zip/ZipException.h"
#include "platform/CodePage.h"
#include "platform/FileError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

using namespace keldor::test;

namespace {

struct Record {
    std::string path, archive, tags;
    int count = -1;
    bool hasNames = false;
    std::vector<std::string> names;
};

std::string Unhex(const std::string& h)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!s.empty() && s.back() == sep)
        parts.emplace_back();
    return parts;
}

// Flattens the manifest into tab-separated lines: path, expected state, entry count (or
// -1), tags, and the expected names hex-encoded behind an 'x' and joined by ','.
const char* kFlatten = R"(
import json, sys
m = json.load(open(sys.argv[1], encoding='utf-8'))
for r in m['records']:
    e = r['expected']
    c = e.get('entry_count')
    n = e.get('entry_names')
    h = '-' if n is None else ','.join('x' + x.encode('utf-8').hex() for x in n)
    print('\t'.join([r['path'], e['archive'], str(-1 if c is None else c),
                     ','.join(r.get('tags', [])) or '-', h]))
)";

std::vector<Record> LoadManifest()
{
    const std::string corpus = std::string(KELDOR_SHARED_DIR) + "/corpus";
    int status = 0;
    const std::string out = RunCommand("python3 -c " + ShellQuote(kFlatten) + " " +
                                           ShellQuote(corpus + "/manifest.json"),
                                       &status);
    std::vector<Record> records;
    if (status != 0)
        return records;
    for (const auto& line : Split(out, '\n')) {
        const auto f = Split(line, '\t');
        if (f.size() < 5)
            continue;
        Record r{corpus + "/" + f[0], f[1], f[3], std::stoi(f[2]), f[4] != "-", {}};
        if (r.hasNames && !f[4].empty())
            for (const auto& h : Split(f[4], ','))
                r.names.push_back(Unhex(h.substr(1)));
        records.push_back(r);
    }
    return records;
}

// The manifest gives names as Python decodes them. Keldor's own rules: '\' reads as '/', a
// name ends at a zero byte, and unflagged names that are valid UTF-8 stay UTF-8 (Python
// decodes them as CP437).
bool SameName(const std::string& ours, std::string expected)
{
    expected = expected.substr(0, expected.find('\0'));
    std::replace(expected.begin(), expected.end(), '\\', '/');
    if (ours == expected)
        return true;
    const std::string asKeldor = keldor::StoredNameToUtf8(keldor::Utf8ToCp437(expected), false);
    return ours == asKeldor;
}

// Differences from the manifest that follow from Keldor's rules.
const std::map<std::string, std::string> kKnownDifferences = {
    {"libzip/zip-in-archive-comment.zip",
     "the last end-record signature wins, here the one inside the comment"},
    {"commons-compress/COMPRESS-479.zip", "Info-ZIP Unicode path extra fields are not read"},
    {"commons-compress/utf8-winzip-test.zip", "WinZip's Unicode extra field is not read"},
    {"commons-compress/test-winzip.zip", "WinZip's Unicode extra field is not read"},
    {"zip-rs/chinese.zip", "unflagged names in a local code page read as CP437"},
    {"zip-rs/windows-7zip.zip", "unflagged names in a local code page read as CP437"},
};

// Directories that list well but do not hold against the file: Keldor rejects them and
// rebuilds the list from the local headers.
const std::map<std::string, std::string> kRejectedDirectories = {
    {"commons-compress/COMPRESS-227.zip", "two entries share their data (Info-ZIP agrees)"},
    {"zip-rs/raw_deflate64_index_out_of_bounds.zip", "the entry's data would run into the directory"},
};

} // namespace

TEST(ZipCorpus, EveryFixtureOpensAsKeldorsRulesSay)
{
    KELDOR_SKIP_WITHOUT_SHARED("corpus");
    const auto records = LoadManifest();
    ASSERT_GT(records.size(), 200u) << "corpus manifest not readable";
    int intact = 0, rebuilt = 0, irreparable = 0;
    for (const auto& r : records) {
        SCOPED_TRACE(r.path + " (" + r.archive + ")");
        Listing l;
        bool rebuildFailed = false;
        try {
            l = ListArchive(r.path);
        } catch (const keldor::RebuildError&) {
            rebuildFailed = true;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
            continue;
        }
        if (rebuildFailed) {
            ++irreparable;
            // Only a file with no local header at all may be called irreparable.
            const auto bytes = ReadFileBytes(r.path);
            const std::string sig("PK\x03\x04", 4);
            EXPECT_EQ(Str(bytes).find(sig), std::string::npos);
            continue;
        }
        l.damaged ? ++rebuilt : ++intact;
        const bool zip64 = r.tags.find("zip64") != std::string::npos;
        if (r.archive == "intact" && !zip64) {
            // ZIP64 archives are beyond the classic format: their saturated fields send
            // the open to the rebuild walk, which is the expected outcome here.
            const std::string rel = r.path.substr(r.path.find("corpus/") + 7);
            EXPECT_EQ(l.damaged, kRejectedDirectories.count(rel) == 1);
            if (r.count >= 0 && !l.damaged) {
                EXPECT_EQ(static_cast<int>(l.names.size()), r.count);
            }
            if (r.hasNames && !l.damaged && !kKnownDifferences.count(rel)) {
                if (static_cast<int>(r.names.size()) == r.count) {
                    ASSERT_EQ(l.names.size(), r.names.size());
                    for (std::size_t i = 0; i < r.names.size(); ++i)
                        EXPECT_TRUE(SameName(l.names[i], r.names[i]))
                            << l.names[i] << " vs " << r.names[i];
                } else {
                    // The manifest lists alternatives the readers disagree on.
                    for (const auto& n : l.names)
                        EXPECT_TRUE(std::any_of(r.names.begin(), r.names.end(),
                                                [&](const std::string& e) { return SameName(n, e); }))
                            << n;
                }
            }
        }
        if (r.archive == "no-central-directory") {
            EXPECT_TRUE(l.damaged);
        }
    }
    // The two ends of the scale are both present.
    EXPECT_GT(intact, 150);
    EXPECT_GT(rebuilt, 20);
    EXPECT_GT(irreparable, 0);
}
