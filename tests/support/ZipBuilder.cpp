/*
 * Assembles zip archives byte by byte for tests, including ones whose headers disagree with the
 * data, and holds the file and shell helpers that go with them. AddEntry appends a local header
 * with its data and remembers a central record; WriteDirectory turns the remembered records into
 * the directory and notes its offset and size, which the end records then state. So entries come
 * first, the directory next and one of WriteEnd or WriteZip64End last; Finish does the last two
 * steps for the plain case. Nothing is compressed here: an entry's data goes in as given.
 */
#include "ZipBuilder.h"

#include "engine/zip/LittleEndian.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

namespace keldor::test {

std::uint32_t Crc(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string Str(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// data holds the bytes as stored, and plain, when set, the content they stand for. The CRC and the
// uncompressed size come from plain, the compressed size from data. Returns the offset of the
// local header, which AddListing can take.
std::size_t ZipBuilder::AddEntry(const FixtureEntry& e)
{
    const std::size_t at = m_out.size();
    const std::uint32_t crc = Crc(e.plain ? *e.plain : e.data);
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto plainSize = static_cast<std::uint32_t>(e.plain ? e.plain->size() : e.data.size());
    // Flag bit 3 (value 8) says that the CRC and sizes follow the data in a descriptor.
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
    // A zip64Size of 0 or more replaces the real size in the ZIP64 field, so a test can state a
    // false one; a negative value keeps the real size.
    const std::uint64_t z64Size = e.zip64Size >= 0 ? static_cast<std::uint64_t>(e.zip64Size) : size;
    LeWriter extra;
    if (e.zip64) {
        extra.U16(0x0001);
        extra.U16(16);
        extra.U64(e.descriptor ? 0 : z64Size);
        extra.U64(e.descriptor ? 0 : z64Size);
    }
    extra.Bytes(e.extra.data(), e.extra.size());
    LeWriter w;
    w.U32(0x04034b50);
    w.U16(e.zip64 ? 45 : 20);
    w.U16(flags);
    w.U16(e.method);
    w.U16(e.dosTime);
    w.U16(e.dosDate);
    w.U32(e.descriptor ? 0 : crc);
    // ZIP64 goes before the descriptor: with both set the field holds the marker, not 0, and the
    // zeros stand in the extra field.
    w.U32(e.zip64 ? 0xFFFFFFFFu : e.descriptor ? 0 : size);
    w.U32(e.zip64 ? 0xFFFFFFFFu : e.descriptor ? 0 : plainSize);
    w.U16(static_cast<std::uint16_t>(e.name.size()));
    w.U16(static_cast<std::uint16_t>(extra.Size()));
    w.Bytes(e.name.data(), e.name.size());
    w.Bytes(extra.Data().data(), extra.Size());
    w.Bytes(e.data.data(), e.data.size());
    // The descriptor's sizes are 8 bytes wide with ZIP64 and 4 without, so it takes 24 or 16 bytes
    // with the signature and 20 or 12 without.
    if (e.descriptor) {
        if (e.descriptorSig)
            w.U32(0x08074b50);
        w.U32(crc);
        if (e.zip64) {
            w.U64(size);
            w.U64(plainSize);
        } else {
            w.U32(size);
            w.U32(plainSize);
        }
    }
    m_out.insert(m_out.end(), w.Data().begin(), w.Data().end());
    FixtureEntry c = e;
    // The central record gets the merged flags, so it announces the descriptor just as the local
    // header does.
    c.flags = flags;
    m_central.push_back({c, crc, size, at, plainSize});
    return at;
}

// Adds a directory record only and writes no data. The offset is not checked, so two records can
// share one local header or a record can point where there is none.
void ZipBuilder::AddListing(const FixtureEntry& e, std::size_t offset)
{
    FixtureEntry c = e;
    c.flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 8 : 0));
    const std::string& plain = e.plain ? *e.plain : e.data;
    m_central.push_back({c, Crc(plain), static_cast<std::uint32_t>(e.data.size()), offset,
                         static_cast<std::uint32_t>(plain.size())});
}

// The bytes get no directory record, but they move what comes later, since AddEntry and
// WriteDirectory take their offsets from the current length of m_out.
void ZipBuilder::Raw(const std::string& bytes)
{
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
}

void ZipBuilder::Raw(const std::vector<std::uint8_t>& bytes)
{
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
}

std::size_t ZipBuilder::WriteDirectory()
{
    m_dirOffset = m_out.size();
    LeWriter w;
    for (const auto& c : m_central) {
        w.U32(0x02014b50);
        w.U16(c.e.madeBy);
        w.U16(20);
        w.U16(c.e.flags);
        w.U16(c.e.method);
        w.U16(c.e.dosTime);
        w.U16(c.e.dosDate);
        // Each bit of z moves one field into the ZIP64 extra and puts the marker in the fixed
        // header. The length counts only the fields present: uncompressed size and offset give 16,
        // all four 28.
        const std::uint8_t z = c.e.centralZip64;
        const std::uint64_t z64Size = c.e.zip64Size >= 0 ? static_cast<std::uint64_t>(c.e.zip64Size) : c.size;
        LeWriter extra;
        if (z != 0) {
            extra.U16(0x0001);
            extra.U16(static_cast<std::uint16_t>((z & kZ64Uncompressed ? 8 : 0) + (z & kZ64Compressed ? 8 : 0) +
                                                 (z & kZ64Offset ? 8 : 0) + (z & kZ64Disk ? 4 : 0)));
            // The order is set by the zip format: uncompressed before compressed, the reverse of
            // the fixed header below. A reader finds the values by position alone.
            if (z & kZ64Uncompressed)
                extra.U64(z64Size);
            if (z & kZ64Compressed)
                extra.U64(z64Size);
            if (z & kZ64Offset)
                extra.U64(c.offset - m_base);
            if (z & kZ64Disk)
                extra.U32(c.e.diskStart);
        }
        extra.Bytes(c.e.extra.data(), c.e.extra.size());
        w.U32(c.crc);
        w.U32(z & kZ64Compressed ? 0xFFFFFFFFu : c.size);
        w.U32(z & kZ64Uncompressed ? 0xFFFFFFFFu : c.plainSize);
        w.U16(static_cast<std::uint16_t>(c.e.name.size()));
        w.U16(static_cast<std::uint16_t>(extra.Size()));
        w.U16(0);
        w.U16(z & kZ64Disk ? 0xFFFF : c.e.diskStart);
        w.U16(0);
        w.U32(c.e.attributes);
        // Offsets are written relative to m_base: with a base of 100 a header at 140 is listed at
        // 40.
        w.U32(z & kZ64Offset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.offset - m_base));
        w.Bytes(c.e.name.data(), c.e.name.size());
        w.Bytes(extra.Data().data(), extra.Size());
    }
    m_dirSize = w.Size();
    m_out.insert(m_out.end(), w.Data().begin(), w.Data().end());
    return m_dirOffset;
}

// Needs WriteDirectory first, which sets the size and offset used here. The count covers records
// from AddListing too.
void ZipBuilder::WriteEnd(const std::string& comment, std::uint16_t thisDisk,
                          std::uint16_t diskWithDir)
{
    LeWriter w;
    w.U32(0x06054b50);
    w.U16(thisDisk);
    w.U16(diskWithDir);
    w.U16(static_cast<std::uint16_t>(m_central.size()));
    w.U16(static_cast<std::uint16_t>(m_central.size()));
    w.U32(static_cast<std::uint32_t>(m_dirSize));
    w.U32(static_cast<std::uint32_t>(m_dirOffset - m_base));
    w.U16(static_cast<std::uint16_t>(comment.size()));
    w.Bytes(comment.data(), comment.size());
    m_out.insert(m_out.end(), w.Data().begin(), w.Data().end());
}

// Writes the classic end record as well, so WriteEnd is not called besides it. In the options a
// negative number means the true value, and any other is written as given.
void ZipBuilder::WriteZip64End(const Zip64EndOptions& o)
{
    // Taken before anything is appended, so it is where the record starts. Without a record the
    // locator still goes out and then points at itself, unless locatorOffset says otherwise.
    const std::uint64_t recordAt = m_out.size() - m_base;
    const std::uint64_t count = m_central.size();
    LeWriter w;
    if (o.record) {
        w.U32(0x06064b50);
        w.U64(44);
        w.U16(45);
        w.U16(45);
        w.U32(0);
        w.U32(0);
        w.U64(o.entries >= 0 ? static_cast<std::uint64_t>(o.entries) : count);
        w.U64(o.entries >= 0 ? static_cast<std::uint64_t>(o.entries) : count);
        w.U64(m_dirSize);
        w.U64(o.dirOffset >= 0 ? static_cast<std::uint64_t>(o.dirOffset) : m_dirOffset - m_base);
    }
    w.U32(0x07064b50);
    w.U32(0);
    w.U64(o.locatorOffset >= 0 ? static_cast<std::uint64_t>(o.locatorOffset) : recordAt);
    w.U32(1);
    w.U32(0x06054b50);
    w.U16(0);
    w.U16(0);
    // The saturated values send a reader to the ZIP64 record; the others give the real numbers
    // next to it.
    const auto classicCount = static_cast<std::uint16_t>(o.saturateCount ? 0xFFFF : count);
    w.U16(classicCount);
    w.U16(classicCount);
    w.U32(o.saturateSize ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m_dirSize));
    w.U32(o.saturateOffset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m_dirOffset - m_base));
    w.U16(0);
    m_out.insert(m_out.end(), w.Data().begin(), w.Data().end());
}

// Call it once per builder: m_out is copied out but kept, so a second call would append another
// directory and end record.
std::vector<std::uint8_t> ZipBuilder::Finish(const std::string& comment)
{
    WriteDirectory();
    WriteEnd(comment);
    return m_out;
}

TempDir::TempDir()
{
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        m_path = base / ("keldor-test-" + std::to_string(rd()));
        // create_directory returns false when the folder already exists, so a name in use leads to
        // another try and two tests never share a folder. Other failures throw and end the loop.
        if (std::filesystem::create_directory(m_path))
            break;
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers the open too, because a stream that failed to open stays failed through the
    // write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const
{
    return Write(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string RunCommand(const std::string& command, int* status)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 4096> buf{};
    std::size_t n;
    // Appending by count keeps zero bytes, which PeerRead relies on for binary members.
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    const int rc = pclose(pipe);
    // A command that did not exit by itself, for instance one killed by a signal, gives -1.
    // Callers that don't need the status pass null.
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'. An empty
// string becomes '' and remains an argument.
std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (const char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace keldor::test
