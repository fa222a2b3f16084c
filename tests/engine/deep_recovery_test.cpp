// Deep recovery of whole entries: archives written by Info-ZIP zip, 7-Zip and Python, damaged
// inside the entry's data the ways disks damage files, recovered through the archive. The
// in-order score of the salvage scorer is printed by bench/deep_recovery_bench.sh.

#include "engine/zip/DeepRecovery.h"
#include "engine/zip/ZipArchive.h"
#include "support/DeflateStreams.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace keldor::test;

namespace {

// A server log with a random request id per line, reproducible from the seed.
Bytes LogText(std::size_t size, unsigned seed)
{
    static const char* const kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char* const kPaths[] = {"/api/v1/items", "/api/v1/users", "/static/app.js", "/health",
                                         "/api/v2/orders", "/login"};
    std::mt19937_64 rng(seed);
    std::string text;
    std::uint64_t t = rng() % 1000000;
    char line[256];
    while (text.size() < size) {
        t += 1 + rng() % 4000;
        const auto s = t / 1000;
        std::snprintf(line, sizeof line, "2021-03-%02u %02u:%02u:%02u.%03u %s [worker-%u] GET %s/%u status=%d id=%016llx\n",
                      static_cast<unsigned>(4 + s / 86400), static_cast<unsigned>(s / 3600 % 24),
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                      static_cast<unsigned>(t % 1000), kLevels[rng() % 6], static_cast<unsigned>(1 + rng() % 16),
                      kPaths[rng() % 6], static_cast<unsigned>(1 + rng() % 99999), static_cast<int>(200 + rng() % 4),
                      static_cast<unsigned long long>(rng()));
        text += line;
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// A server log with more fields to each line, as a busy service writes it: the one the deep
// recovery bench damages, made by the same few lines of Python (its random numbers are what
// place the blocks around the holes).
const char* const kBusyLog = R"PY(
import random, sys
rng = random.Random(21)
vocab = ["".join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
lv = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
paths = ["/api/v1/items", "/api/v1/users", "/static/app.js", "/health", "/api/v2/orders", "/login"]
t, out, have = rng.randint(0, 10**6), [], 0
while have < 5300000:
    t += rng.randint(1, 4000)
    s, ms = divmod(t, 1000); m, s = divmod(s, 60); h, m = divmod(m, 60)
    line = ("2021-03-%02d %02d:%02d:%02d.%03d %s [worker-%d] %s %s/%d status=%d bytes=%d took=%dms id=%016x\n" % (
        4 + h // 24, h % 24, m, s, ms, rng.choice(lv), rng.randint(1, 16), rng.choice(["GET", "POST", "PUT"]),
        rng.choice(paths), rng.randint(1, 99999), rng.choice((200, 204, 301, 404, 500)), rng.randint(0, 90000),
        rng.randint(0, 2500), rng.getrandbits(64))).encode()
    out.append(line); have += len(line)
open(sys.argv[1], "wb").write(b"".join(out)[:5300000])
)PY";

// A CSV export: numbered rows of words, quantities, prices and flags.
Bytes CsvText(std::size_t size, unsigned seed)
{
    std::mt19937 engine(seed);
    const auto rng = [&engine] { return static_cast<unsigned>(engine()); };
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) {
        std::string w;
        for (unsigned n = 2 + rng() % 8; n > 0; --n)
            w.push_back("etaoinshrdlucmfwyp"[rng() % 18]);
        words.push_back(w);
    }
    std::string text = "id,name,qty,price,flag\n";
    char row[128];
    for (unsigned id = 1; text.size() < size; ++id) {
        std::snprintf(row, sizeof row, "%u,%s,%u,%u.%02u,%c\n", id, words[rng() % words.size()].c_str(), rng() % 500,
                      rng() % 10000, rng() % 100, rng() % 2 != 0 ? 'Y' : 'N');
        text += row;
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Writes data as "data.txt", the only entry of an archive made by writer.
std::string PeerArchive(const TempDir& dir, const std::string& writer, const Bytes& data)
{
    const std::string source = dir.Write("data.txt", data);
    const std::string archive = dir.File(writer + ".zip");
    std::filesystem::remove(archive);
    std::string command;
    if (writer == "zip -9")
        command = "cd " + ShellQuote(dir.Path().string()) + " && zip -q -9 " + ShellQuote(archive) + " data.txt";
    else if (writer == "7zz")
        command = "cd " + ShellQuote(dir.Path().string()) + " && 7zz a -bso0 -bsp0 -tzip " + ShellQuote(archive) +
                  " data.txt";
    else
        command = "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)"
                  ".write(sys.argv[2], \"data.txt\")' " +
                  ShellQuote(archive) + " " + ShellQuote(source);
    int status = -1;
    const std::string said = RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    return archive;
}

struct Recovered {
    Bytes output;
    DeepRecoveryResult result;
};

Recovered Recover(const std::string& archive, const DeepRecoveryOptions& options = {})
{
    Recovered run;
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    CZipFileHeader header;
    EXPECT_TRUE(zip.GetEntryInfo(header, 0));
    run.result = RecoverDeflatedEntry(
        zip, header,
        [&run](const std::uint8_t* d, std::size_t n) {
            run.output.insert(run.output.end(), d, d + n);
            return true;
        },
        options);
    zip.Close(true);
    return run;
}

// Where the first entry's data lie in the archive's bytes.
std::pair<std::size_t, std::size_t> DataRange(const std::string& archive)
{
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    CZipFileHeader header;
    EXPECT_TRUE(zip.GetEntryInfo(header, 0));
    zip.Close(true);
    const Bytes bytes = ReadFileBytes(archive);
    const std::size_t at = header.m_localHeaderOffset;
    const std::size_t start = at + 30 + (bytes[at + 26] | bytes[at + 27] << 8) + (bytes[at + 28] | bytes[at + 29] << 8);
    return {start, header.m_compressedSize};
}

enum class Damage { ZeroedSector, FlippedBits, Hole64K };

struct DamageCase {
    const char* what;
    Damage kind;
    std::size_t perMille; // where in the entry's data
};

void Apply(Bytes& bytes, std::pair<std::size_t, std::size_t> range, const DamageCase& c)
{
    const std::size_t at = range.first + range.second * c.perMille / 1000;
    switch (c.kind) {
    case Damage::ZeroedSector:
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4096, 0);
        break;
    case Damage::Hole64K:
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 65536, 0);
        break;
    case Damage::FlippedBits:
        // 32 bits in a burst, as a bad transfer or a failing cell flips them.
        for (std::size_t i = 0; i < 32; ++i)
            bytes[at + i * 37] ^= static_cast<std::uint8_t>(1u << (i % 8));
        break;
    }
}


// Share of the distinct random request ids of the log lines past `from` in the original that
// are found in the output past `from`: ids are written as literals, so each one found was
// decoded from the data after the damage.
double IdShare(const Bytes& truth, const Bytes& got, std::size_t from)
{
    const std::string text(truth.begin(), truth.end());
    const std::string out(got.begin(), got.end());
    std::size_t ids = 0;
    std::size_t found = 0;
    for (std::size_t at = text.find("id=", from); at != std::string::npos && at + 19 <= text.size();
         at = text.find("id=", at + 19)) {
        ++ids;
        found += out.find(text.substr(at + 3, 16), std::min(from, out.size())) != std::string::npos ? 1 : 0;
    }
    return ids == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(ids);
}

} // namespace

TEST(DeepRecovery, PicksDecodingUpAgainAfterTheDamage)
{
    const Bytes log = LogText(3 << 20, 21);
    const std::vector<std::string> writers = {"zip -9", "7zz", "python"};
    struct DamageRow {
        DamageCase damage;
        bool found; // the damage shows as a decoding error
    };
    // Python's level-6 stream loses its place again soon after the zeroed sector: the one case
    // here where little comes back.
    const auto weak = [](const std::string& writer, Damage kind) {
        return writer == "python" && kind == Damage::ZeroedSector;
    };
    // Flipped bits inside Huffman codes mostly decode into other, valid symbols: the stream
    // stays decodable, only the CRC shows the damage, and there is nothing to resume from.
    const std::vector<DamageRow> damages = {{{"a zeroed 4 KiB sector", Damage::ZeroedSector, 460}, true},
                                            {{"a 64 KiB hole", Damage::Hole64K, 500}, true},
                                            {{"32 flipped bits", Damage::FlippedBits, 300}, false}};
    TempDir dir;
    for (const auto& writer : writers) {
        const std::string archive = PeerArchive(dir, writer, log);
        const Bytes intact = ReadFileBytes(archive);
        const auto range = DataRange(archive);
        for (const auto& [damage, found] : damages) {
            SCOPED_TRACE(writer + ", " + damage.what);
            Bytes bytes = intact;
            Apply(bytes, range, damage);
            const std::string damaged = dir.Write("damaged.zip", bytes);

            DeepRecoveryOptions plainOptions;
            plainOptions.searchLimit = 0;
            const Recovered plain = Recover(damaged, plainOptions);
            DeepRecoveryOptions deepOptions;
            deepOptions.placeholder = '~';
            const Recovered deep = Recover(damaged, deepOptions);
            ASSERT_TRUE(deep.result.ran) << deep.result.whyNot;
            EXPECT_LE(deep.output.size(), log.size()) << "never more than the entry's size";
            EXPECT_EQ(deep.result.cleanPrefix + deep.result.afterDamage + deep.result.gaps, deep.result.written);
            // The log holds no '~': every one written is a gap, and no gap is counted as back.
            EXPECT_EQ(deep.result.gaps, static_cast<std::uint64_t>(std::count(deep.output.begin(), deep.output.end(), '~')));
            const std::size_t plainPrefix = CommonPrefix(log, plain.output);
            EXPECT_GE(CommonPrefix(log, deep.output), plainPrefix);
            if (!found)
                continue;
            EXPECT_GE(deep.result.damagedSpots, 1);
            EXPECT_GE(deep.result.resumed, 1);
            if (weak(writer, damage.kind))
                continue;
            // The bytes decoded after the damage, and the random text in them found again.
            const std::size_t after = log.size() - plainPrefix;
            EXPECT_GE(deep.result.afterDamage, after / 5) << "of the " << after << " bytes after the damage";
            EXPECT_GE(deep.result.afterDamage + deep.result.gaps, after / 2) << "of the " << after << " bytes";
            EXPECT_GE(IdShare(log, deep.output, plainPrefix), 0.5);
        }
    }
}

TEST(DeepRecovery, BehindAHoleEveryByteIsTheOriginalsAtItsOffsetOrAGap)
{
    // Where a hole took more than the window, how much it took is known only from the entry's
    // stated size; with it, the rest of the file keeps its offsets. Nothing written may be a
    // wrong byte: a hole that also took the next block's header leaves that block's data to
    // be decoded with the damaged block's codes, which gives wrong bytes, not gaps.
    TempDir dir;
    int status = 0;
    const std::string script = dir.Write("busy-log.py", std::string(kBusyLog));
    const std::string said = RunCommand("python3 " + ShellQuote(script) + " " + ShellQuote(dir.File("busy.log")) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    const Bytes log = ReadFileBytes(dir.File("busy.log"));
    for (const std::string writer : {"zip -9", "7zz", "python"}) {
        const std::string archive = PeerArchive(dir, writer, log);
        const Bytes intact = ReadFileBytes(archive);
        for (const DamageCase& damage : {DamageCase{"a zeroed 4 KiB sector", Damage::ZeroedSector, 460},
                                         DamageCase{"a 64 KiB hole", Damage::Hole64K, 500}}) {
            SCOPED_TRACE(writer + ", " + damage.what);
            Bytes bytes = intact;
            Apply(bytes, DataRange(archive), damage);
            DeepRecoveryOptions options;
            options.placeholder = '~';
            const Recovered deep = Recover(dir.Write("damaged.zip", bytes), options);
            ASSERT_GE(deep.result.resumed, 1);
            EXPECT_EQ(deep.output.size(), log.size());
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < std::min(deep.output.size(), log.size()); ++i)
                wrong += deep.output[i] != log[i] && deep.output[i] != '~' ? 1 : 0;
            EXPECT_EQ(wrong, 0u);
            EXPECT_GT(deep.result.afterDamage, (log.size() - deep.result.cleanPrefix) / 5);
        }
    }
}

TEST(DeepRecovery, CsvAfterTheDamageComesBackWithGaps)
{
    // A CSV export repeats little text per row but its figures are written out as literals:
    // what deep recovery gives back is rows with their numbers and gaps where the separators
    // and recurring names were copied from the lost part.
    const Bytes csv = CsvText(2 << 20, 5);
    TempDir dir;
    const std::string archive = PeerArchive(dir, "zip -9", csv);
    Bytes bytes = ReadFileBytes(archive);
    Apply(bytes, DataRange(archive), {"a zeroed 4 KiB sector", Damage::ZeroedSector, 460});
    DeepRecoveryOptions options;
    options.placeholder = '~';
    const Recovered deep = Recover(dir.Write("damaged.zip", bytes), options);
    ASSERT_GE(deep.result.resumed, 1);
    const std::size_t prefix = CommonPrefix(csv, deep.output);
    EXPECT_GE(deep.result.afterDamage + deep.result.gaps, (csv.size() - prefix) / 2);
    // What came back and the gaps are told apart byte for byte (the export holds no '~').
    const auto from = deep.output.begin() + static_cast<std::ptrdiff_t>(deep.result.cleanPrefix);
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(from, deep.output.end(), '~')), deep.result.gaps);
    EXPECT_EQ(static_cast<std::uint64_t>(std::count_if(from, deep.output.end(), [](std::uint8_t b) { return b != '~'; })),
              deep.result.afterDamage);
    EXPECT_GT(deep.result.afterDamage, 0u);
    EXPECT_GT(deep.result.gaps, 0u);
}

TEST(DeepRecovery, CleanEntryComesOutByteForByte)
{
    TempDir dir;
    const Bytes data = CsvText(1 << 20, 9);
    for (const std::string writer : {"zip -9", "7zz", "python"}) {
        SCOPED_TRACE(writer);
        const Recovered run = Recover(PeerArchive(dir, writer, data));
        ASSERT_TRUE(run.result.ran) << run.result.whyNot;
        EXPECT_TRUE(run.output == data);
        EXPECT_EQ(run.result.damagedSpots, 0);
        EXPECT_EQ(run.result.afterDamage, 0u);
    }
}

TEST(DeepRecovery, UnknownBytesComeOutAsThePlaceholder)
{
    TempDir dir;
    const Bytes data = LogText(2 << 20, 3); // holds neither zero bytes nor '~'
    const std::string archive = PeerArchive(dir, "zip -9", data);
    Bytes bytes = ReadFileBytes(archive);
    Apply(bytes, DataRange(archive), {"hole", Damage::Hole64K, 400});
    const std::string damaged = dir.Write("damaged.zip", bytes);
    for (const std::uint8_t placeholder : {std::uint8_t{0}, std::uint8_t{'~'}}) {
        SCOPED_TRACE(static_cast<int>(placeholder));
        DeepRecoveryOptions options;
        options.placeholder = placeholder;
        const Recovered run = Recover(damaged, options);
        ASSERT_GE(run.result.resumed, 1);
        const std::uint8_t other = placeholder == 0 ? '~' : 0;
        const auto filled = std::count(run.output.begin(), run.output.end(), placeholder);
        EXPECT_GT(filled, 0) << "references into the lost window";
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), other), 0);
        // Only what follows the damage has gaps.
        EXPECT_EQ(std::count(run.output.begin(), run.output.begin() + static_cast<std::ptrdiff_t>(run.result.cleanPrefix),
                             placeholder),
                  0);
    }
}

TEST(DeepRecovery, SearchStopsAtItsLimit)
{
    // A stream whose blocks break off into 256 KiB of random bytes, then a second stream; and
    // an entry of random bytes alone. Whatever the limit, the search ends and the output stays
    // bounded.
    const Bytes first = LogText(300000, 1);
    const Bytes second = LogText(300000, 2);
    std::mt19937 rng(8);
    Bytes noise(256 * 1024);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(rng());
    Bytes packed = RawDeflateBytes(first, 9, false);
    packed.insert(packed.end(), noise.begin(), noise.end());
    const Bytes tail = RawDeflateBytes(second);
    packed.insert(packed.end(), tail.begin(), tail.end());

    TempDir dir;
    FixtureEntry glued{"glued.log", Str(packed)};
    glued.method = 8;
    FixtureEntry random{"random.bin", Str(noise)};
    random.method = 8;
    ZipBuilder b;
    b.AddEntry(glued);
    b.AddEntry(random);
    const std::string archive = dir.Write("limits.zip", b.Finish());

    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    CZipFileHeader header;
    ASSERT_TRUE(zip.GetEntryInfo(header, 0));
    header.m_uncompressedSize = 0; // the builder states the packed size; no limit instead
    Bytes output;
    const auto keep = [&output](const std::uint8_t* d, std::size_t n) {
        output.insert(output.end(), d, d + n);
        return true;
    };
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{64 * 1024}, std::uint64_t{1 << 20}}) {
        SCOPED_TRACE(limit);
        output.clear();
        DeepRecoveryOptions options;
        options.searchLimit = limit;
        const DeepRecoveryResult result = RecoverDeflatedEntry(zip, header, keep, options);
        ASSERT_TRUE(result.ran);
        EXPECT_GE(result.damagedSpots, 1);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), output.begin())) << "all of the first stream";
        EXPECT_LE(output.size(), first.size() + second.size() + noise.size() * 8);
    }

    std::uint64_t written = 0;
    const auto count = [&written](const std::uint8_t*, std::size_t n) {
        written += n;
        return true;
    };
    ASSERT_TRUE(zip.GetEntryInfo(header, 1));
    written = 0;
    const DeepRecoveryResult result = RecoverDeflatedEntry(zip, header, count, {.placeholder = 0, .searchLimit = 64 * 1024});
    EXPECT_TRUE(result.ran);
    EXPECT_FALSE(result.reachedEnd);
    EXPECT_LE(written, noise.size());
    zip.Close(true);
}

// A stream's end inside the data it was given is believed only in front of a ZIP record.
TEST(DeepRecovery, ARecordMarksWhereAStreamMayEnd)
{
    struct Case {
        const char* what;
        std::size_t at;          // where the bytes stand in 100 bytes of data
        const char* bytes;
        std::uint64_t endBit;    // where the stream ended
        bool follows;
    };
    const Case cases[] = {
        {"central directory header", 40, "PK\x01\x02", 320, true},
        {"local header", 40, "PK\x03\x04", 320, true},
        {"end record", 40, "PK\x05\x06", 320, true},
        {"ZIP64 end record", 40, "PK\x06\x06", 320, true},
        {"ZIP64 locator", 40, "PK\x06\x07", 320, true},
        {"data descriptor", 40, "PK\x07\x08", 320, true},
        {"no record of ours", 40, "PK\x03\x05", 320, false},
        {"as far behind the end as is looked", 68, "PK\x03\x04", 320, true},
        {"too far behind the end", 69, "PK\x03\x04", 320, false},
        {"before the end", 39, "PK\x03\x04", 320, false},
        {"the end's byte is partly used", 40, "PK\x01\x02", 315, true},
        {"ending where the data end", 96, "PK\x01\x02", 640, true},
        {"cut short by the data's end", 97, "PK\x01", 640, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data(100, 0x5A);
        const std::size_t size = std::strlen(c.bytes);
        std::copy_n(c.bytes, size, data.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_EQ(ZipRecordFollows(data, c.endBit), c.follows);
    }
}

// Without a stated compressed size the rest of the file is offered: a stream that picks up
// again behind a hole and ends in front of the directory is the entry's own end.
TEST(DeepRecovery, AStreamEndsInFrontOfTheNextRecord)
{
    const Bytes front = LogText(200000, 31);
    const Bytes back = LogText(3000, 32);
    // Behind the hole, a stream of its own: nothing in it refers to the front.
    Bytes packed = RawDeflateBytes(front, 9, false);
    packed.insert(packed.end(), 4096, 0);
    const Bytes tail = RawDeflateBytes(back);
    packed.insert(packed.end(), tail.begin(), tail.end());

    TempDir dir;
    FixtureEntry entry{"data.log", Str(packed)};
    entry.method = 8;
    ZipBuilder b;
    b.AddEntry(entry);
    const std::string archive = dir.Write("sizeless.zip", b.Finish());
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    CZipFileHeader header;
    ASSERT_TRUE(zip.GetEntryInfo(header, 0));
    header.m_compressedSize = 0;   // as a rebuilt entry written with a data descriptor has it
    header.m_uncompressedSize = 0; // the builder states the packed size; no limit instead
    Bytes output;
    const DeepRecoveryResult result = RecoverDeflatedEntry(zip, header, [&output](const std::uint8_t* d, std::size_t n) {
        output.insert(output.end(), d, d + n);
        return true;
    });
    zip.Close(true);
    ASSERT_TRUE(result.ran) << result.whyNot;
    EXPECT_TRUE(result.reachedEnd);
    EXPECT_EQ(result.resumed, 1);
    ASSERT_GE(output.size(), front.size() + back.size());
    EXPECT_TRUE(std::equal(front.begin(), front.end(), output.begin()));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), output.end() - static_cast<std::ptrdiff_t>(back.size())))
        << "the stream behind the hole is the entry's rest";
}

TEST(DeepRecovery, EntriesItCannotWorkOnAreLeftAlone)
{
    TempDir dir;
    const std::string text = "stored entries keep what follows a bad byte anyway";
    FixtureEntry stored{"stored.txt", text};
    FixtureEntry encrypted{"secret.txt", std::string(40, 'x')};
    encrypted.method = 8;
    encrypted.flags = 1;
    FixtureEntry cut{"cut.txt", Str(RawDeflateBytes(LogText(100000, 4)))};
    cut.method = 8;
    ZipBuilder b;
    b.AddEntry(stored);
    b.AddEntry(encrypted);
    b.AddEntry(cut);
    const std::string archive = dir.Write("kinds.zip", b.Finish());

    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    const auto never = [](const std::uint8_t*, std::size_t) {
        ADD_FAILURE() << "nothing is decoded";
        return false;
    };
    struct Case {
        std::uint16_t index;
        const char* why;
    };
    for (const Case c : {Case{0, "a stored entry"}, Case{1, "encrypted"}}) {
        SCOPED_TRACE(c.why);
        CZipFileHeader header;
        ASSERT_TRUE(zip.GetEntryInfo(header, c.index));
        const DeepRecoveryResult result = RecoverDeflatedEntry(zip, header, never);
        EXPECT_FALSE(result.ran);
        EXPECT_NE(result.whyNot.find(c.why), std::string::npos) << result.whyNot;
    }

    // Lengths and offsets are never trusted past the end of the file.
    CZipFileHeader header;
    ASSERT_TRUE(zip.GetEntryInfo(header, 2));
    CZipFileHeader stretched = header;
    stretched.m_compressedSize = 0xFFFFFFF0u;
    stretched.m_uncompressedSize = 0;
    std::uint64_t written = 0;
    const auto count = [&written](const std::uint8_t*, std::size_t n) {
        written += n;
        return true;
    };
    DeepRecoveryResult result = RecoverDeflatedEntry(zip, stretched, count);
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(written, 100000u) << "the stream's own end stops it";
    CZipFileHeader astray = header;
    astray.m_localHeaderOffset = 0xFFFFFF00u;
    result = RecoverDeflatedEntry(zip, astray, never);
    EXPECT_FALSE(result.ran);
    EXPECT_FALSE(result.whyNot.empty());
    CZipFileHeader offByOne = header;
    offByOne.m_localHeaderOffset += 1;
    result = RecoverDeflatedEntry(zip, offByOne, never);
    EXPECT_FALSE(result.ran);
    EXPECT_NE(result.whyNot.find("local header"), std::string::npos) << result.whyNot;
    zip.Close(true);
}

// A hole that takes the end of one entry and the start of the next, with the directory lost:
// the walk that rebuilds the list then runs the first entry's data up to the next header it
// finds, over the second entry's data. A stream picked up behind the hole is the second
// entry's, and none of its bytes may be written into the first.
TEST(DeepRecovery, NeverDecodesPastTheEntrysEndIntoTheNext)
{
    TempDir dir;
    const Bytes first = LogText(400000, 41);
    const Bytes second = LogText(400000, 42);
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name in ('first.log', 'second.log', 'third.txt'):\n"
        "        z.write(sys.argv[2] + '/' + name, name)\n";
    dir.Write("first.log", first);
    dir.Write("second.log", second);
    dir.Write("third.txt", std::string("the last entry\n"));
    int status = 0;
    const std::string said = RunCommand("python3 " + ShellQuote(dir.Write("make.py", script)) + " " +
                                            ShellQuote(dir.File("three.zip")) + " " + ShellQuote(dir.Path().string()) +
                                            " 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << said;
    const std::string archive = dir.File("three.zip");
    Bytes bytes = ReadFileBytes(archive);
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);
    CZipFileHeader header;
    CZipFileHeader third;
    ASSERT_TRUE(zip.GetEntryInfo(header, 0));
    ASSERT_TRUE(zip.GetEntryInfo(third, 2));
    zip.Close(true);
    const auto [start, size] = DataRange(archive);
    // 64 KiB from 20,000 bytes before the first entry's end: its end and the second's header.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start + size - 20000), 65536, 0);
    const std::string damaged = dir.Write("damaged.zip", bytes);
    zip.Open(damaged, CZipArchive::zipOpenReadOnly);
    // As the walk leaves it: the stated size led into the hole, not to a record, so the data
    // were taken to run up to the next header found.
    header.m_compressedSize = third.m_localHeaderOffset - start;
    Bytes output;
    const DeepRecoveryResult result = RecoverDeflatedEntry(zip, header, [&output](const std::uint8_t* d, std::size_t n) {
        output.insert(output.end(), d, d + n);
        return true;
    });
    zip.Close(true);
    ASSERT_TRUE(result.ran) << result.whyNot;
    EXPECT_EQ(output.size(), first.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < std::min(output.size(), first.size()); ++i)
        wrong += output[i] != first[i] && output[i] != 0 ? 1 : 0;
    EXPECT_EQ(wrong, 0u) << "the second entry's data written into the first";
    EXPECT_EQ(result.afterDamage, 0u);
}
