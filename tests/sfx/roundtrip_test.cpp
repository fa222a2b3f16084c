// What Keldor's export writes, Spindrel reads: the container writer and the stub's readers
// side by side.

#include "SfxFixtures.h"
#include "operations/SfxContainer.h"
#include "sfx/Trailer.h"
#include "sfx/UnzipItems.h"

#include <gtest/gtest.h>

namespace {

// One set of export options and what the stub must read back from the result; what names the case
// in a failure message.
struct RoundTripCase {
    const char* what;
    keldor::SfxOptions options;
    std::string destination;
    std::string openAfter;
};

TEST(RoundTrip, TheStubReadsTheTrailerKeldorWrites)
{
    sfxtest::Scratch scratch;
    sfxtest::BuildZip(scratch / "a.zip", {{"readme.txt", "read me"}});
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7f
    // escape.
    const std::string stub = std::string("\x7f" "ELF") + std::string(4096, 's');
    const RoundTripCase cases[] = {
        {"default destination, nothing to open", {false, "", ""}, scratch / "photos", ""},
        {"default destination, a file to open", {false, "", "readme.txt"}, scratch / "photos", "readme.txt"},
        {"custom destination", {true, "/srv/Holiday photos", "<none>"}, "/srv/Holiday photos", ""},
        {"longest texts", {true, std::string(255, 'd'), std::string(255, 'n')}, std::string(255, 'd'),
         std::string(255, 'n')},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(keldor::WriteSelfExtractor(stub, scratch / "a.zip", scratch / "photos.run", c.options, nullptr,
                                               &error))
            << error;
        // The same path serves as the file to read and as the stub's own path, from which the
        // default destination is derived.
        const spindrel::TrailerOptions read = spindrel::ReadTrailer(scratch / "photos.run", scratch / "photos.run");
        EXPECT_EQ(read.destination, c.destination);
        EXPECT_EQ(read.openAfter, c.openAfter);
    }
}

TEST(RoundTrip, TheStubUnzipsTheArchiveKeldorAppends)
{
    sfxtest::Scratch scratch;
    std::string big(100000, '\0');
    // The product alone repeats every 256 bytes; the shifted term moves each such block on by 2,
    // so byte 0 is 0 and byte 256 is 2.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + (i >> 7));
    // The order here fixes the indexes used below: 0 is the folder, 1 is docs/a.txt and 2 is
    // big.bin.
    sfxtest::BuildZip(scratch / "a.zip", {{"docs/", "", false, true}, {"docs/a.txt", "alpha"}, {"big.bin", big}});
    const std::string stub = std::string("\x7f" "ELF") + std::string(70000, 's');
    std::string error;
    ASSERT_TRUE(keldor::WriteSelfExtractor(stub, scratch / "a.zip", scratch / "x.run", {true, "/o", "docs/a.txt"},
                                           nullptr, &error));

    spindrel::UnzipArchive archive;
    // The reader gets the whole container, so it has to find the archive behind 70004 bytes of
    // stub and in front of the trailer.
    ASSERT_TRUE(archive.Open(scratch / "x.run"));
    ASSERT_EQ(archive.Count(), 3u);
    spindrel::UnzipItem item;
    ASSERT_TRUE(archive.GetItem(0, item));
    EXPECT_EQ(item.name, "docs/");
    EXPECT_NE(item.attributes & spindrel::kFolderAttribute, 0u);
    ASSERT_TRUE(archive.GetItem(2, item));
    EXPECT_EQ(item.name, "big.bin");
    EXPECT_EQ(item.size, big.size());

    // Chunks are full until the last one, which carries the rest and ends the entry.
    std::string out;
    unsigned char buffer[spindrel::kChunkSize];
    for (;;) {
        const spindrel::ChunkResult chunk = archive.UnzipChunk(2, buffer);
        // Appending comes before the test for End, since the last chunk can carry data too and
        // would be lost otherwise.
        out.append(reinterpret_cast<const char*>(buffer), chunk.bytes);
        ASSERT_NE(chunk.outcome, spindrel::ChunkOutcome::Failed);
        if (chunk.outcome == spindrel::ChunkOutcome::End)
            break;
        EXPECT_EQ(chunk.bytes, spindrel::kChunkSize);
    }
    EXPECT_EQ(out, big);

    // And Keldor cuts the same archive out again, byte for byte.
    ASSERT_TRUE(keldor::ExportAppendedArchive(scratch / "x.run", scratch / "back.zip", nullptr, &error)) << error;
    EXPECT_EQ(sfxtest::ReadFile(scratch / "back.zip"), sfxtest::ReadFile(scratch / "a.zip"));
}

} // namespace
