// An entry too big to keep decoded from its test is decoded once, as it is written, and its
// CRC checked at the end. Whatever its damage, and whether damaged entries are skipped or a
// file is in its place, the outcome is the one of the same entry tested before writing:
// the same report, the same bytes on disk, an existing file kept when the entry is skipped.

#include "operations/ZipExtractThread.h"
#include "support/WorkerFixture.h"

#include <filesystem>
#include <random>
#include <zlib.h>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

std::string Text(std::size_t size)
{
    std::mt19937 rng(5);
    std::string text;
    while (text.size() < size)
        text += "line " + std::to_string(rng() % 100000) + " of the log, id " + std::to_string(rng()) + "\n";
    text.resize(size);
    return text;
}

std::string RawDeflate(const std::string& in)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, in.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

class ExtractOnce : public WorkerFixture {};

TEST_F(ExtractOnce, ADamagedBigEntryEndsAsWhenItIsTestedFirst)
{
    const std::string plain = Text(300000);
    const std::string deflated = RawDeflate(plain);
    struct Damage {
        const char* label;
        std::string data;  // what the entry holds
        std::string plain; // what its headers say it decodes to
    };
    std::string flipped = deflated;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
    std::string otherEnd = plain;
    otherEnd.back() = '!';
    const std::vector<Damage> damages = {
        {"sound", deflated, plain},
        {"a CRC that does not match", deflated, otherEnd},
        {"a byte changed inside", flipped, plain},
    };
    const std::string dest = dir.File("out");
    for (const Damage& damage : damages) {
        FixtureEntry big = FileEntry("sub/big.log", damage.data);
        big.method = 8;
        big.plain = damage.plain;
        const std::string path = WriteArchive("big.zip", {FileEntry("a.txt", "alpha"), big, FileEntry("z.txt", "zulu")});
        for (const bool skip : {false, true}) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(damage.label) + (skip ? ", skipping damaged" : "") +
                             (existing ? ", a file in its place" : ""));
                struct Outcome {
                    std::vector<std::string> reports;
                    std::string written; // "<none>" when there is no file
                };
                const auto run = [&](std::uint64_t budget) {
                    fs::remove_all(dest);
                    if (existing) {
                        fs::create_directories(dest + "/sub");
                        WriteTextFile(dest + "/sub/big.log", "old");
                    }
                    ui.Clear();
                    EXPECT_TRUE(doc.OnOpenDocument(String(path)));
                    doc.m_zip.m_wholeBufferBudget = budget;
                    EXPECT_TRUE(doc.StartExtract({String("a.txt"), String("sub/big.log"), String("z.txt")},
                                                 String(dest), skip, false, true, false));
                    WaitForAllOperations();
                    EXPECT_EQ(ReadTextFile(dest + "/z.txt"), "zulu");
                    Outcome out{ReportTexts(), fs::is_regular_file(dest + "/sub/big.log")
                                                   ? ReadTextFile(dest + "/sub/big.log")
                                                   : std::string("<none>")};
                    return out;
                };
                const Outcome testedFirst = run(std::uint64_t{1} << 30);
                const Outcome decodedOnce = run(4096);
                EXPECT_EQ(decodedOnce.reports, testedFirst.reports);
                EXPECT_EQ(decodedOnce.written.size(), testedFirst.written.size());
                EXPECT_TRUE(decodedOnce.written == testedFirst.written) << "the bytes on disk differ";
                if (damage.label[0] == 's') {
                    EXPECT_TRUE(decodedOnce.written == plain);
                    EXPECT_TRUE(decodedOnce.reports.empty());
                } else if (skip) {
                    EXPECT_EQ(decodedOnce.written, existing ? "old" : "<none>")
                        << "nothing of a skipped entry stays, and what was there is kept";
                }
            }
        }
    }
}

} // namespace
