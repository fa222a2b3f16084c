// keldor-cli test/repair --report-map FILE: the map of the archive file as PNG or SVG, read
// back here as a viewer would (the PNG's chunks, CRCs and pixels decoded by Python's zlib),
// and never written over the archive or the repaired copy.

#include "cli/CliRun.h"
#include "operations/ArchiveMapImage.h"
#include "support/WorkerFixture.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Checks the PNG's signature and every chunk's CRC, then prints its width, height and the
// RGB of each pixel asked for ("x,y" arguments).
constexpr const char* kReadPng = R"(
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, idat, types = 8, b'', []
while pos < len(d):
    n, = struct.unpack('>I', d[pos:pos + 4])
    t, body = d[pos + 4:pos + 8], d[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', d[pos + 8 + n:pos + 12 + n])
    assert zlib.crc32(t + body) & 0xffffffff == crc, t
    types.append(t.decode())
    if t == b'IHDR':
        w, h, depth, colour = struct.unpack('>IIBB', body[:10])
        assert (depth, colour) == (8, 2)
    if t == b'IDAT':
        idat += body
    pos += 12 + n
assert types[0] == 'IHDR' and types[-1] == 'IEND', types
raw = zlib.decompress(idat)
stride = w * 3 + 1
assert len(raw) == stride * h
out = [w, h]
for arg in sys.argv[2:]:
    x, y = map(int, arg.split(','))
    row = raw[y * stride:(y + 1) * stride]
    assert row[0] == 0
    out.append('%d/%d/%d' % tuple(row[1 + 3 * x:4 + 3 * x]))
print(*out)
)";

// The text has the same form as the pixels printed by kReadPng, so colours can be compared as
// strings: a colour of 1, 2 and 3 gives "1/2/3".
std::string Rgb(MapColour c)
{
    return std::to_string(c.r) + "/" + std::to_string(c.g) + "/" + std::to_string(c.b);
}

// Runs the command on one small archive whose layout is known to the byte, so a test can work out
// which segment a pixel or tooltip belongs to. m_before serves twice: as the content the archive
// must still have after a run, and as the file size that Column scales by.
class CliReportMap : public ::testing::Test {
protected:
    // Three stored entries of 4000 bytes; the middle one's data no longer matches its CRC.
    void SetUp() override
    {
        ZipBuilder b;
        b.AddEntry(FileEntry("first.txt", std::string(4000, 'a')));
        // The X in the middle is the mark by which WithFlippedByte finds the byte to change. Its
        // CRC is that of the text before the flip, and the length stays 4000.
        m_middleStart = b.AddEntry(FileEntry("middle.txt", std::string(1999, 'b') + "X" + std::string(2000, 'b')));
        // The local header's fixed part is 30 bytes and the name "middle.txt" 10, so the entry
        // spans 4040 bytes. The end is the offset just past its last byte. Renaming the entry or
        // resizing its data means changing this sum.
        m_middleEnd = m_middleStart + 30 + 10 + 4000;
        b.AddEntry(FileEntry("last.txt", std::string(4000, 'c')));
        m_archive = m_dir.Write("damaged.zip", WithFlippedByte(b.Finish(), "X"));
        m_before = ReadFileBytes(m_archive);
    }

    // The image's x coordinate for a byte offset in the archive. It needs m_before filled, as
    // SetUp does last.
    int Column(std::uint64_t offset) const { return MapColumn(offset, m_before.size()); }

    CliRunner m_cli;
    TempDir m_dir;
    std::string m_archive;
    std::vector<std::uint8_t> m_before;
    std::uint64_t m_middleStart = 0;
    std::uint64_t m_middleEnd = 0;
};

} // namespace

TEST_F(CliReportMap, TestWritesAPngWhosePixelsShowEachEntrysState)
{
    const std::string png = m_dir.File("map.png");
    const auto r = m_cli.Run("test " + Q(m_archive) + " --report-map " + Q(png));
    // Damage found gives status 1. Status 2 is what the tests below expect when the map is refused
    // or cannot be written.
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_TRUE(fs::exists(png)) << r.err;
    // Halfway down the strip, clear of its upper and lower edges.
    const int y = kMapStripTop + kMapStripHeight / 2;
    std::ostringstream points;
    // Offset 100 lies in first.txt, which covers 30 + 9 + 4000 = 4039 bytes from the start. The
    // second point is 2020 bytes into middle.txt. The archive's last byte belongs to the end
    // record, which is drawn as part of the directory.
    points << Column(100) << "," << y << " " << Column((m_middleStart + m_middleEnd) / 2) << "," << y << " "
           << Column(m_before.size() - 1) << "," << y;
    // The points go unquoted, so that the shell passes each "x,y" as an argument of its own. The
    // script answers with width, height and one colour per point, in that order.
    std::istringstream seen(Python(kReadPng, Q(png) + " " + points.str()));
    int width = 0;
    int height = 0;
    std::string first, middle, last;
    seen >> width >> height >> first >> middle >> last;
    EXPECT_EQ(width, kMapImageWidth);
    EXPECT_GT(height, kMapStripTop + kMapStripHeight) << "room for the legend";
    EXPECT_EQ(first, Rgb(ColourOf(MapKind::Intact)));
    EXPECT_EQ(middle, Rgb(ColourOf(MapKind::Corrupt)));
    EXPECT_EQ(last, Rgb(ColourOf(MapKind::Directory)));
    EXPECT_EQ(ReadFileBytes(m_archive), m_before);
}

TEST_F(CliReportMap, RepairWritesAnSvgWithATooltipPerSegmentAndALegend)
{
    // The extension is in capitals on purpose: the format must be chosen whatever its case.
    const std::string svg = m_dir.File("map.SVG");
    const auto r = m_cli.Run("repair " + Q(m_archive) + " -o " + Q(m_dir.File("out.zip")) + " --report-map " + Q(svg));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string text = ReadText(svg);
    // Searching backwards from position 0 can match only at the very start, so nothing may precede
    // the XML declaration.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    // The flip changed a byte but lost none, so all 4000 bytes are recovered, yet the entry counts
    // as salvaged in part because its CRC does not match.
    EXPECT_NE(text.find("<title>middle.txt\nBytes " + std::to_string(m_middleStart) + " to " +
                        std::to_string(m_middleEnd) + " (4040 bytes)\nsalvaged in part\nRecovered 4000 of 4000 bytes"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<title>first.txt\n"), std::string::npos);
    EXPECT_NE(text.find("<title>Central directory\n"), std::string::npos);
    // The angle brackets tie the match to an element's whole text, so the same words inside a
    // tooltip do not count as a legend label.
    for (const char* label : {">intact<", ">salvaged part<", ">directory<"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    EXPECT_EQ(text.find(">corrupt<"), std::string::npos) << "only the states on the strip are explained";
    // A viewer must be able to read it.
    Python("import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", Q(svg));
    EXPECT_EQ(ReadFileBytes(m_archive), m_before);
}

TEST_F(CliReportMap, AMapThatCannotBeWrittenWhereAskedIsAClearError)
{
    const std::string target = m_dir.File("out.zip");
    const struct {
        const char* what;
        std::string command;
        std::string file;
        std::string error;
        bool runs; // the operation itself runs, only the map fails
    } cases[] = {
        {"another extension", "test", m_dir.File("map.gif"), "give the file the extension .png or .svg", false},
        {"no extension", "repair", m_dir.File("map"), "give the file the extension .png or .svg", false},
        {"a folder that does not exist", "test", m_dir.File("nowhere/map.png"), "No such file or directory", true},
        {"a folder", "repair", m_dir.Path().string() + "/sub.svg", "this is a folder", false},
    };
    // The folder's name ends in .svg so that it passes the extension check and is refused for
    // being a folder.
    fs::create_directories(m_dir.File("sub.svg"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The repair cases share one target, so a copy left by one must not be blamed on the next.
        // Removing a file that is not there is no error.
        fs::remove(target);
        const std::string extra = c.command == "repair" ? " -o " + Q(target) : std::string();
        const auto r = m_cli.Run(c.command + " " + Q(m_archive) + extra + " --report-map " + Q(c.file));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // Standard output shows whether the operation ran: a refused map leaves it empty, while
        // the missing folder is noticed only after the test has printed its result.
        EXPECT_EQ(!r.out.empty(), c.runs) << r.out;
        if (c.command == "repair" && !c.runs) {
            EXPECT_FALSE(fs::exists(target)) << "refused before anything was written";
        }
        EXPECT_EQ(ReadFileBytes(m_archive), m_before);
    }
}

TEST_F(CliReportMap, NeverWritesOverTheArchiveOrTheRepairedCopy)
{
    // The archive under a name a map could take, reached by another spelling and a link.
    const std::string archive = m_dir.File("damaged.png");
    // Under its own name, damaged.zip, the archive would be refused for its extension, and the
    // check for the same file would not be reached.
    fs::copy_file(m_archive, archive);
    fs::create_symlink(archive, m_dir.File("link.svg"));
    const std::string target = m_dir.File("repaired.svg");
    // Only the first spelling equals the archive's path as text; the other two are recognised only
    // if the paths are resolved to the file behind them.
    for (const std::string& file : {archive, m_dir.Path().string() + "/./damaged.png", m_dir.File("link.svg")}) {
        SCOPED_TRACE(file);
        const auto test = m_cli.Run("test " + Q(archive) + " --report-map " + Q(file));
        EXPECT_EQ(test.status, 2);
        EXPECT_NE(test.err.find("this is the archive itself"), std::string::npos) << test.err;
    }
    // The target does not exist yet, so the clash has to be found before the repair creates it.
    const auto repair = m_cli.Run("repair " + Q(archive) + " -o " + Q(target) + " --report-map " + Q(target));
    EXPECT_EQ(repair.status, 2);
    EXPECT_NE(repair.err.find("this is the repaired archive"), std::string::npos) << repair.err;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(ReadFileBytes(archive), m_before);
}

TEST_F(CliReportMap, ASplitArchiveHasNoMapAndSaysWhy)
{
    if (std::system("zip -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    // Stored without compression (-0), 200000 bytes exceed three volumes of 65536 (196608), so the
    // set has several parts. Compressed, the repeated letter would fit in one and nothing would be
    // split.
    m_dir.Write("big.bin", std::string(200000, 'q'));
    int status = 0;
    RunCommand("cd " + Q(m_dir.Path().string()) + " && zip -q -0 -s 64k split.zip big.bin", &status);
    ASSERT_EQ(status, 0);
    const std::string map = m_dir.File("split.png");
    // The last volume alone, its set not beside it: repair takes it as it is (with the
    // set at hand it would ask for the set joined first).
    for (int n = 1; fs::exists(m_dir.File("split.z0" + std::to_string(n))); ++n)
        fs::remove(m_dir.File("split.z0" + std::to_string(n)));
    const auto r = m_cli.Run("repair " + Q(m_dir.File("split.zip")) + " -o " + Q(m_dir.File("joined.zip")) +
                             " --report-map " + Q(map));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no map is drawn of a split archive"), std::string::npos) << r.err;
    // The refusal must not leave an empty or partial image behind.
    EXPECT_FALSE(fs::exists(map));
}
