// Archives whose line ends a text-mode transfer widened (every LF became CR LF): the narrowing
// that undoes it byte for byte, and the decision, made from the records, of when to apply it.
// A sound archive is never narrowed, whatever CR LF pairs it holds.

#include "support/DeflateStreams.h"
#include "support/ZipBuilder.h"

#include "engine/zip/TextModeTransfer.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipBigFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

using namespace keldor;
using namespace keldor::test;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Widen(const Bytes& in)
{
    Bytes out;
    for (const std::uint8_t b : in) {
        if (b == '\n')
            out.push_back('\r');
        out.push_back(b);
    }
    return out;
}

Bytes ReadAll(int fd)
{
    Bytes all;
    std::uint8_t buf[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buf, sizeof buf, at);
        if (got <= 0)
            break;
        all.insert(all.end(), buf, buf + got);
        at += got;
    }
    return all;
}

// What NarrowLineEnds writes for input, or nothing when it refuses.
std::optional<Bytes> Narrowed(const Bytes& input)
{
    TempDir dir;
    CZipBigFile from;
    from.OpenOrThrow(dir.Write("in", input), CZipBigFile::modeRead);
    UniqueFd to = CreateUnlinkedFile(dir.Path().string());
    const std::optional<std::uint64_t> written = NarrowLineEnds(from, to.Get());
    if (!written)
        return std::nullopt;
    Bytes out = ReadAll(to.Get());
    EXPECT_EQ(*written, out.size());
    return out;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Text of some length whose lines end as given.
std::string Lines(int count, const std::string& end)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the file" + end;
    return text;
}

std::string Deflated(const std::string& plain)
{
    return Str(RawDeflateBytes(Text(plain)));
}

// An archive of text and binary entries, stored and deflated, whose bytes hold LFs in
// headers and data alike.
Bytes MixedArchive(bool zip64, const std::string& comment)
{
    ZipBuilder b;
    b.AddEntry({.name = "unix.txt", .data = Lines(300, "\n")});
    b.AddEntry({.name = "dos.txt", .data = Lines(200, "\r\n")});
    const std::string deflatedText = Lines(500, "\n");
    b.AddEntry({.name = "packed.txt", .data = Deflated(deflatedText), .method = 8, .plain = deflatedText});
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 37 + i / 256) & 0xFF);
    b.AddEntry({.name = "bytes.bin", .data = binary});
    b.AddEntry({.name = "packed.bin", .data = Deflated(binary), .method = 8, .plain = binary});
    b.AddEntry({.name = "empty.txt", .data = ""});
    if (!zip64)
        return b.Finish(comment);
    b.WriteDirectory();
    b.WriteZip64End();
    return b.Bytes();
}

struct Restored {
    bool valid = false;
    Bytes bytes;
    struct stat info {};
};

Restored Restore(const Bytes& file)
{
    TempDir dir;
    CZipBigFile in;
    in.OpenOrThrow(dir.Write("archive.zip", file), CZipBigFile::modeRead);
    const std::string cache = (dir.Path() / "cache").string();
    std::filesystem::create_directory(cache);
    UniqueFd fd = RestoreWidenedArchive(in, cache);
    Restored r;
    r.valid = fd.Valid();
    if (r.valid) {
        r.bytes = ReadAll(fd.Get());
        ::fstat(fd.Get(), &r.info);
        EXPECT_EQ(::lseek(fd.Get(), 0, SEEK_CUR), 0) << "the copy is handed over at its start";
    }
    // Nothing is left with a name, beside the archive or in the cache.
    EXPECT_TRUE(std::filesystem::is_empty(cache));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
    return r;
}

std::size_t BareLineFeeds(const Bytes& bytes)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        n += bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
    return n;
}

} // namespace

TEST(TextModeTransfer, NarrowingTakesOutOnlyTheCrBeforeEachLf)
{
    constexpr std::size_t kBlock = 1u << 20; // the copy's read size: pairs across it must be seen whole
    struct Case {
        const char* what;
        Bytes input;
        std::optional<Bytes> expected;
    };
    auto padded = [](std::size_t before, const std::string& tail) {
        Bytes b(before, 'x');
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    auto withPad = [](std::size_t before, const std::string& tail) {
        Bytes b(before, 'x');
        b.insert(b.end(), tail.begin(), tail.end());
        return std::optional<Bytes>(b);
    };
    const std::vector<Case> cases = {
        {"pairs", Text("a\r\nb\r\n"), Text("a\nb\n")},
        {"an original CR LF came out as CR CR LF", Text("a\r\r\nb"), Text("a\r\nb")},
        {"lone CRs stay", Text("\ra\r\rb\r"), std::nullopt}, // nothing to undo: no pair
        {"lone CRs beside a pair", Text("\ra\r\n\rb\r"), Text("\ra\n\rb\r")},
        {"an LF without a CR", Text("a\r\nb\nc"), std::nullopt},
        {"an LF at the start", Text("\na\r\n"), std::nullopt},
        {"two LFs in a row", Text("a\r\n\n"), std::nullopt},
        {"no line end at all", Text("abc"), std::nullopt},
        {"a pair split across blocks", padded(kBlock - 1, "\r\nend\r\n"), withPad(kBlock - 1, "\nend\n")},
        {"a CR ending a block, then no LF", padded(kBlock - 1, "\rq\r\n"), withPad(kBlock - 1, "\rq\n")},
        {"an LF starting a block after no CR", padded(kBlock, "\na\r\n"), std::nullopt},
        {"CR CR LF split across blocks", padded(kBlock - 2, "\r\r\n"), withPad(kBlock - 2, "\r\n")},
        {"a CR at the very end", Text("a\r\n\r"), Text("a\n\r")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Bytes> got = Narrowed(c.input);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_TRUE(*got == *c.expected) << "narrowed to " << got->size() << " bytes";
        }
    }
}

TEST(TextModeTransfer, WidenedArchivesComeBackByteForByte)
{
    struct Case {
        const char* what;
        Bytes archive;
    };
    const std::vector<Case> cases = {
        {"classic", MixedArchive(false, {})},
        {"with a comment holding line ends", MixedArchive(false, "made on\nUnix\r\n")},
        {"with ZIP64 end records", MixedArchive(true, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(BareLineFeeds(c.archive), 0u) << "the fixture must hold LFs for the transfer to widen";
        const Restored r = Restore(Widen(c.archive));
        ASSERT_TRUE(r.valid);
        EXPECT_TRUE(r.bytes == c.archive) << "restored " << r.bytes.size() << " of " << c.archive.size() << " bytes";
        EXPECT_EQ(r.info.st_mode & 0777, 0600u);
        EXPECT_EQ(r.info.st_nlink, 0u) << "the copy has no name anyone could open it by";
    }
}

TEST(TextModeTransfer, ArchivesThatLineUpOrCannotBeNarrowedAreLeftAsTheyAre)
{
    // Sound archives whose every LF has a CR in front (text entries written on DOS): the
    // records line up as the file is, so the pairs are its own.
    auto soundWithPairsOnly = [] {
        for (int lines = 1; lines < 200; ++lines) {
            ZipBuilder b;
            b.AddEntry({.name = "dos.txt", .data = Lines(lines, "\r\n")});
            b.AddEntry({.name = "more.txt", .data = Lines(lines + 3, "\r\n")});
            Bytes bytes = b.Finish();
            if (BareLineFeeds(bytes) == 0)
                return bytes;
        }
        return Bytes{};
    };
    const Bytes sound = soundWithPairsOnly();
    ASSERT_FALSE(sound.empty()) << "no fixture without a bare LF";
    // A stub in front that the offsets do not count, as a self-extractor's program.
    Bytes shifted = Text("stub\r\n");
    shifted.insert(shifted.end(), sound.begin(), sound.end());

    const Bytes mixed = MixedArchive(false, {});
    Bytes widenedThenCut = Widen(mixed);
    widenedThenCut.erase(widenedThenCut.begin() + 100, widenedThenCut.begin() + 400);
    Bytes narrowedByTransfer; // the other way: every CR LF lost its CR
    for (std::size_t i = 0; i < mixed.size(); ++i)
        if (!(mixed[i] == '\r' && i + 1 < mixed.size() && mixed[i + 1] == '\n'))
            narrowedByTransfer.push_back(mixed[i]);

    struct Case {
        const char* what;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"sound, with CR LF pairs only", sound},
        {"sound, with bare LFs", mixed},
        {"a stub in front, CR LF pairs only", shifted},
        {"widened, then bytes lost", widenedThenCut},
        {"every CR LF lost its CR", narrowedByTransfer},
        {"no archive", Text("just\r\ntext\r\n")},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Restore(c.file).valid);
    }
}

TEST(TextModeTransfer, RecordsLineUpOnlyWhereEveryRecordSitsWhereItIsSaid)
{
    TempDir dir;
    const Bytes sound = MixedArchive(false, {});
    Bytes wrongName = sound;
    // The first local header's name no longer matches its directory entry.
    wrongName[30] = 'X';
    Bytes stubbed = Text("#!/bin/sh\nexit 0\n");
    stubbed.insert(stubbed.end(), sound.begin(), sound.end());
    Bytes dirOffsetLies = sound;
    // The end record's directory offset, 16 bytes from its end (no comment), said too large.
    dirOffsetLies[dirOffsetLies.size() - 6] ^= 0x40;
    auto localNamed = [&sound](bool last) {
        Bytes bytes = sound;
        const std::string text(bytes.begin(), bytes.end());
        const std::string sig = "PK\x03\x04";
        const std::size_t at = last ? text.rfind(sig) : text.find(sig, text.find(sig, 1) + 1);
        bytes[at + 30] = 'X';
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes file;
        bool first;
        bool every;
    };
    const std::vector<Case> cases = {
        {"sound", sound, true, true},
        {"sound, ZIP64", MixedArchive(true, {}), true, true},
        {"a stub in front that the offsets leave out", stubbed, true, true},
        {"the directory's offset lies", dirOffsetLies, false, false},
        {"first local header misnamed", wrongName, false, false},
        {"last local header misnamed", localNamed(true), false, false},
        {"a local header in between misnamed", localNamed(false), true, false},
        {"widened", Widen(sound), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZipBigFile file;
        file.OpenOrThrow(dir.Write("a.zip", c.file), CZipBigFile::modeRead);
        EXPECT_EQ(RecordsLineUp(file, false), c.first);
        EXPECT_EQ(RecordsLineUp(file, true), c.every);
    }
}

TEST(TextModeTransfer, TheRestoredCopyOpensAsASoundArchive)
{
    TempDir dir;
    const Bytes original = MixedArchive(false, {});
    CZipBigFile in;
    in.OpenOrThrow(dir.Write("widened.zip", Widen(original)), CZipBigFile::modeRead);
    UniqueFd fd = RestoreWidenedArchive(in, dir.Path().string());
    ASSERT_TRUE(fd.Valid());
    CZipArchive zip;
    zip.Open("/proc/self/fd/" + std::to_string(fd.Get()), CZipArchive::zipOpenReadOnly);
    EXPECT_FALSE(zip.IsHeaderDamaged()) << zip.GetDamageReason();
    ASSERT_EQ(zip.GetEntryCount(), 6);
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_TRUE(zip.TestEntry(i)) << i;
    zip.Close();
}

TEST(TextModeTransfer, AWidenedTransferThatBrokeOffComesBackAsFarAsItGot)
{
    const Bytes original = MixedArchive(false, {});
    Bytes widened = Widen(original);
    std::size_t cut = widened.size() * 7 / 10;
    // A cut between the CR and the LF that follows it keeps that CR, which the original did not have.
    while (widened[cut - 1] == '\r')
        ++cut;
    widened.resize(cut);
    const Restored r = Restore(widened);
    ASSERT_TRUE(r.valid);
    ASSERT_LE(r.bytes.size(), original.size());
    EXPECT_GT(r.bytes.size(), original.size() / 2);
    EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), original.begin())) << "the copy is the original's front";
}

TEST(TextModeTransfer, EntriesWhoseCrsWereLostGetThemBackWhereTheCrcConfirmsIt)
{
    const std::string dos = Lines(300, "\r\n"); // more lines than a deflated entry may have lost
    const std::string mixed = "one\r\ntwo\nthree\r\n";
    ZipBuilder b;
    b.AddEntry({.name = "plain.txt", .data = Lines(40, "\n")});
    b.AddEntry({.name = "dos.txt", .data = dos});
    b.AddEntry({.name = "streamed.txt", .data = dos, .descriptor = true});
    b.AddEntry({.name = "streamed-bare.txt", .data = dos, .descriptor = true, .descriptorSig = false});
    b.AddEntry({.name = "mixed.txt", .data = mixed});
    // A time whose bytes are CR LF: the header itself loses a byte, and every field behind it moves.
    b.AddEntry({.name = "header.txt", .data = Lines(30, "\n"), .dosTime = 0x0A0D});
    Bytes lost;
    const Bytes original = b.Finish();
    for (std::size_t i = 0; i < original.size(); ++i)
        if (!(original[i] == '\r' && i + 1 < original.size() && original[i + 1] == '\n'))
            lost.push_back(original[i]);

    TempDir dir;
    CZipBigFile in;
    in.OpenOrThrow(dir.Write("lost.zip", lost), CZipBigFile::modeRead);
    const LostCrRestoration restored = RestoreLostCrs(in, dir.Path().string());
    ASSERT_TRUE(restored.copy.Valid());
    // The DOS texts, with or without a descriptor, and the header; not the mixed text.
    EXPECT_EQ(restored.entries, 4u);
    struct stat info {};
    ::fstat(restored.copy.Get(), &info);
    EXPECT_EQ(info.st_nlink, 0u);

    CZipArchive zip;
    zip.Open("/proc/self/fd/" + std::to_string(restored.copy.Get()), CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetEntryCount(), 6);
    for (std::uint32_t i = 0; i < 6; ++i) {
        CZipFileHeader header;
        ASSERT_TRUE(zip.GetEntryInfo(header, i));
        SCOPED_TRACE(header.GetName());
        bool passed = false;
        try {
            passed = zip.TestEntry(i);
        } catch (const std::exception&) {
            passed = false; // damage raises
        }
        EXPECT_EQ(passed, header.GetName() != "mixed.txt");
    }
    zip.Close();

    // A sound archive and a widened one are not this.
    in.OpenOrThrow(dir.Write("sound.zip", original), CZipBigFile::modeRead);
    EXPECT_FALSE(RestoreLostCrs(in, dir.Path().string()).copy.Valid());
    in.OpenOrThrow(dir.Write("widened.zip", Widen(original)), CZipBigFile::modeRead);
    EXPECT_FALSE(RestoreLostCrs(in, dir.Path().string()).copy.Valid());
}

// A damaged archive whose last stretch holds no LF at all (here the entries lie behind a hole
// of 64 GiB, a file system's sparse run) is no transfer's work: it is neither copied nor read
// through. Before, a copy of the whole hole was written to the temporary folder.
TEST(TextModeTransfer, AFileWhoseTailHoldsNoLfIsNeverCopiedOrReadThrough)
{
    TempDir dir;
    ZipBuilder b;
    b.AddEntry({.name = "far.txt", .data = "found at last"});
    const Bytes archive = b.Finish();
    const std::string path = dir.File("far.zip");
    {
        UniqueFd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.Valid());
        constexpr off_t kHole = off_t{64} << 30;
        ASSERT_EQ(::pwrite(fd.Get(), archive.data(), archive.size(), kHole), static_cast<ssize_t>(archive.size()));
    }
    CZipBigFile file;
    file.OpenOrThrow(path, CZipBigFile::modeRead);
    int reads = 0;
    file.SetReadStop([&reads] { return ++reads > 1000; });
    const TextModeRestoration restored = RestoreTextModeTransfer(file, dir.Path().string());
    EXPECT_FALSE(restored.copy.Valid());
    EXPECT_EQ(restored.damage, TextModeDamage::None);
    EXPECT_LT(reads, 16) << "the file was read through";
}
