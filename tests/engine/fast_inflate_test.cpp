// The faster streaming inflate (ISA-L) against zlib's: byte for byte the same data from every
// stream zlib takes, in any pieces of input and output, and never a cut stream taken as whole.
// The streams are our own (every deflate strategy zlib has) and every deflated entry of the
// shared corpus, when it is there.

#include "engine/zip/EntryDecoder.h"
#include "support/ScratchFolder.h"
#include "support/SharedData.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Both decoders report in this form so that their results can be compared directly. When whole is
// false, data still holds what came out before the stream was cut or refused.
struct Decoded {
    bool whole = false; // the stream reached its end
    std::string data;
};

// The reference result. Window bits of -15 select raw deflate with a 32 KiB window and no zlib
// header or checksum, which is how zip entries store it. All input is handed over at once, and
// only the output is drained in 64 KiB rounds.
Decoded WithZlib(const std::string& raw)
{
    Decoded out;
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK)
        return out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    s.avail_in = static_cast<uInt>(raw.size());
    std::vector<char> room(1 << 16);
    for (;;) {
        s.next_out = reinterpret_cast<Bytef*>(room.data());
        s.avail_out = static_cast<uInt>(room.size());
        const int r = inflate(&s, Z_NO_FLUSH);
        // Appended before the result is looked at, because the call that returns Z_STREAM_END
        // usually delivers the last bytes too.
        out.data.append(room.data(), room.size() - s.avail_out);
        if (r == Z_STREAM_END) {
            out.whole = true;
            break;
        }
        // A cut stream ends here as well: with the input used up and no progress possible, inflate
        // returns Z_BUF_ERROR, so the loop cannot spin.
        if (r != Z_OK)
            break;
    }
    inflateEnd(&s);
    return out;
}

// Fed as an entry's data is: pieces of inStep bytes into pieces of outStep, then an empty
// input for the end.
Decoded WithFast(const std::string& raw, std::size_t inStep, std::size_t outStep)
{
    Decoded out;
    // The factory gives null in a build without ISA-L, and the pointer is used unchecked below, so
    // a test has to rule that out before calling this helper.
    auto decoder = keldor::MakeFastInflateDecoder();
    std::vector<std::uint8_t> room(outStep);
    std::size_t at = 0;
    // A cut stream may keep answering NeedMore for ever. Four steps in a row that neither consume
    // nor produce end the loop with whole still false.
    for (int idle = 0; idle < 4;) {
        // For 10 bytes in steps of 7, fully consumed each time, this gives 7, 3 and then 0, the
        // empty input that marks the end.
        const std::size_t take = std::min(inStep, raw.size() - at);
        const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data()) + at;
        const keldor::EntryDecoder::Step step = decoder->Decode({in, take}, {room.data(), room.size()});
        out.data.append(reinterpret_cast<const char*>(room.data()), step.produced);
        // Only consumed bytes are passed over; whatever the decoder left of the piece is offered
        // again in the next round.
        at += step.consumed;
        if (step.status == keldor::EntryDecoder::Status::End) {
            out.whole = true;
            break;
        }
        if (step.status != keldor::EntryDecoder::Status::NeedMore)
            break;
        idle = step.consumed == 0 && step.produced == 0 ? idle + 1 : 0;
    }
    return out;
}

// Makes raw deflate in a single output buffer that is never refilled, so it must hold everything.
// deflateBound counts on one finishing call, and the 64 extra bytes leave room for what the two
// flushes add.
std::string Deflated(const std::string& in, int level, int strategy)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::string out(deflateBound(&s, in.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    // Fed in three parts with a full flush between, as a writer that restarts its codes does.
    const std::size_t third = in.size() / 3;
    // deflate advances next_in itself, so only the length is set for each part. The last part
    // takes the remainder: 10 bytes would go in as 3, 3 and 4.
    for (int part = 0; part < 3; ++part) {
        s.avail_in = static_cast<uInt>(part < 2 ? third : in.size() - 2 * third);
        EXPECT_NE(deflate(&s, part < 2 ? Z_FULL_FLUSH : Z_FINISH), Z_STREAM_ERROR);
    }
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The fixed seed makes a failure repeatable. Rows of text give deflate matches to find, while
// noise takes the low byte of each draw and hardly compresses.
std::string Sample(std::size_t size, bool noise)
{
    std::mt19937 rng(17);
    std::string text;
    while (text.size() < size) {
        if (noise)
            text += static_cast<char>(rng());
        else
            text += "row " + std::to_string(rng() % 5000) + (rng() % 3 ? " ok\n" : " retried after a timeout\n");
    }
    text.resize(size);
    return text;
}

TEST(FastInflate, GivesZlibsBytesFromEveryKindOfStreamInAnyPieces)
{
    if (!keldor::MakeFastInflateDecoder())
        GTEST_SKIP() << "built without ISA-L: zlib streams every entry";
    struct Kind {
        const char* label;
        int level;
        int strategy;
        bool noise;
    };
    // Fixed codes rule out dynamic Huffman tables, Huffman only does no matching, runs match at
    // distance one only, and level 0 stores the data uncompressed.
    const std::vector<Kind> kinds = {
        {"level 1", 1, Z_DEFAULT_STRATEGY, false}, {"level 6", 6, Z_DEFAULT_STRATEGY, false},
        {"level 9", 9, Z_DEFAULT_STRATEGY, false}, {"fixed codes", 6, Z_FIXED, false},
        {"Huffman only", 6, Z_HUFFMAN_ONLY, false}, {"runs", 6, Z_RLE, false},
        {"stored blocks", 0, Z_DEFAULT_STRATEGY, false}, {"noise", 6, Z_DEFAULT_STRATEGY, true},
    };
    for (const Kind& kind : kinds) {
        const std::string plain = Sample(3 << 20, kind.noise);
        const std::string raw = Deflated(plain, kind.level, kind.strategy);
        // Proves the stream sound before the fast decoder is judged by it. Comparing inside
        // ASSERT_TRUE keeps a failure from printing 3 MiB.
        ASSERT_TRUE(WithZlib(raw).data == plain);
        for (const auto& [in, out] : std::vector<std::pair<std::size_t, std::size_t>>{
                 {1 << 16, 1 << 16}, {7, 4093}, {1 << 20, 1}, {1, 1 << 20}}) {
            // The condition looks at the level, so rows with level 6 keep the single-byte pairs
            // and levels 0, 1 and 9 skip them.
            if ((in == 1 || out == 1) && kind.level != 6)
                continue; // byte by byte is slow; one kind shows it
            SCOPED_TRACE(std::string(kind.label) + ", input in " + std::to_string(in) + ", output in " +
                         std::to_string(out));
            const Decoded fast = WithFast(raw, in, out);
            EXPECT_TRUE(fast.whole);
            EXPECT_EQ(fast.data.size(), plain.size());
            EXPECT_TRUE(fast.data == plain) << "the bytes differ";
        }
        // Cut anywhere, the stream is never taken as whole; a changed byte gives what zlib
        // gives whenever zlib takes the stream.
        for (const std::size_t cut : {std::size_t{1}, raw.size() / 3, raw.size() - 1}) {
            SCOPED_TRACE(std::string(kind.label) + ", cut at " + std::to_string(cut));
            EXPECT_FALSE(WithFast(raw.substr(0, cut), 1 << 16, 1 << 16).whole);
        }
        for (const std::size_t at : {raw.size() / 5, raw.size() / 2, raw.size() - 3}) {
            SCOPED_TRACE(std::string(kind.label) + ", byte " + std::to_string(at) + " changed");
            std::string changed = raw;
            // The XOR flips two bits, so the byte always differs. Raw deflate has no checksum, so
            // zlib may accept the changed stream and give other bytes; the comparison is therefore
            // with zlib's output, not with plain.
            changed[at] = static_cast<char>(changed[at] ^ 0x21);
            const Decoded slow = WithZlib(changed);
            const Decoded fast = WithFast(changed, 1 << 16, 1 << 16);
            if (slow.whole) {
                EXPECT_TRUE(fast.whole);
                EXPECT_TRUE(fast.data == slow.data);
            }
        }
    }
}

// Every deflated entry of the corpus, found through its local header by Python's zipfile.
const char* kDump = R"PY(
import os, struct, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
n = 0
for folder, _, files in os.walk(root):
    for f in sorted(files):
        if not f.endswith(".zip"):
            continue
        path = os.path.join(folder, f)
        try:
            z = zipfile.ZipFile(path)
            data = open(path, "rb").read()
            for i in z.infolist():
                if i.compress_type != 8 or i.flag_bits & 1:
                    continue
                at = i.header_offset
                if data[at:at + 4] != b"PK\x03\x04":
                    continue
                nl, el = struct.unpack("<HH", data[at + 26:at + 30])
                raw = data[at + 30 + nl + el:at + 30 + nl + el + i.compress_size]
                open(os.path.join(out, "%05d.raw" % n), "wb").write(raw)
                n += 1
        except Exception:
            pass
print(n)
)PY";

TEST(FastInflate, GivesZlibsBytesForEveryDeflatedEntryOfTheCorpus)
{
    if (!keldor::MakeFastInflateDecoder())
        GTEST_SKIP() << "built without ISA-L: zlib streams every entry";
    if (!HaveShared("corpus"))
        GTEST_SKIP() << "no shared corpus at " << SharedPath("corpus");
    ScratchFolder scratch;
    int status = 0;
    // The script gets the corpus as its first argument and the scratch folder as its second,
    // writes one numbered .raw file per entry and prints how many. An archive that raises an
    // exception is passed over without changing the exit status.
    const std::string count =
        RunCommand("python3 -c " + ShellQuote(kDump) + " " + ShellQuote(SharedPath("corpus")) + " " +
                       ShellQuote(scratch.Path()),
                   &status);
    if (status != 0)
        GTEST_SKIP() << "no Python to find the entries with";
    int compared = 0;
    for (const auto& file : fs::directory_iterator(scratch.Path())) {
        const std::string raw = Str(ReadFileBytes(file.path().string()));
        SCOPED_TRACE(file.path().filename().string());
        const Decoded slow = WithZlib(raw);
        const Decoded fast = WithFast(raw, 4096, 4096);
        // Entries that zlib itself cannot finish set no expectation and are not counted.
        if (slow.whole) {
            EXPECT_TRUE(fast.whole);
            EXPECT_TRUE(fast.data == slow.data);
            ++compared;
        }
    }
    // Keeps the test from passing when few or no entries were compared; the script's own count is
    // shown on failure.
    EXPECT_GT(compared, 50) << count;
}

} // namespace
