// Archives written at test time by Info-ZIP zip, Python's zipfile (to a file and to a
// pipe, which makes it write data descriptors) and 7-Zip, opened intact and after three
// kinds of damage.

#include "support/ZipBuilder.h"
#include "support/ZipListing.h"

#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace keldor::test;

namespace {

// What Python's zipfile reads from an intact archive: the directory offset, then per
// entry its name (hex), CRC, compressed and uncompressed size.
const char* kDescribe = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.start_dir)
for i in z.infolist():
    print(i.filename.encode('utf-8').hex(), i.CRC, i.compress_size, i.file_size, i.header_offset)
)";

struct PeerEntry {
    std::string name;
    std::uint32_t crc, compressed, size;
    std::uint64_t offset;
};

struct PeerView {
    std::uint64_t dirOffset = 0;
    std::vector<PeerEntry> entries;
};

PeerView Describe(const std::string& path)
{
    int status = 0;
    std::istringstream in(RunCommand("python3 -c " + ShellQuote(kDescribe) + " " + ShellQuote(path), &status));
    PeerView v;
    in >> v.dirOffset;
    std::string hex;
    PeerEntry e;
    while (in >> hex >> e.crc >> e.compressed >> e.size >> e.offset) {
        e.name.clear();
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            e.name.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        v.entries.push_back(e);
    }
    return v;
}

// Python decodes unflagged names as CP437; Keldor keeps unflagged valid UTF-8.
bool SameName(const std::string& ours, const std::string& python)
{
    return ours == python ||
           ours == keldor::StoredNameToUtf8(keldor::Utf8ToCp437(python), false);
}

void MakeTree(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    fs::create_directories(root / "tree/sub/deeper");
    fs::create_directories(root / "tree/empty");
    auto put = [&](const std::string& rel, const std::string& data) {
        std::ofstream(root / rel, std::ios::binary) << data;
    };
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i) + " of some compressible text\n";
    put("tree/a.txt", text);
    put("tree/empty.txt", "");
    static constexpr char kSignatures[] = "PK\x03\x04 inside data PK\x07\x08";
    put("tree/sub/b.bin", std::string(kSignatures, sizeof kSignatures - 1) + text.substr(0, 999));
    put("tree/sub/deeper/c.txt", "c");
    put("tree/caf\xC3\xA9.txt", "utf-8 name");
}

struct Maker {
    const char* what;
    std::string command; // run in the temp folder; writes out.zip from tree/
    bool streamed;       // entries carry data descriptors
};

} // namespace

TEST(ZipPeers, IntactAndDamagedArchivesFromOtherWriters)
{
    const std::string pyFiles =
        "import os,sys,zipfile\n"
        "out = sys.stdout.buffer if len(sys.argv) < 2 else open(sys.argv[1], 'wb')\n"
        "z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n"
        "for d, dirs, files in sorted(os.walk('tree')):\n"
        "    dirs.sort()\n"
        "    for f in sorted(files): z.write(os.path.join(d, f))\n"
        "z.close()\n";
    const std::vector<Maker> makers = {
        {"Info-ZIP zip", "zip -q -r out.zip tree", false},
        {"Info-ZIP zip to a pipe", "zip -q -r - tree | cat > out.zip", true},
        {"Python zipfile", "python3 -c " + ShellQuote(pyFiles) + " out.zip", false},
        {"Python zipfile to a pipe", "python3 -c " + ShellQuote(pyFiles) + " | cat > out.zip", true},
        {"7-Zip", "7zz a -tzip -bd -bso0 out.zip tree", false},
    };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.what);
        TempDir dir;
        MakeTree(dir.Path());
        int status = 0;
        RunCommand("cd " + ShellQuote(dir.Path().string()) + " && " + m.command, &status);
        ASSERT_EQ(status, 0);
        const std::string path = dir.File("out.zip");
        const PeerView peer = Describe(path);
        ASSERT_GE(peer.entries.size(), 5u);

        // Intact: exactly the peer's list, in its order.
        const Listing intact = ListArchive(path);
        EXPECT_FALSE(intact.damaged);
        ASSERT_EQ(intact.names.size(), peer.entries.size());
        for (std::size_t i = 0; i < peer.entries.size(); ++i)
            EXPECT_TRUE(SameName(intact.names[i], peer.entries[i].name))
                << intact.names[i] << " vs " << peer.entries[i].name;
        if (m.command.rfind("zip ", 0) == 0) {
            const std::string z1 = RunCommand("unzip -Z1 " + ShellQuote(path));
            std::string ours;
            for (const auto& n : intact.names)
                ours += n + "\n";
            EXPECT_EQ(ours, z1);
        }

        const auto bytes = ReadFileBytes(path);
        const auto dirAt = static_cast<std::size_t>(peer.dirOffset);

        // Every kind of damage: the walk finds each entry, with its true sizes and CRC
        // (also for entries written with data descriptors).
        struct Damage {
            const char* what;
            std::vector<std::uint8_t> bytes;
        };
        std::vector<Damage> damages;
        damages.push_back({"end record removed", {bytes.begin(), bytes.end() - 22}});
        damages.push_back({"directory and end record cut off",
                           {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dirAt)}});
        {
            auto overwritten = bytes;
            std::fill(overwritten.begin() + static_cast<std::ptrdiff_t>(dirAt), overwritten.end() - 22, 0xEE);
            // Nothing of a rejected directory stands beside what the walk finds.
            damages.push_back({"directory overwritten", overwritten});
        }
        for (const auto& d : damages) {
            SCOPED_TRACE(d.what);
            const Listing l = ListArchive(dir.Write("damaged.zip", d.bytes));
            EXPECT_TRUE(l.damaged);
            ASSERT_EQ(l.names.size(), peer.entries.size());
            for (std::size_t i = 0; i < peer.entries.size(); ++i) {
                const CZipFileHeader& h = l.headers[i];
                const PeerEntry& p = peer.entries[i];
                EXPECT_TRUE(SameName(l.names[i], p.name)) << l.names[i];
                EXPECT_EQ(h.m_crc32, p.crc) << p.name;
                EXPECT_EQ(h.m_compressedSize, p.compressed) << p.name;
                EXPECT_EQ(h.m_uncompressedSize, p.size) << p.name;
            }
        }

        // Truncated in the middle of the largest entry's data: it and every entry before it
        // are listed.
        std::size_t k = 0;
        for (std::size_t i = 0; i < peer.entries.size(); ++i)
            if (peer.entries[i].compressed > peer.entries[k].compressed)
                k = i;
        const std::uint64_t end = k + 1 < peer.entries.size() ? peer.entries[k + 1].offset : dirAt;
        const auto cutAt = static_cast<std::ptrdiff_t>((peer.entries[k].offset + end) / 2);
        const Listing cut = ListArchive(
            dir.Write("cut.zip", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cutAt)));
        EXPECT_TRUE(cut.damaged);
        ASSERT_EQ(cut.names.size(), k + 1);
        EXPECT_TRUE(SameName(cut.names[k], peer.entries[k].name));
    }
}
