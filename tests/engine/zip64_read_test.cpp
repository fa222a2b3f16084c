// Reading ZIP64 archives: the extended-information extra field with every combination of
// saturated fields, the ZIP64 end record and locator (also when they lie or point away),
// 64-bit data descriptors, more than 65,535 entries, and offsets past 4 GiB.

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"
#include "support/ZipBuilder.h"
#include "support/ZipListing.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace keldor::test;

namespace {

// A failed open returns a marker text, since an empty string is also what a sound empty entry
// yields. Otherwise pieces of up to 64 KiB are appended until a read returns 0.
std::string ReadAll(CZipArchive& zip, std::uint32_t index)
{
    std::string out;
    if (!zip.OpenEntry(index))
        return "<not opened>";
    std::vector<char> buf(65536);
    for (;;) {
        const std::uint32_t got = zip.ReadEntryData(buf.data(), static_cast<std::uint32_t>(buf.size()));
        if (got == 0)
            break;
        out.append(buf.data(), got);
    }
    zip.CloseEntry(std::string(), false);
    return out;
}

// The archive with everything from its first central header on cut off.
std::vector<std::uint8_t> WithoutDirectory(std::vector<std::uint8_t> bytes)
{
    // The scan goes byte by byte and stops at the first match of the central signature, so a
    // fixture's entry data must not contain those four bytes. Without a match the bytes come back
    // unchanged.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (keldor::LoadU32(bytes, i) == 0x02014b50) {
            bytes.resize(i);
            break;
        }
    return bytes;
}

// The entries are expected in archive order, as name and plain text. Each one is checked by its
// stated size, by TestEntry and by reading it in full, so a wrong size or offset shows up even
// where the listing looks right.
void ExpectOpensAndTests(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                         bool damaged)
{
    CZipArchive zip;
    zip.Open(path, CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.IsHeaderDamaged(), damaged) << zip.GetDamageReason();
    // A fatal failure leaves only this helper, not the calling test; here it keeps the loop from
    // asking for entries that are not there.
    ASSERT_EQ(zip.GetEntryCount(), static_cast<int>(entries.size()));
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        CZipFileHeader h;
        ASSERT_TRUE(zip.GetEntryInfo(h, i));
        EXPECT_EQ(h.GetName(), entries[i].first);
        EXPECT_EQ(h.m_uncompressedSize, entries[i].second.size()) << h.GetName();
        EXPECT_TRUE(zip.TestEntry(i)) << h.GetName();
        EXPECT_EQ(ReadAll(zip, i), entries[i].second) << h.GetName();
    }
    zip.Close(true);
}

} // namespace

TEST(Zip64Read, SaturatedFieldCombinations)
{
    // In each row, central selects the fields moved into the central header's ZIP64 block, local
    // asks for a block in the local header, descriptor for sizes after the data, and stub is the
    // number of filler bytes ahead of the first entry.
    const struct {
        const char* label;
        std::uint8_t central;
        bool local;
        bool descriptor;
        std::size_t stub;
    } cases[] = {
        {"uncompressed", kZ64Uncompressed, false, false, 0},
        {"compressed", kZ64Compressed, false, false, 0},
        {"both sizes", kZ64Uncompressed | kZ64Compressed, true, false, 0},
        {"offset", kZ64Offset, false, false, 0},
        {"offset behind a stub", kZ64Offset, false, false, 300},
        {"sizes and offset", kZ64Uncompressed | kZ64Compressed | kZ64Offset, true, false, 0},
        {"all four", kZ64Uncompressed | kZ64Compressed | kZ64Offset | kZ64Disk, true, false, 0},
        {"local block only", 0, true, false, 0},
        {"local block, 64-bit descriptor", 0, true, true, 0},
        {"everything, 64-bit descriptor", kZ64Uncompressed | kZ64Compressed | kZ64Offset, true, true, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZipBuilder b;
        // The filler length is also handed to SetBase. With 300 bytes in front, the archive must
        // still open as undamaged and each entry must be found.
        b.Raw(std::string(c.stub, 'S'));
        b.SetBase(c.stub);
        // The three entries cover short text, data that deflates far below its 5000 bytes, and an
        // entry with no data, whose sizes of 0 must survive being put in a ZIP64 block.
        const std::vector<std::pair<std::string, std::string>> entries = {
            {"first.txt", "first entry"}, {"second.bin", std::string(5000, 'x')}, {"third", ""}};
        for (const auto& [name, data] : entries)
            b.AddEntry({.name = name, .data = data, .descriptor = c.descriptor, .zip64 = c.local,
                        .centralZip64 = c.central});
        const auto bytes = b.Finish();
        ExpectOpensAndTests(dir.Write("z.zip", bytes), entries, false);

        // The ZIP64 block leaves the extra field once its values are taken.
        const Listing l = ListArchive(dir.File("z.zip"));
        ASSERT_EQ(l.headers.size(), 3u);
        EXPECT_EQ(l.headers[1].m_extraField.GetSize(), 0u);

        // The walk reads the same sizes from the local headers and 64-bit descriptors.
        if (c.stub == 0)
            ExpectOpensAndTests(dir.Write("walk.zip", WithoutDirectory(bytes)), entries, true);
    }
}

TEST(Zip64Read, EndRecordCombinations)
{
    // Default options saturate count, size and offset alike, and each row switches some off. The
    // label names what stays saturated: "count only" leaves size and offset in their ordinary
    // fields, so the reader has to choose field by field.
    const struct {
        const char* label;
        Zip64EndOptions options;
        std::size_t stub;
    } cases[] = {
        {"all saturated", {}, 0},
        {"count only", {.saturateSize = false, .saturateOffset = false}, 0},
        {"offset only", {.saturateCount = false, .saturateSize = false}, 0},
        {"size only", {.saturateCount = false, .saturateOffset = false}, 0},
        {"nothing saturated", {.saturateCount = false, .saturateSize = false, .saturateOffset = false}, 0},
        {"behind a stub", {}, 1000},
        // The record lies right in front of its locator; where the locator says matters not.
        {"locator points outside the file", {.locatorOffset = std::int64_t{1} << 40}, 0},
        {"locator points into the data", {.locatorOffset = 10}, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZipBuilder b;
        b.Raw(std::string(c.stub, 'S'));
        b.SetBase(c.stub);
        b.AddEntry({.name = "a.txt", .data = "alpha"});
        b.AddEntry({.name = "b.txt", .data = "beta", .method = 0});
        // The directory and the end records are written by separate calls instead of Finish, so
        // that the row's options reach the ZIP64 end record. The directory has to come first.
        b.WriteDirectory();
        b.WriteZip64End(c.options);
        ExpectOpensAndTests(dir.Write("e.zip", b.Bytes()), {{"a.txt", "alpha"}, {"b.txt", "beta"}}, false);
    }
}

TEST(Zip64Read, RecordsThatLieFallBackToTheWalk)
{
    // The two rows with record = false differ from the misleading locators in
    // EndRecordCombinations: there the record still lay in front of the locator and opened
    // undamaged, here there is none to fall back on. Rows that give only options leave central at
    // 0.
    const struct {
        const char* label;
        Zip64EndOptions options;
        std::uint8_t central = 0;  // ZIP64 block of the second entry's central header
        std::int64_t blockSize = -1;
    } cases[] = {
        {"count of 2^60", {.entries = std::int64_t{1} << 60}},
        {"count the directory cannot hold", {.entries = 1000}},
        {"directory offset of 2^62", {.dirOffset = std::int64_t{1} << 62}},
        {"directory offset at an entry", {.dirOffset = 0}},
        {"no record where the locator points", {.locatorOffset = std::int64_t{1} << 40, .record = false}},
        {"no record, locator points at the data", {.locatorOffset = 0, .record = false}},
        // Central ZIP64 blocks that lie about an entry.
        {"compressed size of 2^40", {}, kZ64Compressed | kZ64Uncompressed, std::int64_t{1} << 40},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZipBuilder b;
        b.AddEntry({.name = "a.txt", .data = "alpha"});
        // Only the second entry gets the lying block; the first stays honest in every row.
        b.AddEntry({.name = "b.txt", .data = "beta", .centralZip64 = c.central, .zip64Size = c.blockSize});
        b.WriteDirectory();
        b.WriteZip64End(c.options);
        // Damage must be reported, yet both entries must come back complete with their true sizes,
        // which the local headers still give.
        ExpectOpensAndTests(dir.Write("l.zip", b.Bytes()), {{"a.txt", "alpha"}, {"b.txt", "beta"}}, true);
    }

    // A block too short for a saturated field: it holds the disk number only, where the
    // offset should come first.
    ZipBuilder b;
    b.AddEntry({.name = "a.txt", .data = "alpha"});
    b.AddEntry({.name = "b.txt", .data = "beta", .centralZip64 = kZ64Disk});
    auto bytes = b.Finish();
    // The end record is 22 bytes long without a comment and holds the directory offset at byte 16,
    // so the field starts 22 - 16 = 6 bytes before the end of the file.
    const std::size_t dirAt = keldor::LoadU32(bytes, bytes.size() - 6);
    // The first central header takes 46 fixed bytes and 5 for "a.txt", and the offset field lies
    // 42 bytes into the next one, so the write lands at dirAt + 93. This holds only while the
    // first header has no extra field or comment.
    keldor::StoreU32(bytes, dirAt + 46 + 5 + 42, 0xFFFFFFFFu); // the second header's offset
    ExpectOpensAndTests(dir.Write("short.zip", bytes), {{"a.txt", "alpha"}, {"b.txt", "beta"}}, true);
}

TEST(Zip64Read, LocalSizesThatLieDoNotHideTheNextEntry)
{
    // Without a directory, a ZIP64 block that claims 2^62 bytes must not send the walk past
    // the entries behind it, nor wrap around to the start.
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "liar", .data = "short", .zip64 = true, .zip64Size = std::int64_t{1} << 62});
    b.AddEntry({.name = "next.txt", .data = "found", .zip64 = true});
    // Bytes is taken without WriteDirectory, so the archive ends right after the second entry's
    // data and only a walk over the local headers can list it.
    const Listing l = ListArchive(dir.Write("lie.zip", b.Bytes()));
    EXPECT_TRUE(l.damaged);
    ASSERT_EQ(l.names.size(), 2u);
    EXPECT_EQ(l.names[1], "next.txt");
    CZipArchive zip;
    zip.Open(dir.File("lie.zip"), CZipArchive::zipOpenReadOnly);
    EXPECT_TRUE(zip.TestEntry(1));
    EXPECT_EQ(ReadAll(zip, 1), "found");
    zip.Close(true);
}

TEST(Zip64Read, SeventyThousandEntries)
{
    TempDir dir;
    ZipBuilder b;
    // More than a 16-bit count can hold: cut to 16 bits, 70000 would read as 4464.
    constexpr int kCount = 70000;
    for (int i = 0; i < kCount; ++i)
        b.AddEntry({.name = "f" + std::to_string(i), .data = i % 1000 == 0 ? "payload " + std::to_string(i) : ""});
    // Copied before the directory is added to the same builder, so both archives share identical
    // local entries and the walk has to count them itself.
    const std::vector<std::uint8_t> localOnly = b.Bytes();
    b.WriteDirectory();
    // Only the count is saturated; directory size and offset stay in their 32-bit fields, so the
    // ZIP64 record matters for the count alone.
    b.WriteZip64End({.saturateSize = false, .saturateOffset = false});
    const std::string path = dir.Write("many.zip", b.Bytes());
    // An independent reader checks the fixture first, so a later failure points at the reading
    // code and not at the builder. The echoed exit status is the only output that gets through.
    EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(path) + " >/dev/null 2>&1; echo $?"), "0\n")
        << "the fixture itself is sound";

    for (const auto& [label, file, damaged] :
         {std::tuple{"directory", path, false}, std::tuple{"walk", dir.Write("walk.zip", localOnly), true}}) {
        SCOPED_TRACE(label);
        CZipArchive zip;
        zip.Open(file, CZipArchive::zipOpenReadOnly);
        EXPECT_EQ(zip.IsHeaderDamaged(), damaged) << zip.GetDamageReason();
        ASSERT_EQ(zip.GetEntryCount(), kCount);
        // The indexes take in both ends and the two sides of the 16-bit boundary; an index cut to
        // 16 bits would return "f0" for 65536. Entry 69000 is one of the few with data, as its
        // number divides by 1000.
        for (const std::uint32_t i : {0u, 65535u, 65536u, 69000u, 69999u}) {
            CZipFileHeader h;
            ASSERT_TRUE(zip.GetEntryInfo(h, i));
            EXPECT_EQ(h.GetName(), "f" + std::to_string(i));
            EXPECT_TRUE(zip.TestEntry(i)) << i;
        }
        EXPECT_EQ(ReadAll(zip, 69000), "payload 69000");
        EXPECT_EQ(zip.FindEntry("f69999", true), 69999);
        zip.Close(true);
    }
}

TEST(Zip64Read, PythonForceZip64Archives)
{
    // Python writes a ZIP64 block into every local header with force_zip64; written to a
    // pipe it streams, with 64-bit data descriptors.
    const char* script = R"(
import sys, zipfile, io
def fill(z):
    for name, data, method in [('text.txt', b'hello zip64\n' * 50, zipfile.ZIP_DEFLATED),
                               ('stored.bin', bytes(range(256)) * 20, zipfile.ZIP_STORED),
                               ('empty', b'', zipfile.ZIP_DEFLATED)]:
        info = zipfile.ZipInfo(name)
        info.compress_type = method
        with z.open(info, 'w', force_zip64=True) as f:
            f.write(data)
if sys.argv[1] == 'file':
    with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:
        fill(z)
else:
    class Pipe(io.RawIOBase):
        def __init__(self, out): self.out = out
        def writable(self): return True
        def write(self, b): return self.out.write(b)
    with open(sys.argv[2], 'wb') as out:
        with zipfile.ZipFile(Pipe(out), 'w', zipfile.ZIP_DEFLATED) as z:
            fill(z)
)";
    // The expected contents are built again here and must stay in step with the script: 50 lines
    // of 12 bytes make 600 bytes of text.
    const std::string text = [] {
        std::string s;
        for (int i = 0; i < 50; ++i)
            s += "hello zip64\n";
        return s;
    }();
    // Twenty rounds of all 256 byte values give 5120 bytes, zeros included, so nothing on the way
    // may treat the data as a C string.
    std::string stored;
    for (int r = 0; r < 20; ++r)
        for (int i = 0; i < 256; ++i)
            stored += static_cast<char>(i);
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"text.txt", text}, {"stored.bin", stored}, {"empty", ""}};
    TempDir dir;
    // The mode is the script's first argument and also names the archive. The Pipe class offers no
    // seeking, which is what makes zipfile stream in the second round.
    for (const char* mode : {"file", "pipe"}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.File(std::string(mode) + ".zip");
        int status = 0;
        RunCommand("python3 -c " + ShellQuote(script) + " " + mode + " " + ShellQuote(path), &status);
        ASSERT_EQ(status, 0);
        ExpectOpensAndTests(path, entries, false);
        ExpectOpensAndTests(dir.Write("walk.zip", WithoutDirectory(ReadFileBytes(path))), entries, true);
    }
}

TEST(Zip64Read, InfoZipThroughAPipeWalksBy64BitDescriptors)
{
    // zip writing into a pipe cannot seek back: ZIP64 local blocks of zeros, and each
    // entry's sizes in a 24-byte descriptor after its data.
    TempDir dir;
    std::string data;
    // Multiplying by 7919 modulo 100003 scatters the numbers, so the text is varied but the same
    // on each run. The loop ends after fewer than 30000 lines, so the product stays well inside an
    // int.
    for (int i = 0; data.size() < 300000; ++i)
        data += "line " + std::to_string(i * 7919 % 100003) + "\n";
    dir.Write("in.txt", data);
    const std::string path = dir.File("pipe.zip");
    int status = 0;
    // The first "-" sends the archive to standard output, and the last one adds standard input as
    // an entry named "-". Both entries hold the same text, and the pipe into cat keeps zip from
    // seeking back.
    RunCommand("zip -q - " + ShellQuote(dir.File("in.txt")) + " - < " + ShellQuote(dir.File("in.txt")) +
                   " | cat > " + ShellQuote(path),
               &status);
    ASSERT_EQ(status, 0);
    const auto bytes = ReadFileBytes(path);
    // Bytes 6 and 7 of a local header are its flags, and bit 3 says the sizes follow the data.
    // Without it the test would not exercise descriptors at all.
    ASSERT_EQ(keldor::LoadU16(bytes, 6) & 8, 8) << "the fixture streams";
    const std::string stored = dir.File("in.txt").substr(1); // zip drops the leading '/'
    ExpectOpensAndTests(path, {{stored, data}, {"-", data}}, false);
    ExpectOpensAndTests(dir.Write("walk.zip", WithoutDirectory(bytes)), {{stored, data}, {"-", data}}, true);
}

namespace {

// Writes an archive whose first entry claims 4.5 GiB of stored zeros (a hole in a sparse
// file) so that the second entry's local header lies past 4 GiB. Returns the offset of the
// second entry.
std::uint64_t WriteSparseArchive(const std::string& path, bool withDirectory)
{
    constexpr std::uint64_t kBig = 0x120000000ull; // 4.5 GiB
    // The CRC of no bytes is the neutral start for crc32_combine.
    std::uint32_t bigCrc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    {
        // CRC of kBig zero bytes, by doubling.
        std::vector<std::uint8_t> zeros(1 << 20, 0);
        // From here on, block is the CRC of blockLen zero bytes; the loop has to double both
        // together.
        std::uint32_t block = static_cast<std::uint32_t>(crc32(0, zeros.data(), static_cast<uInt>(zeros.size())));
        std::uint64_t blockLen = zeros.size();
        std::uint64_t left = kBig;
        // Each set bit of kBig adds one block of that length. 0x120000000 is 2^29 + 2^32, so from
        // 2^20 the loop runs 13 times and combines twice. kBig must stay a multiple of 1 MiB: a
        // lower bit would never be matched and the loop would not end.
        while (left > 0) {
            if (left & blockLen) {
                bigCrc = static_cast<std::uint32_t>(crc32_combine(bigCrc, block, static_cast<z_off_t>(blockLen)));
                left -= blockLen;
            }
            block = static_cast<std::uint32_t>(crc32_combine(block, block, static_cast<z_off_t>(blockLen)));
            blockLen *= 2;
        }
    }
    const std::string small = "behind four gigabytes";
    const auto smallCrc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(small.data()),
                                                           static_cast<uInt>(small.size())));
    // Both entries get saturated 32-bit sizes and a ZIP64 block, even the small one. The entries
    // are stored, so the block's uncompressed and compressed sizes are the same number.
    auto local = [](keldor::LeWriter& w, const std::string& name, std::uint32_t crc, std::uint64_t size) {
        w.U32(0x04034b50);
        w.U16(45);
        w.U16(0);
        w.U16(0);
        w.U16(0);
        w.U16(0x5A21);
        w.U32(crc);
        w.U32(0xFFFFFFFFu);
        w.U32(0xFFFFFFFFu);
        w.U16(static_cast<std::uint16_t>(name.size()));
        // The extra field is 20 bytes: 2 for the tag, 2 for the length and 16 for two 64-bit
        // sizes.
        w.U16(20);
        w.Bytes(name.data(), name.size());
        w.U16(1);
        w.U16(16);
        w.U64(size);
        w.U64(size);
    };
    keldor::LeWriter head;
    local(head, "zeros", bigCrc, kBig);
    // The first header takes 30 + 5 + 20 = 55 bytes, so the second entry starts at 4831838208 + 55
    // = 4831838263.
    const std::uint64_t secondAt = head.Size() + kBig;
    keldor::LeWriter tail;
    local(tail, "small.txt", smallCrc, small.size());
    tail.Bytes(small.data(), small.size());
    if (withDirectory) {
        // dirAt is a position in the file, while dirStart is one in the tail buffer, which is
        // written at secondAt. The tail holds 80 bytes at this point, so the directory starts 80
        // bytes after secondAt.
        const std::uint64_t dirAt = secondAt + tail.Size();
        const std::size_t dirStart = tail.Size();
        auto central = [&](const std::string& name, std::uint32_t crc, std::uint64_t size, std::uint64_t offset) {
            // A value equal to 0xFFFFFFFF has to move to the block too, because in the 32-bit
            // field it would read as the saturation mark.
            const bool bigSize = size >= 0xFFFFFFFFu;
            const bool bigOffset = offset >= 0xFFFFFFFFu;
            tail.U32(0x02014b50);
            tail.U16(45);
            tail.U16(45);
            tail.U16(0);
            tail.U16(0);
            tail.U16(0);
            tail.U16(0x5A21);
            tail.U32(crc);
            tail.U32(bigSize ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
            tail.U32(bigSize ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
            tail.U16(static_cast<std::uint16_t>(name.size()));
            // "zeros" starts at offset 0 and needs only its sizes, 4 + 16 = 20 bytes; "small.txt"
            // needs only its offset, 4 + 8 = 12.
            tail.U16(static_cast<std::uint16_t>((bigSize || bigOffset) ? 4 + (bigSize ? 16 : 0) + (bigOffset ? 8 : 0) : 0));
            tail.U16(0);
            tail.U16(0);
            tail.U16(0);
            tail.U32(0x20);
            tail.U32(bigOffset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
            tail.Bytes(name.data(), name.size());
            if (bigSize || bigOffset) {
                tail.U16(1);
                tail.U16(static_cast<std::uint16_t>((bigSize ? 16 : 0) + (bigOffset ? 8 : 0)));
                // The order is fixed, sizes before offset, and a value appears only when its field
                // is saturated; a reader counts on both to tell the values apart.
                if (bigSize) {
                    tail.U64(size);
                    tail.U64(size);
                }
                if (bigOffset)
                    tail.U64(offset);
            }
        };
        central("zeros", bigCrc, kBig, 0);
        central("small.txt", smallCrc, small.size(), secondAt);
        // The two headers take 46 + 5 + 20 = 71 and 46 + 9 + 12 = 67 bytes, 138 in all. The ZIP64
        // end record follows directly.
        const std::uint64_t dirSize = tail.Size() - dirStart;
        const std::uint64_t recordAt = dirAt + dirSize;
        tail.U32(0x06064b50);
        // The record's length leaves out the signature and this field itself: 2 + 2 + 4 + 4 and
        // four 8-byte values make 44.
        tail.U64(44);
        tail.U16(45);
        tail.U16(45);
        tail.U32(0);
        tail.U32(0);
        tail.U64(2);
        tail.U64(2);
        tail.U64(dirSize);
        tail.U64(dirAt);
        tail.U32(0x07064b50);
        tail.U32(0);
        // The locator gives the record's position in the file, so it is built from dirAt and not
        // from the tail buffer.
        tail.U64(recordAt);
        tail.U32(1);
        tail.U32(0x06054b50);
        tail.U16(0);
        tail.U16(0);
        tail.U16(2);
        tail.U16(2);
        tail.U32(static_cast<std::uint32_t>(dirSize));
        // Count and directory size fit their fields and are written plainly; only the offset, past
        // 4 GiB, is saturated and has to come from the ZIP64 record.
        tail.U32(0xFFFFFFFFu);
        tail.U16(0);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, head.Data().data(), head.Size()), static_cast<ssize_t>(head.Size()));
    // Writing at secondAt leaves a gap after the head that reads as zeros, which is the data
    // bigCrc was computed for. Where the file system supports holes it takes no disk space.
    EXPECT_EQ(::pwrite(fd, tail.Data().data(), tail.Size(), static_cast<off_t>(secondAt)),
              static_cast<ssize_t>(tail.Size()));
    ::close(fd);
    return secondAt;
}

} // namespace

TEST(Zip64Read, EntryPastFourGigabytesInASparseFile)
{
    TempDir dir;
    for (const bool withDirectory : {true, false}) {
        SCOPED_TRACE(withDirectory ? "directory" : "walk");
        const std::string path = dir.File("sparse.zip");
        const std::uint64_t secondAt = WriteSparseArchive(path, withDirectory);
        CZipArchive zip;
        zip.Open(path, CZipArchive::zipOpenReadOnly);
        // Without a directory the archive counts as damaged, but the walk must still reach the
        // second entry by stepping over 4.5 GiB with the 64-bit size.
        EXPECT_EQ(zip.IsHeaderDamaged(), !withDirectory) << zip.GetDamageReason();
        ASSERT_EQ(zip.GetEntryCount(), 2);
        CZipFileHeader big;
        CZipFileHeader small;
        ASSERT_TRUE(zip.GetEntryInfo(big, 0));
        ASSERT_TRUE(zip.GetEntryInfo(small, 1));
        EXPECT_EQ(big.m_uncompressedSize, 0x120000000ull);
        EXPECT_EQ(big.m_compressedSize, 0x120000000ull);
        // An offset cut to 32 bits would give 536870967 here, a place inside the zeros.
        EXPECT_EQ(small.m_localHeaderOffset, secondAt);
        // Only the small entry is tested and read; going through the first would mean reading 4.5
        // GiB of zeros in each round.
        EXPECT_TRUE(zip.TestEntry(1));
        EXPECT_EQ(ReadAll(zip, 1), "behind four gigabytes");
        zip.Close(true);
        // Both rounds use the same path, so the archive is closed and removed before the next one
        // is written.
        std::filesystem::remove(path);
    }
}
