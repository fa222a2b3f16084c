/*
 * Pins down the text rules of the stub: how a stored entry name becomes a relative path, which
 * arguments make a run silent, how the file to open joins the destination, and what the message
 * boxes say. The tests hand literal inputs to the functions and compare the results with literal
 * values. They share no state and touch no files, so their order does not matter.
 */
#include "sfx/CommandLine.h"
#include "sfx/Extraction.h"
#include "sfx/RelativeName.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* stored;
    const char* relative;
};

TEST(RelativeName, NoNameLeavesTheDestination)
{
    // Prefixes can stack: "x:/../y" has to lose the drive, the root slash and the ".." before "y"
    // is left. A name made only of climbing parts ends up empty.
    const NameCase cases[] = {
        {"docs/a.txt", "docs/a.txt"},
        {"docs\\a.txt", "docs/a.txt"},
        {"..\\..\\x.txt", "x.txt"},
        {"../../x.txt", "x.txt"},
        {"C:\\abs\\file.txt", "abs/file.txt"},
        {"c:abs.txt", "abs.txt"},
        {"/abs/file.txt", "abs/file.txt"},
        {"\\\\server\\share\\f", "server/share/f"},
        {"a/../b", "b"},
        {"a/b/../../c/d", "c/d"},
        {"a/../b/../c", "c"},
        {"..", ""},
        {"../", ""},
        {"..\\/x", "x"},
        {"a..b/c", "a..b/c"},          // only a whole ".." component climbs
        {"...", "..."},
        {"x:/../y", "y"},
        {"1:/z", "1:/z"},              // a digit is no drive letter
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(spindrel::MakeRelativeName(c.stored), c.relative);
    }
}

TEST(CommandLine, SilentOnlyWithLowerCaseSlashS)
{
    // The first path contains "/s" in "/home/s/", so a search that included argv[0] would wrongly
    // report silence.
    const char* plain[] = {"/home/s/x.run"};
    const char* silent[] = {"/home/s/x.run", "/s"};
    // The switch counts even in the middle of an argument.
    const char* inside[] = {"x.run", "--x/s"};
    const char* upper[] = {"x.run", "/S"};
    const char* split[] = {"x.run", "/", "s"};
    EXPECT_FALSE(spindrel::IsSilent(1, plain)) << "the program's own path is not its command line";
    EXPECT_TRUE(spindrel::IsSilent(2, silent));
    EXPECT_TRUE(spindrel::IsSilent(2, inside));
    EXPECT_FALSE(spindrel::IsSilent(2, upper));
    EXPECT_FALSE(spindrel::IsSilent(3, split));
}

TEST(OpenAfter, JoinsWithOneSeparator)
{
    EXPECT_EQ(spindrel::OpenAfterPath("/out", "readme.txt"), "/out/readme.txt");
    EXPECT_EQ(spindrel::OpenAfterPath("/out/", "readme.txt"), "/out/readme.txt");
    // The root already ends in a separator, so the result must not start with "//".
    EXPECT_EQ(spindrel::OpenAfterPath("/", "docs/a.txt"), "/docs/a.txt");
}

TEST(Boxes, TextsAndCaptions)
{
    const spindrel::MessageBox corrupt = spindrel::CorruptFileBox("docs/a.txt");
    EXPECT_EQ(corrupt.caption, "Keldor SFX Zip File");
    EXPECT_EQ(corrupt.text, "The file \"docs/a.txt\" is corrupt");
    EXPECT_EQ(corrupt.icon, spindrel::BoxIcon::Information);

    const spindrel::MessageBox archive = spindrel::CorruptArchiveBox();
    EXPECT_EQ(archive.caption, "CRC32 Error");
    // With position 0, rfind can match only at the start, so a result of 0 means the text begins
    // with these words.
    EXPECT_EQ(archive.text.rfind("This Self-Extracting Zip File is corrupt.\n\nYou could use Keldor to repair it.\n", 0),
              0u);
    EXPECT_NE(archive.text.find("https://www.trevanne.example/"), std::string::npos);
    EXPECT_EQ(archive.icon, spindrel::BoxIcon::Warning);

    EXPECT_EQ(spindrel::ExtractedBox().text, "The file(s) have been extracted");
    EXPECT_EQ(spindrel::ExtractedBox().caption, "Keldor SFX Zip File");
}

} // namespace
