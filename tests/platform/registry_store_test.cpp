/*
 * Checks a registry kept as text files, one file per key, inside a store folder. The tests cover
 * how a key path turns into a file path, how values survive being written and read, and what
 * happens with damaged text, blocked files and hostile names. Most of them work in a scratch
 * folder and look both at the values read back and at the files themselves. The parser is also run
 * directly on text, so that input no writer would produce can be tried.
 */
#include "platform/RegistryStore.h"

#include "support/ScratchFolder.h"

#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using keldor::RegistryStore;
using keldor::RegistryValue;
using keldor::RegistryValues;
using keldor::test::ReadTextFile;
using keldor::test::ScratchFolder;
using keldor::test::WriteTextFile;

const std::vector<std::string> kSettingsKey = {"HKEY_CURRENT_USER", "Software", "Trevanne",
                                               "Keldor 3.0", "Settings"};

// A string value includes its terminating zero byte, so Text("") has one byte of data and differs
// from a value without data.
RegistryValue Text(const std::string& text)
{
    RegistryValue value{keldor::kRegString, {text.begin(), text.end()}};
    value.data.push_back(0);
    return value;
}

// Stores the number lowest byte first: 0xDEADBEEF becomes EF BE AD DE.
RegistryValue Number(std::uint32_t n)
{
    return RegistryValue{keldor::kRegDword,
                         {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)}};
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order in which a folder is listed is not defined, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Parent keys become folders and the last name becomes a file ending in .reg. A path that is
// empty, or has an empty name in it, gives no file name at all.
TEST(RegistryStoreTest, KeyFileMirrorsTheKeyPath)
{
    const RegistryStore store("/cfg/keldor-registry");
    EXPECT_EQ(store.KeyFile(kSettingsKey),
              "/cfg/keldor-registry/HKEY_CURRENT_USER/Software/Trevanne/Keldor 3.0/Settings.reg");
    EXPECT_EQ(store.KeyFile({"HKEY_CURRENT_USER"}), "/cfg/keldor-registry/HKEY_CURRENT_USER.reg");
    EXPECT_EQ(store.KeyFile({}), "");
    EXPECT_EQ(store.KeyFile({"HKEY_CURRENT_USER", ""}), "");
}

TEST(RegistryStoreTest, KeyNamesCannotEscapeOrCollide)
{
    struct Case { const char* name; const char* encoded; };
    // A dot is encoded at the start of a name and in a final ".reg", and stays as it is elsewhere.
    // In "../../etc" the inner dots are harmless because the slashes around them are encoded. The
    // percent sign is encoded too, or the name "%2E" would get the same file as ".".
    const Case cases[] = {
        {"..", "%2E."},
        {".", "%2E"},
        {".hidden", "%2Ehidden"},
        {"a/b", "a%2Fb"},
        {"../../etc", "%2E.%2F..%2Fetc"},
        {"100%", "100%25"},
        {"line\nbreak", "line%0Abreak"},
        {"X.reg", "X%2Ereg"}, // never equal to the file of key "X"
        {"plain name", "plain name"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegistryStore::EncodeComponent(c.name), c.encoded) << c.name;

    // Writing keys with hostile names leaves everything inside the store folder.
    ScratchFolder scratch;
    const RegistryStore store(scratch / "store");
    ASSERT_TRUE(store.CreateKey({"HKEY_CURRENT_USER", "..", "..", "escaped"}));
    ASSERT_TRUE(store.CreateKey({"HKEY_CURRENT_USER", "a/../../b"}));
    // The two parent steps would lead out of the store if they were used as they are; then a
    // second name would appear next to it.
    EXPECT_EQ(FilesIn(scratch.Path()), std::vector<std::string>{"store"});
    EXPECT_TRUE(store.WriteKey({"HKEY_CURRENT_USER", "X"}, {{"v", Number(1)}}));
    EXPECT_TRUE(store.WriteKey({"HKEY_CURRENT_USER", "X.reg"}, {{"v", Number(2)}}));
    // A child needs a folder named after its parent. Without the encoded dot, that folder would
    // have the same path as the file of key "X".
    EXPECT_TRUE(store.CreateKey({"HKEY_CURRENT_USER", "X.reg", "child"}));
    EXPECT_EQ(store.ReadKey({"HKEY_CURRENT_USER", "X"}).at("v"), Number(1));
    EXPECT_EQ(store.ReadKey({"HKEY_CURRENT_USER", "X.reg"}).at("v"), Number(2));
}

TEST(RegistryStoreTest, SplitKeyPath)
{
    EXPECT_EQ(RegistryStore::SplitKeyPath("HKEY_CURRENT_USER\\Software\\Keldor 3.0"),
              (std::vector<std::string>{"HKEY_CURRENT_USER", "Software", "Keldor 3.0"}));
    EXPECT_EQ(RegistryStore::SplitKeyPath("HKEY_USERS"), std::vector<std::string>{"HKEY_USERS"});
    // Empty names are refused wherever they occur: after a final backslash, between two of them,
    // or as the whole path.
    EXPECT_FALSE(RegistryStore::SplitKeyPath("HKEY_USERS\\"));
    EXPECT_FALSE(RegistryStore::SplitKeyPath("HKEY_USERS\\\\a"));
    EXPECT_FALSE(RegistryStore::SplitKeyPath(""));
}

TEST(RegistryStoreTest, ValuesRoundTripThroughTheFile)
{
    ScratchFolder scratch;
    const RegistryStore store(scratch / "store");
    RegistryValues values;
    values["tmpfolder"] = Text("/tmp/Trevanne Keldor");
    values["quotes \"and\" \\backslashes\\"] = Text("C:\\dir\\\"quoted\"\\");
    values["lines"] = Text("one\ntwo\r\nthree\tfour\x01\x7f end");
    values["utf8"] = Text("Gr\xC3\xBC\xC3\x9F" "e");
    // The empty name is the key's default value and is written as a bare @. A value really named
    // "@" must therefore stay distinct from it, which the next line checks.
    values[""] = Text("default value");
    values["@"] = Text("a value named @");
    values["empty"] = Text("");
    values["number"] = Number(0xDEADBEEF);
    values["zero"] = Number(0);
    values["binary"] = RegistryValue{keldor::kRegBinary, {0x00, 0xFF, 0x0A, 0x22}};
    values["emptybinary"] = RegistryValue{keldor::kRegBinary, {}};
    // These values have a type whose short form can't hold their bytes. Reading quoted text adds a
    // terminating zero, and the dword form always means four bytes, so the string without a
    // terminator and the two byte number must be written in another way to come back unchanged.
    values["unterminated string"] = RegistryValue{keldor::kRegString, {'a', 'b'}};
    values["embedded nul"] = RegistryValue{keldor::kRegString, {'a', 0, 'b', 0}};
    values["short dword"] = RegistryValue{keldor::kRegDword, {1, 2}};
    values["other type"] = RegistryValue{7, {'a', 0, 0}};
    // The file has one value per line, so a line break in a name has to be escaped just like one
    // in a text.
    values["line\nin name"] = Number(5);

    ASSERT_TRUE(store.WriteKey(kSettingsKey, values));
    EXPECT_EQ(store.ReadKey(kSettingsKey), values);

    const std::string text = ReadTextFile(store.KeyFile(kSettingsKey));
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the file begins with this text.
    EXPECT_EQ(text.rfind("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Trevanne\\Keldor 3.0\\Settings]\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\n\"tmpfolder\"=\"/tmp/Trevanne Keldor\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"number\"=dword:deadbeef\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"binary\"=hex:00,ff,0a,22\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n@=\"default value\"\n"), std::string::npos) << text;
}

TEST(RegistryStoreTest, DamagedLinesAreSkippedAndTheRestKept)
{
    // Good and damaged lines alternate, with both kinds of line ending, so a bad line must not
    // take its neighbours with it. The last line ends in the middle of a byte and has no line
    // break.
    const std::string text =
        "REGEDIT4\n\n[whatever]\r\n"
        "\"good\"=dword:00000007\r\n"
        "\"truncated number\"=dword:0000\n"
        "\"bad digits\"=dword:0000000g\n"
        "\"unclosed\"=\"abc\n"
        "\"bad escape\"=\"a\\qb\"\n"
        "\"nul escape\"=\"a\\x00b\"\n"
        "\"trailing\"=\"abc\" junk\n"
        "\"badhex\"=hex:0,12\n"
        "\"badtype\"=hex(zz):00\n"
        "garbage line without quotes\n"
        "\"no equals\"\n"
        "\"text\"=\"kept\"\n"
        "; a comment\n"
        "\"dup\"=dword:00000001\n"
        "\"dup\"=dword:00000002\n"
        "\"cut at the end\"=hex:01,0";
    const RegistryValues values = RegistryStore::ParseKey(text);
    // Three values survive. "dup" occurs twice and the later line wins, giving 2.
    EXPECT_EQ(values, (RegistryValues{{"good", Number(7)}, {"text", Text("kept")}, {"dup", Number(2)}}));
}

TEST(RegistryStoreTest, ArbitraryBytesNeverCrash)
{
    // Every prefix of a valid file, and bytes that are not text at all.
    const std::string valid = RegistryStore::FormatKey(
        kSettingsKey, {{"a", Text("x\"y\\z\n")}, {"b", Number(9)}, {"c", RegistryValue{3, {1, 2, 3}}}});
    // The results are ignored; the test passes when the parser returns from each call. Both ends
    // are included, so the empty text and the complete file are tried as well.
    for (std::size_t n = 0; n <= valid.size(); ++n)
        RegistryStore::ParseKey(valid.substr(0, n));
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 7919) % 256);
    RegistryStore::ParseKey(noise);
    RegistryStore::ParseKey(std::string(1000, '"'));
    // This text and the next two stop inside a construct: after the backslash of an escape, before
    // the digits of \x, and inside the brackets of a hex type.
    RegistryStore::ParseKey(std::string("\"a\"=\"\\"));
    RegistryStore::ParseKey(std::string("\"a\"=\"\\x"));
    RegistryStore::ParseKey(std::string("\"a\"=hex("));
}

TEST(RegistryStoreTest, UnreadableKeyReadsEmpty)
{
    ScratchFolder scratch;
    const RegistryStore store(scratch / "store");
    ASSERT_TRUE(store.CreateKey(kSettingsKey));
    const std::string file = store.KeyFile(kSettingsKey);

    // A folder where the file should be.
    std::filesystem::remove(file);
    // A folder can be opened or tested for existence much like a file, so the store has to check
    // for a regular file. The key then counts as missing, and writing to it fails instead of
    // removing the folder.
    std::filesystem::create_directory(file);
    EXPECT_TRUE(store.ReadKey(kSettingsKey).empty());
    EXPECT_FALSE(store.KeyExists(kSettingsKey));
    EXPECT_FALSE(store.WriteKey(kSettingsKey, {{"a", Number(1)}}));
    std::filesystem::remove(file);

    // A missing key.
    EXPECT_TRUE(store.ReadKey({"HKEY_CURRENT_USER", "nothing"}).empty());
}

TEST(RegistryStoreTest, CreateKeyMakesParentsAndKeepsExistingValues)
{
    ScratchFolder scratch;
    const RegistryStore store(scratch / "deep/store");
    // The root key exists before anything has been created, even though the store folder is not
    // there yet.
    EXPECT_TRUE(store.KeyExists({"HKEY_CURRENT_USER"}));
    EXPECT_FALSE(store.KeyExists(kSettingsKey));
    ASSERT_TRUE(store.CreateKey(kSettingsKey));
    // Starts at 2 because the root alone was checked above. Each longer path must exist as a key
    // of its own and not just as a folder on the way to the last one.
    for (std::size_t depth = 2; depth <= kSettingsKey.size(); ++depth)
        EXPECT_TRUE(store.KeyExists({kSettingsKey.begin(), kSettingsKey.begin() + static_cast<long>(depth)}))
            << depth;

    ASSERT_TRUE(store.WriteKey({"HKEY_CURRENT_USER", "Software"}, {{"kept", Number(3)}}));
    // Software is an existing parent here; creating a key below it must not replace its file with
    // an empty one.
    ASSERT_TRUE(store.CreateKey({"HKEY_CURRENT_USER", "Software", "Other"}));
    EXPECT_EQ(store.ReadKey({"HKEY_CURRENT_USER", "Software"}).at("kept"), Number(3));

    // The store is private to the user.
    struct stat st {};
    ASSERT_EQ(stat((scratch / "deep/store").c_str(), &st), 0);
    // No permission may be set for the group or for others.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(RegistryStoreTest, WriteReplacesTheWholeKeyAndLeavesNoTemporaryFile)
{
    ScratchFolder scratch;
    const RegistryStore store(scratch / "store");
    ASSERT_TRUE(store.WriteKey(kSettingsKey, {{"a", Number(1)}, {"b", Number(2)}}));
    const std::string file = store.KeyFile(kSettingsKey);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    ASSERT_TRUE(store.WriteKey(kSettingsKey, {{"c", Number(3)}}));
    // Neither "a" nor "b" is left: WriteKey stores exactly the values it is given and does not
    // merge them with the old ones.
    EXPECT_EQ(store.ReadKey(kSettingsKey), (RegistryValues{{"c", Number(3)}}));
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // Replaced by rename, not rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(FilesIn(file.substr(0, file.rfind('/'))), std::vector<std::string>{"Settings.reg"});
}

TEST(RegistryStoreTest, KeyOpenedThroughRegistryKey)
{
    ScratchFolder scratch;
    const RegistryStore store(scratch / "store");
    ASSERT_TRUE(store.CreateKey(kSettingsKey));
    const keldor::RegistryKey key(store, kSettingsKey);
    EXPECT_FALSE(key.Query("missing"));
    ASSERT_TRUE(key.Set("a", Number(1)));
    ASSERT_TRUE(key.Set("b", Text("two")));
    // Setting a value again replaces it, and "b", which was set in between, must still be there
    // afterwards.
    ASSERT_TRUE(key.Set("a", Number(10)));
    EXPECT_EQ(key.Query("a"), Number(10));
    EXPECT_EQ(key.Query("b"), Text("two"));
}

TEST(RegistryStoreTest, StoreFollowsXdgConfigHome)
{
    ScratchFolder scratch;
    {
        keldor::test::ScopedEnv env("XDG_CONFIG_HOME", scratch.Path());
        EXPECT_EQ(RegistryStore().Folder(), scratch / "keldor-registry");
    }
    {
        // The XDG rules demand an absolute path, so a relative one counts as unset and the folder
        // falls back to .config below HOME.
        keldor::test::ScopedEnv env("XDG_CONFIG_HOME", std::string("relative/ignored"));
        keldor::test::ScopedEnv home("HOME", scratch.Path());
        EXPECT_EQ(RegistryStore().Folder(), scratch / ".config/keldor-registry");
    }
}

} // namespace
