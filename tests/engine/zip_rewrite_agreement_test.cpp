// Adding to and removing from archives other tools made, with names that are not ASCII: the
// entries kept keep their local headers, so their central records must still say what those
// headers say (flags with the UTF-8 bit, method, CRC, sizes, the name's bytes), or readers
// that compare the two refuse them (unzip: "mismatch between local and central GPF bit 11",
// Python: "File name in directory ... and header ... differ").

#include "support/ScratchFolder.h"
#include "support/ZipBuilder.h"

#include "engine/zip/LittleEndian.h"
#include "engine/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace keldor::test;
namespace fs = std::filesystem;

namespace {

// Every way the central records of the archive disagree with the local headers they point
// to; empty when none does. Read straight from the bytes, the end record taken from the end.
std::string HeaderDisagreements(const std::string& path)
{
    const std::vector<std::uint8_t> b = ReadFileBytes(path);
    if (b.size() < 22)
        return "no end record";
    std::size_t end = b.size() - 22;
    while (end > 0 && keldor::LoadU32(b, end) != 0x06054b50)
        --end;
    if (keldor::LoadU32(b, end) != 0x06054b50)
        return "no end record";
    const std::uint32_t count = keldor::LoadU16(b, end + 10);
    std::size_t at = keldor::LoadU32(b, end + 16);
    std::string problems;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > b.size() || keldor::LoadU32(b, at) != 0x02014b50)
            return problems + "central record " + std::to_string(i) + " is not there; ";
        const std::uint16_t nameLength = keldor::LoadU16(b, at + 28);
        const std::size_t local = keldor::LoadU32(b, at + 42);
        const std::string name(b.begin() + static_cast<long>(at + 46), b.begin() + static_cast<long>(at + 46 + nameLength));
        if (local + 30 > b.size() || keldor::LoadU32(b, local) != 0x04034b50) {
            problems += name + ": no local header; ";
        } else {
            const std::uint16_t flags = keldor::LoadU16(b, at + 8);
            auto differs = [&](const char* what, std::uint32_t inDirectory, std::uint32_t inLocal) {
                if (inDirectory != inLocal)
                    problems += name + ": " + what + " " + std::to_string(inDirectory) + " in the directory, " +
                                std::to_string(inLocal) + " in the local header; ";
            };
            differs("flags", flags, keldor::LoadU16(b, local + 6));
            differs("method", keldor::LoadU16(b, at + 10), keldor::LoadU16(b, local + 8));
            if ((flags & 8) == 0) {
                differs("CRC", keldor::LoadU32(b, at + 16), keldor::LoadU32(b, local + 14));
                differs("compressed size", keldor::LoadU32(b, at + 20), keldor::LoadU32(b, local + 18));
                differs("size", keldor::LoadU32(b, at + 24), keldor::LoadU32(b, local + 22));
            }
            const std::uint16_t localNameLength = keldor::LoadU16(b, local + 26);
            const std::string localName(b.begin() + static_cast<long>(local + 30),
                                        b.begin() + static_cast<long>(local + 30 + localNameLength));
            if (localName != name)
                problems += name + ": the local header names it " + localName + "; ";
        }
        at += 46 + nameLength + keldor::LoadU16(b, at + 30) + keldor::LoadU16(b, at + 32);
    }
    return problems;
}

// What unzip -t, zip -T, 7zz t and Python's zipfile say against the archive; empty when
// all four pass it without a warning.
std::string PeerTestComplaints(const std::string& path)
{
    std::string complaints;
    int status = 0;
    const std::string unzip = RunCommand("unzip -t " + ShellQuote(path) + " 2>&1", &status);
    if (status != 0 || unzip.find("mismatch") != std::string::npos || unzip.find("warning") != std::string::npos)
        complaints += "unzip -t: " + unzip;
    const std::string zipT = RunCommand("zip -T " + ShellQuote(path) + " 2>&1", &status);
    if (status != 0)
        complaints += "zip -T: " + zipT;
    const std::string seven = RunCommand("7zz t " + ShellQuote(path) + " 2>&1", &status);
    if (status != 0 || seven.find("Everything is Ok") == std::string::npos || seven.find("WARNING") != std::string::npos)
        complaints += "7zz t: " + seven;
    const std::string python = RunCommand(
        "python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(z.testzip())' " + ShellQuote(path) +
            " 2>&1",
        &status);
    if (python != "None\n")
        complaints += "python: " + python;
    return complaints;
}

class RewriteAgreement : public ::testing::Test {
protected:
    // Info-ZIP's zip in a UTF-8 locale stores the names' bytes as they are, without the
    // UTF-8 flag, a backslash as part of the name.
    std::string InfoZipArchive()
    {
        const fs::path src = dir.Path() / "src";
        fs::create_directories(src);
        WriteTextFile((src / "café.txt").string(), "accented\n");
        WriteTextFile((src / "plain.txt").string(), std::string(4000, 'p'));
        WriteTextFile((src / "back\\slash.txt").string(), "slash\n");
        const std::string archive = dir.File("infozip.zip");
        int status = 0;
        RunCommand("cd " + ShellQuote(src.string()) +
                       " && LC_ALL=C.UTF-8 zip -q ../infozip.zip café.txt plain.txt 'back\\slash.txt'",
                   &status);
        EXPECT_EQ(status, 0);
        return archive;
    }

    // A name in the DOS code page (0x82 is é there) without the flag, as old DOS and Windows
    // writers store it, beside a UTF-8 name with the flag, as Python writes one.
    std::string CodePageArchive()
    {
        ZipBuilder zip;
        zip.AddEntry({.name = "caf\x82.txt", .data = "code page 437\n"});
        zip.AddEntry({.name = "na\xc3\xafve.txt", .data = "utf-8\n", .flags = 0x0800});
        zip.AddEntry({.name = "ascii.txt", .data = "ascii\n"});
        zip.Finish();
        return dir.Write("cp437.zip", zip.Bytes());
    }

    TempDir dir;
};

TEST_F(RewriteAgreement, AddAndRemoveKeepEveryHeaderPairInAgreement)
{
    struct Case {
        const char* label;
        std::string archive;
        std::uint32_t removed; // entry number taken out by the remove
    };
    const Case cases[] = {
        {"Info-ZIP", InfoZipArchive(), 1},
        {"code page and UTF-8 names", CodePageArchive(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(HeaderDisagreements(c.archive), "") << "the fixture itself";
        ASSERT_EQ(PeerTestComplaints(c.archive), "") << "the fixture itself";
        const int entries = [&] {
            CZipArchive zip;
            zip.Open(c.archive, CZipArchive::zipOpenReadOnly);
            return zip.GetEntryCount();
        }();

        const std::string added = dir.File("new-\xc3\xa9t\xc3\xa9.txt");
        WriteTextFile(added, "summer\n");
        {
            CZipArchive zip;
            zip.Open(c.archive, CZipArchive::zipOpen);
            ASSERT_TRUE(zip.AddFile(added, false));
            zip.Close();
        }
        EXPECT_EQ(HeaderDisagreements(c.archive), "") << "after add";
        EXPECT_EQ(PeerTestComplaints(c.archive), "") << "after add";

        {
            CZipArchive zip;
            zip.Open(c.archive, CZipArchive::zipOpen);
            ASSERT_EQ(zip.GetEntryCount(), entries + 1);
            zip.DeleteEntries({c.removed});
            zip.Close();
        }
        EXPECT_EQ(HeaderDisagreements(c.archive), "") << "after remove";
        EXPECT_EQ(PeerTestComplaints(c.archive), "") << "after remove";

        // Keldor still shows the names converted, the old ones and the new one.
        CZipArchive zip;
        zip.Open(c.archive, CZipArchive::zipOpenReadOnly);
        EXPECT_FALSE(zip.IsHeaderDamaged());
        EXPECT_EQ(zip.GetEntryCount(), entries);
        std::vector<std::string> names;
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            CZipFileHeader h;
            ASSERT_TRUE(zip.GetEntryInfo(h, static_cast<std::uint32_t>(i)));
            names.push_back(h.GetName());
        }
        EXPECT_EQ(names.front(), "caf\xc3\xa9.txt");
        EXPECT_EQ(names.back(), "new-\xc3\xa9t\xc3\xa9.txt");
    }
}

} // namespace
