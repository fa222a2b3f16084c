// Deep recovery over the plain salvage of a damaged entry: it never keeps less than the plain
// extraction wrote. When it picks nothing up after the first spot it takes for damage (here a
// fixed-code block in the middle of the stream, which it trusts only when the stream decodes
// to its end behind it, and no work left to search), the plain salvage comes back as it was.

#include "engine/zip/ZipArchive.h"
#include "operations/DamagedEntryFile.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

using namespace keldor::test;

namespace {

std::string LogLines(std::size_t size, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::string text;
    char line[160];
    while (text.size() < size) {
        std::snprintf(line, sizeof line, "2021-03-04 %06u INFO [w-%u] GET /api/%u status=%u id=%016llx\n",
                      static_cast<unsigned>(rng() % 1000000), static_cast<unsigned>(rng() % 16),
                      static_cast<unsigned>(rng() % 9999), static_cast<unsigned>(200 + rng() % 4),
                      static_cast<unsigned long long>(rng()));
        text += line;
    }
    text.resize(size);
    return text;
}

// Raw deflate of text whose middle part is written as one fixed-code block.
std::string DeflateWithFixedBlock(const std::string& text, std::size_t fixedFrom, std::size_t fixedTo)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, static_cast<uLong>(text.size())) + 4096, '\0');
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const auto feed = [&](std::size_t from, std::size_t to, int flush) {
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + from));
        s.avail_in = static_cast<uInt>(to - from);
        return deflate(&s, flush);
    };
    EXPECT_EQ(feed(0, fixedFrom, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(deflateParams(&s, 6, Z_FIXED), Z_OK);
    EXPECT_EQ(feed(fixedFrom, fixedTo, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(deflateParams(&s, 6, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_EQ(feed(fixedTo, text.size(), Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// What plain inflate writes of a damaged stream: everything up to its first error.
std::string InflateToError(const std::string& compressed)
{
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
    std::string out;
    char buffer[65536];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    s.avail_in = static_cast<uInt>(compressed.size());
    for (;;) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        const int status = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - s.avail_out);
        if (status != Z_OK)
            break;
    }
    inflateEnd(&s);
    return out;
}

std::string FileText(int fd)
{
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

} // namespace

TEST(DeepKeepsPlain, NeverKeepsLessThanThePlainSalvage)
{
    const std::string text = LogLines(400000, 7);
    std::string compressed = DeflateWithFixedBlock(text, 150000, 152000);
    // A zeroed sector far behind the fixed block, which plain inflate decodes up to.
    const std::size_t hole = compressed.size() * 8 / 10;
    std::fill_n(compressed.begin() + static_cast<std::ptrdiff_t>(hole), 4096, '\0');
    const std::string plain = InflateToError(compressed);
    const std::size_t plainRight = static_cast<std::size_t>(
        std::mismatch(plain.begin(), plain.end(), text.begin(), text.end()).first - plain.begin());
    ASSERT_GT(plainRight, 300000u);

    TempDir dir;
    FixtureEntry entry{"log.txt", compressed};
    entry.method = 8;
    entry.plain = text;
    ZipBuilder builder;
    builder.AddEntry(entry);
    const std::string archive = dir.Write("damaged.zip", builder.Finish());
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    CZipFileHeader header;
    ASSERT_TRUE(zip.GetEntryInfo(header, 0));

    struct Case {
        const char* what;
        std::uint64_t work;
    };
    for (const Case c : {Case{"no work to search with", 1}, Case{"the default budget", 0}}) {
        SCOPED_TRACE(c.what);
        const std::string salvage = dir.Write(std::string("salvage") + std::to_string(c.work), plain);
        const int fd = ::open(salvage.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        DeepRecoveryOptions options;
        if (c.work != 0)
            options.searchWork = c.work;
        const DamagedFileOutcome outcome = FinishDamagedData(zip, header, String("log.txt"), fd, options);
        const std::string kept = FileText(fd);
        ::close(fd);
        ASSERT_TRUE(outcome.writeFailure.empty()) << outcome.writeFailure;
        // Every byte the plain salvage had right is right still.
        std::size_t right = 0;
        for (std::size_t i = 0; i < std::min(kept.size(), text.size()); ++i)
            right += kept[i] == text[i] ? 1 : 0;
        EXPECT_GE(right, plainRight);
        if (c.work == 1) {
            EXPECT_TRUE(kept == plain) << kept.size() << " bytes kept, first differing at "
                                       << std::mismatch(kept.begin(), kept.end(), plain.begin(), plain.end()).first -
                                              kept.begin();
            EXPECT_EQ(outcome.figures.salvaged, plain.size());
            // The budget cut is said all the same, with nothing come back after the damage.
            EXPECT_TRUE(outcome.figures.budgetCut);
            EXPECT_TRUE(outcome.figures.deep);
            EXPECT_EQ(outcome.figures.afterDamage, 0u);
            EXPECT_EQ(outcome.figures.gaps, 0u);
        } else {
            EXPECT_TRUE(outcome.figures.deep);
            EXPECT_EQ(kept.size(), text.size());
        }
    }
    zip.Close(true);
}
