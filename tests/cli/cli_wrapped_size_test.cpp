// An entry past 4 GiB whose sizes are stated in their low 32 bits, with no ZIP64 record (as
// macOS Archive Utility writes it): its deflate stream runs on past the stated size to the
// true one, where the CRC matches. Keldor tests, extracts and repairs it whole; the repaired
// archive states the true size in ZIP64 records and passes the peers. Decoding 4 GiB takes
// seconds: the one test of it carries the "slow" label.

#include "CliRun.h"
#include "support/WrappedArchive.h"

#include <filesystem>
#include <fstream>

using namespace keldor::test;

namespace {

// 4 GiB and a bit: the stated size is the bit, large enough beside the compressed size that
// the entry is first tried in one piece (which fails: the stream goes on past the size).
constexpr std::uint64_t kBigSize = (std::uint64_t{1} << 32) + (std::uint64_t{32} << 20) + 7;

// The last bytes of a file.
std::string TailOf(const std::string& path, std::size_t n)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(n), std::ios::end);
    std::string tail(n, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(n));
    return tail;
}

// What `unzip -t`, `7zz t` and Python's testzip say of the archive, each that fails named.
std::string PeerTestProblems(const std::string& archive)
{
    std::string problems;
    const std::pair<const char*, std::string> peers[] = {
        {"unzip -t", "unzip -t " + Q(archive)},
        {"7zz t", "7zz t " + Q(archive)},
        {"python testzip", "python3 -c " +
                               Q("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nsys.exit(0 if z.testzip() is None "
                                 "and z.getinfo('big.bin').file_size == int(sys.argv[2]) else 1)") +
                               " " + Q(archive) + " " + std::to_string(kBigSize)},
    };
    for (const auto& [peer, command] : peers) {
        int status = 0;
        const std::string out = RunCommand(command + " 2>&1", &status);
        if (status != 0)
            problems += std::string(peer) + " failed:\n" + out + "\n";
    }
    return problems;
}

} // namespace

TEST(CliWrappedSize, AnEntryPastFourGiBWithoutZip64IsTakenWhole)
{
    TempDir work;
    const std::string source = work.File("big.zip");
    const WrappedArchive made = WriteWrappedArchive(source, kBigSize, 8);
    CliRunner cli;

    const CliResult tested = cli.Run("test " + Q(source));
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    EXPECT_NE(tested.out.find("All tested files are OK"), std::string::npos) << tested.out;
    // The report says why the stated size was not taken.
    EXPECT_NE(tested.out.find("big.bin: its size is stated cut to 32 bits (33554439 byte(s)), its data hold " +
                              std::to_string(kBigSize) + " byte(s)"),
              std::string::npos)
        << tested.out;

    const std::string folder = work.File("out");
    const CliResult extracted = cli.Run("extract " + Q(source) + " -d " + Q(folder));
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    const std::string big = folder + "/big.bin";
    ASSERT_TRUE(std::filesystem::exists(big)) << extracted.out;
    EXPECT_EQ(std::filesystem::file_size(big), kBigSize);
    EXPECT_EQ(TailOf(big, 19), "\nbig.bin ends here\n");
    std::filesystem::remove_all(folder);

    const std::string target = work.File("repaired.zip");
    const CliResult repaired = cli.Run("repair " + Q(source) + " -o " + Q(target));
    EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    EXPECT_NE(repaired.out.find("big.bin: its size is stated cut to 32 bits"), std::string::npos) << repaired.out;
    ASSERT_TRUE(std::filesystem::exists(target)) << repaired.out << repaired.err;
    // Copied as stored: the data are those of the source, not deflated anew.
    EXPECT_LT(std::filesystem::file_size(target), made.compressed + 4096);
    EXPECT_EQ(PeerTestProblems(target), "");
}
