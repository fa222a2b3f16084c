// A big entry is written on a thread of its own while the next megabyte is decoded: the file
// must come out as when each piece is written as it comes, whole when the entry is sound,
// with exactly the front that decoded when it is damaged, and a full disk (here a file-size
// limit) raised to the extraction as the write failure it is.

#include "engine/zip/ZipArchive.h"
#include "platform/FileError.h"
#include "platform/PrivateFolder.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace keldor::test;

namespace {

// The fixed seed makes the text repeatable from run to run, and the random numbers keep it from
// deflating to almost nothing. The last line is cut so the length is exactly size.
std::string Log(std::size_t size)
{
    std::mt19937 rng(23);
    std::string text;
    while (text.size() < size)
        text += "entry " + std::to_string(rng() % 1000000) + " handled in " + std::to_string(rng() % 999) + " ms\n";
    text.resize(size);
    return text;
}

// A negative window size of -15 gives a bare deflate stream without zlib header or checksum, the
// form method 8 stores in an archive.
std::string RawDeflate(const std::string& in)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound covers the worst case, so one deflate call with Z_FINISH must reach the end of
    // the stream; the buffer is trimmed to total_out afterwards.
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

class WriteBehindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plain = Log(40u << 20);
        deflated = RawDeflate(plain);
    }
    std::string Archive(const std::string& data)
    {
        // The entry keeps the full text as its plain data even when damaged bytes are passed in.
        // Each call writes the same big.zip, so a test opens one archive at a time.
        ZipBuilder b;
        FixtureEntry e = FileEntry("big.log", data);
        e.method = 8;
        e.plain = plain;
        b.AddEntry(e);
        return dir.Write("big.zip", b.Finish());
    }
    static FixtureEntry FileEntry(const std::string& name, const std::string& data)
    {
        FixtureEntry e;
        e.name = name;
        e.data = data;
        return e;
    }
    TempDir dir;
    std::string plain;
    std::string deflated;
};

TEST_F(WriteBehindTest, ASoundEntryComesOutWholeAndADamagedOneWithTheFrontThatDecoded)
{
    {
        CZipArchive zip;
        zip.Open(Archive(deflated), CZipArchive::zipOpenReadOnly);
        ASSERT_TRUE(zip.ExtractEntry(0, dir.File("sound")));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 40 MiB strings on a
        // failure.
        EXPECT_TRUE(Str(ReadFileBytes(dir.File("sound/big.log"))) == plain);
    }
    std::string flipped = deflated;
    // XOR with a nonzero value changes each of the 64 bytes, starting three quarters into the
    // stream.
    for (std::size_t i = 0; i < 64; ++i)
        flipped[flipped.size() * 3 / 4 + i] = static_cast<char>(flipped[flipped.size() * 3 / 4 + i] ^ 0xa5);
    struct Damage {
        const char* label;
        std::string data;
    };
    for (const Damage& damage : {Damage{"bytes changed", flipped}, Damage{"cut short", deflated.substr(0, deflated.size() * 3 / 4)}}) {
        SCOPED_TRACE(damage.label);
        CZipArchive zip;
        zip.Open(Archive(damage.data), CZipArchive::zipOpenReadOnly);
        // Damage may be reported by returning false or by throwing; both count as a failed
        // extraction here.
        bool extracted = true;
        try {
            extracted = zip.ExtractEntry(0, dir.File(damage.label));
        } catch (...) {
            extracted = false;
        }
        EXPECT_FALSE(extracted);
        const std::string front = Str(ReadFileBytes(dir.File(std::string(damage.label) + "/big.log")));
        // What decoded before the damage is all there, in place, up to where it was found.
        const std::size_t same = static_cast<std::size_t>(
            std::mismatch(front.begin(), front.end(), plain.begin()).first - front.begin());
        EXPECT_GT(same, plain.size() / 2);
        // Only "cut short" begins with 'c'. Changed bytes can still decode to wrong text before
        // the error shows, so the exact-front checks are kept to the cut stream.
        if (damage.label[0] == 'c') {
            EXPECT_EQ(same, front.size()) << "nothing but the entry's own bytes";
            // Three quarters of 40 MiB is 30 MiB; with 2 MiB of slack the file must exceed 28 MiB.
            EXPECT_GT(front.size() + (std::size_t{2} << 20), plain.size() * 3 / 4);
            EXPECT_LT(front.size(), plain.size());
        }
    }
}

TEST_F(WriteBehindTest, AFileSizeLimitFailsTheExtractionAsAWriteFailure)
{
    const std::string archive = Archive(deflated);
    const std::string out = dir.File("limited");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit binds a whole process, so a child takes it and reports by exit code. Leaving
    // through _exit skips the destructors, so the folder stays the parent's to remove.
    if (child == 0) {
        // Going past RLIMIT_FSIZE raises SIGXFSZ, which kills a process by default; only when it
        // is ignored does the write return EFBIG.
        keldor::IgnoreFileSizeSignal();
        rlimit rl{std::uint64_t{5} << 20, std::uint64_t{5} << 20};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        int code = 3;
        try {
            CZipArchive zip;
            zip.Open(archive, CZipArchive::zipOpenReadOnly);
            code = zip.ExtractEntry(0, out) ? 1 : 2;
        } catch (const keldor::FileError& e) {
            code = e.Errno() == EFBIG ? 0 : 4;
        } catch (...) {
            code = 5;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: extracted, 2: false, 3-5: no EFBIG raised";
}

} // namespace
