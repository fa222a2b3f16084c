/*
 * Checks how the stub reads the options at the end of its container and which destination it falls
 * back on. A table pairs trailer bytes and an offset choice with the expected result; Container
 * turns each row into a file image, which the test writes to a scratch folder and hands to
 * ReadTrailer. Further tests cover files too short or missing, and the rule that derives the
 * default destination from the stub's own path.
 */
#include "SfxFixtures.h"
#include "sfx/DefaultDestination.h"
#include "sfx/Trailer.h"

#include <gtest/gtest.h>

namespace {

using sfxtest::LengthPrefixed;
using sfxtest::TrailerBytes;
using sfxtest::U32;

// The path given as the stub's own. It differs from the file actually read, so a default taken
// from the wrong one shows up.
constexpr const char* kSelf = "/home/ann/Downloads/photos.run";
constexpr const char* kDefault = "/home/ann/Downloads/photos";
// Stands in for stub and archive, 56 bytes in all. Its first byte, 0x7f, matters for the case with
// offset 0.
const std::string kStub = "\x7f" "ELF stub bytes, then the archive: PK\x05\x06 end record bytes";

// Where the final offset field points; Right is the first byte of the trailer.
enum class Offset { Right, PastEnd, OnOffsetField, AboveSigned, Zero };

struct TrailerCase {
    const char* what;
    std::string trailer; // appended after the stub
    Offset offset;
    std::string destination;
    std::string openAfter;
};

// Builds stub, trailer and offset field. The 4 added to size counts the field itself, so size - 4
// is the field's own position. The trailer starts at 56, which makes the AboveSigned offset
// 0x80000038, negative if read as a signed 32-bit number.
std::string Container(const TrailerCase& c)
{
    const auto at = static_cast<std::uint32_t>(kStub.size());
    std::string bytes = kStub + c.trailer;
    const auto size = static_cast<std::uint32_t>(bytes.size() + 4);
    switch (c.offset) {
    case Offset::Right: return bytes + U32(at);
    case Offset::PastEnd: return bytes + U32(size + 100);
    case Offset::OnOffsetField: return bytes + U32(size - 4);
    case Offset::AboveSigned: return bytes + U32(0x80000000u + at);
    case Offset::Zero: return bytes + U32(0);
    }
    return bytes;
}

// Kind 0 takes the written path, while 1 and 7 give the default. L1 and L2 are the lengths of the
// path and of the name to open; one bad length discards the whole trailer, so with L2 = 300 even
// the valid "/x" is ignored. For offset 0 the kind is 0x7f and the length comes from "ELF ", far
// above 255 in either byte order. The path with the NUL needs its explicit length of 7, or the
// string would already end at "/x" here.
const TrailerCase kCases[] = {
    {"kind 1, <none>: default destination, nothing opened", TrailerBytes(1, "", "<none>"), Offset::Right,
     kDefault, ""},
    {"kind 7 counts as default too", TrailerBytes(7, "", "<none>"), Offset::Right, kDefault, ""},
    {"kind 0, L1 = 9: the path as written", TrailerBytes(0, "/x/Target", "<none>"), Offset::Right,
     "/x/Target", ""},
    {"kind 0 with a file to open", TrailerBytes(0, "/srv/out dir", "readme.txt"), Offset::Right,
     "/srv/out dir", "readme.txt"},
    {"kind 1 with a file to open", TrailerBytes(1, "", "docs/index.html"), Offset::Right, kDefault,
     "docs/index.html"},
    {"an empty name opens nothing", TrailerBytes(0, "/x", ""), Offset::Right, "/x", ""},
    {"L1 = 255 is still a trailer", TrailerBytes(0, std::string(255, 'd'), "a"), Offset::Right,
     std::string(255, 'd').c_str(), "a"},
    {"L1 = 256 makes the trailer absent", std::string(1, '\0') + LengthPrefixed(256, std::string(256, 'd'))
         + LengthPrefixed(1, "a"), Offset::Right, kDefault, ""},
    {"L2 = 300 makes the trailer absent",
     std::string(1, '\0') + LengthPrefixed(2, "/x") + LengthPrefixed(300, std::string(300, 'n')), Offset::Right,
     kDefault, ""},
    {"L1 = 0xFFFFFFFF makes the trailer absent", std::string(1, '\0') + U32(0xFFFFFFFFu), Offset::Right,
     kDefault, ""},
    {"offset past the end: default destination", TrailerBytes(0, "/x", "a"), Offset::PastEnd, kDefault, ""},
    {"offset on its own field: default destination", TrailerBytes(0, "/x", "a"), Offset::OnOffsetField,
     kDefault, ""},
    {"offset above the signed range: default destination", TrailerBytes(0, "/x", "a"), Offset::AboveSigned,
     kDefault, ""},
    {"offset 0 reads the stub's first byte as the kind", TrailerBytes(0, "/x", "a"), Offset::Zero, kDefault, ""},
    {"truncated: L1 says more than the file holds", std::string(1, '\0') + LengthPrefixed(40, "/short"),
     Offset::Right, kDefault, ""},
    {"truncated: L2 missing", std::string(1, '\0') + LengthPrefixed(2, "/x"), Offset::Right, kDefault, ""},
    {"an embedded NUL ends the path", TrailerBytes(0, std::string("/x\0junk", 7), "<none>"), Offset::Right,
     "/x", ""},
};

TEST(Trailer, EveryCaseOfTheTable)
{
    sfxtest::Scratch scratch;
    for (const TrailerCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string file = scratch / "container.run";
        sfxtest::WriteFile(file, Container(c));
        const spindrel::TrailerOptions options = spindrel::ReadTrailer(file, kSelf);
        EXPECT_EQ(options.destination, c.destination);
        EXPECT_EQ(options.openAfter, c.openAfter);
    }
}

// Two bytes cannot hold the four-byte offset, which counts as a missing trailer, not as a read
// failure.
TEST(Trailer, AFileShorterThanTheOffsetFieldGivesTheDefault)
{
    sfxtest::Scratch scratch;
    sfxtest::WriteFile(scratch / "tiny", "ab");
    const spindrel::TrailerOptions options = spindrel::ReadTrailer(scratch / "tiny", kSelf);
    EXPECT_EQ(options.destination, kDefault);
    EXPECT_EQ(options.openAfter, "");
}

// An empty destination tells a file that cannot be read from one that merely has no usable
// trailer.
TEST(Trailer, AnUnreadableFileLeavesTheDestinationEmpty)
{
    sfxtest::Scratch scratch;
    const spindrel::TrailerOptions options = spindrel::ReadTrailer(scratch / "missing", kSelf);
    EXPECT_EQ(options.destination, "");
    EXPECT_EQ(options.openAfter, "");
}

struct DestinationCase {
    const char* self;
    const char* expected;
};

// Without an extension to drop, the folder would have the same path as the stub itself, and the
// two cannot exist side by side; "-files" keeps them apart.
TEST(DefaultDestination, StripsTheExtensionOfTheFileNameOnly)
{
    const DestinationCase cases[] = {
        {"/home/ann/Downloads/photos.run", "/home/ann/Downloads/photos"},
        {"/home/ann/photos.tar.run", "/home/ann/photos.tar"},
        {"/home/ann/v1.2/photos", "/home/ann/v1.2/photos-files"},   // a "." in a folder stays
        {"/home/ann/v1.2/photos.run", "/home/ann/v1.2/photos"},
        {"/home/ann/.hidden", "/home/ann/.hidden-files"},           // all extension: no name left
        {"/home/ann/photos.", "/home/ann/photos"},
        {"photos", "photos-files"},
        {"photos.run", "photos"},
    };
    for (const DestinationCase& c : cases) {
        SCOPED_TRACE(c.self);
        EXPECT_EQ(spindrel::DefaultDestination(c.self), c.expected);
    }
}

} // namespace
