/*
 * Checks how settings survive a trip through a registry-like store kept as text files, and how key
 * paths are parsed and opened. The fixture points the configuration and temporary folders into a
 * scratch folder, the store helpers write raw values there through RegKey, and Loaded() reads them
 * back through a fresh Settings, so both sides meet in the key file. A value that is missing, of
 * another type, too long or cut short must give that field's default and leave the others alone.
 */
#include "app/RegKey.h"
#include "app/Settings.h"

#include "platform/RegistryStore.h"
#include "platform/SystemPaths.h"
#include "support/ScratchFolder.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using keldor::test::ReadTextFile;
using keldor::test::ScopedEnv;
using keldor::test::ScratchFolder;
using keldor::test::WriteTextFile;

constexpr const char* kKeyPath = "HKEY_CURRENT_USER\\Software\\Trevanne\\Keldor 3.0\\Settings";

// Every test gets its own configuration and temporary folders.
class SettingsTest : public ::testing::Test {
protected:
    // Must stay the first member: the two below compute their paths from it while being
    // constructed, and destruction in reverse order lets the folder outlive them.
    ScratchFolder m_scratch;
    ScopedEnv m_config{"XDG_CONFIG_HOME", m_scratch / "config"};
    ScopedEnv m_tmp{"TMPDIR", m_scratch / "tmp"};

    std::string KeyFile() const
    {
        return m_scratch / "config/keldor-registry/HKEY_CURRENT_USER/Software/Trevanne/Keldor 3.0/Settings.reg";
    }
    std::string DefaultTempFolder() const { return m_scratch / "tmp/Trevanne Keldor"; }

    // Goes through RegKey instead of Settings::Save so that a test can store numbers Save would
    // not write, such as 7 for a flag. A failing ASSERT leaves this helper but not the calling
    // test.
    void StoreNumber(const char* name, std::uint32_t n)
    {
        RegKey key;
        ASSERT_TRUE(key.Open(kKeyPath, true));
        ASSERT_TRUE(key.SetValue(name, REG_DWORD, &n, sizeof n));
    }
    void StoreString(const char* name, const std::string& text)
    {
        RegKey key;
        ASSERT_TRUE(key.Open(kKeyPath, true));
        ASSERT_TRUE(key.SetValue(name, REG_SZ, text.c_str(), static_cast<std::uint32_t>(text.size() + 1)));
    }
    // Uses EXPECT_TRUE because the ASSERT macros compile only in functions returning void. Load
    // has to succeed even when there is no key yet.
    static Settings Loaded()
    {
        Settings settings;
        EXPECT_TRUE(settings.Load());
        return settings;
    }
};

void ExpectDefaults(const Settings& s, const std::string& tempFolder)
{
    EXPECT_EQ(s.m_strTempFolder.ToStdString(), tempFolder);
    EXPECT_TRUE(s.m_bShowReport);
    EXPECT_FALSE(s.m_bSkipDamaged);
    EXPECT_EQ(s.m_nOpenWhenDone, 1);
    EXPECT_TRUE(s.m_bRateAsSaving);
    EXPECT_EQ(s.m_nView, 1);
    EXPECT_EQ(s.m_nSorting, 6);
}

TEST_F(SettingsTest, BuildKeyPathOnce)
{
    Settings s;
    s.BuildKeyPath();
    EXPECT_STREQ(s.m_strKeyPath.c_str(), kKeyPath);
    s.m_strKeyPath = "HKEY_USERS\\elsewhere";
    s.BuildKeyPath();
    EXPECT_STREQ(s.m_strKeyPath.c_str(), "HKEY_USERS\\elsewhere");
}

TEST_F(SettingsTest, FirstRunGivesDefaultsAndWritesNothing)
{
    const Settings s = Loaded();
    ExpectDefaults(s, DefaultTempFolder());
    EXPECT_FALSE(std::filesystem::exists(m_scratch / "config/keldor-registry"));
}

TEST_F(SettingsTest, DefaultTempFolderFallsBackToTheProgramFolder)
{
    // 301 characters are too long for the default folder to be built from TMPDIR, which forces the
    // fallback.
    ScopedEnv longTmp("TMPDIR", "/" + std::string(300, 'x'));
    Settings s;
    s.SetDefaults();
    const std::string module = keldor::ModulePath();
    EXPECT_EQ(s.m_strTempFolder.ToStdString(), module.substr(0, module.rfind('/') + 1) + "Tmp");
}

// Flags are stored as 1 for false and 2 for true, which leaves 0 free to mean unset:
// m_bShowReport, on by default, is written as 2 and m_bSkipDamaged, off by default, as 1. The
// placeholder is stored as its byte plus one, so its default 0 becomes 1.
TEST_F(SettingsTest, SaveWritesEveryValueWithItsEncoding)
{
    Settings s = Loaded();
    ASSERT_TRUE(s.Save());
    const std::string text = ReadTextFile(KeyFile());
    const std::string expected = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Trevanne\\Keldor 3.0\\Settings]\n"
                                 "\"deeprecovery\"=dword:00000001\n"
                                 "\"openwhendone\"=dword:00000001\n"
                                 "\"placeholder\"=dword:00000001\n"
                                 "\"showreport\"=dword:00000002\n"
                                 "\"skipdamaged\"=dword:00000001\n"
                                 "\"sorting\"=dword:00000006\n"
                                 "\"tmpfolder\"=\"" + DefaultTempFolder() + "\"\n"
                                 "\"view\"=dword:00000001\n"
                                 "\"winziprate\"=dword:00000002\n";
    EXPECT_EQ(text, expected);

    // Each field now differs from its default, so a value that gets lost on the way shows up. The
    // quotes and the backslash need escaping in the file, and '?' (63) travels as 64.
    s.m_strTempFolder = "/data/my \"temp\"\\folder";
    s.m_bShowReport = false;
    s.m_bSkipDamaged = true;
    s.m_nOpenWhenDone = 3;
    s.m_bRateAsSaving = false;
    s.m_nView = 0;
    s.m_nSorting = 2;
    s.m_bDeepRecovery = true;
    s.m_nPlaceholder = '?';
    ASSERT_TRUE(s.Save());
    const Settings back = Loaded();
    EXPECT_STREQ(back.m_strTempFolder.c_str(), "/data/my \"temp\"\\folder");
    EXPECT_FALSE(back.m_bShowReport);
    EXPECT_TRUE(back.m_bSkipDamaged);
    EXPECT_EQ(back.m_nOpenWhenDone, 3);
    EXPECT_FALSE(back.m_bRateAsSaving);
    EXPECT_EQ(back.m_nView, 0);
    EXPECT_EQ(back.m_nSorting, 2);
    EXPECT_TRUE(back.m_bDeepRecovery);
    EXPECT_EQ(back.m_nPlaceholder, '?');
}

TEST_F(SettingsTest, FlagEncodings)
{
    struct Case { std::optional<std::uint32_t> stored; bool showReport; bool skipDamaged; };
    // 0 or no value gives the default, 1 gives false and the larger numbers give true. The two
    // columns differ for 0 because showreport is on by default and skipdamaged is off.
    const Case cases[] = {
        {std::nullopt, true, false}, // missing: default
        {0, true, false},            // 0: default
        {1, false, false},
        {2, true, true},
        {7, true, true},
        {0xFFFFFFFF, true, true},
    };
    for (const Case& c : cases) {
        // Each case starts from a key without the tested values, or a number from the previous
        // case could still be read. Removing a file that does not exist is no error.
        std::filesystem::remove(KeyFile());
        StoreNumber("other", 0); // the key exists
        if (c.stored) {
            StoreNumber("showreport", *c.stored);
            StoreNumber("skipdamaged", *c.stored);
            StoreNumber("winziprate", *c.stored);
            StoreNumber("deeprecovery", *c.stored);
        }
        const Settings s = Loaded();
        const std::string label = c.stored ? std::to_string(*c.stored) : "missing";
        EXPECT_EQ(s.m_bShowReport, c.showReport) << label;
        EXPECT_EQ(s.m_bSkipDamaged, c.skipDamaged) << label;
        EXPECT_EQ(s.m_bRateAsSaving, c.showReport) << label;
        EXPECT_EQ(s.m_bDeepRecovery, c.skipDamaged) << label; // off by default, like skipdamaged
    }
}

TEST_F(SettingsTest, NumberEncodings)
{
    struct Case { const char* name; std::optional<std::uint32_t> stored; int expected; };
    // For openwhendone and sorting 0 stands for unset and gives 1 and 6, while view keeps 0 as a
    // real choice and falls back to 1 on 0xFFFFFFFF. 99 and 42 come back unchanged, so unknown
    // numbers are not replaced at load. For the placeholder, 1 to 256 map to 0 to 255.
    const Case cases[] = {
        {"openwhendone", std::nullopt, 1}, {"openwhendone", 0, 1}, {"openwhendone", 2, 2},
        {"openwhendone", 3, 3}, {"openwhendone", 99, 99},
        {"view", std::nullopt, 1}, {"view", 0, 0}, {"view", 3, 3}, {"view", 0xFFFFFFFF, 1},
        {"sorting", std::nullopt, 6}, {"sorting", 0, 6}, {"sorting", 1, 1}, {"sorting", 42, 42},
        // the byte + 1; out of range keeps the default
        {"placeholder", std::nullopt, 0}, {"placeholder", 0, 0}, {"placeholder", 1, 0},
        {"placeholder", 0x40, 0x3F}, {"placeholder", 256, 255}, {"placeholder", 257, 0},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(KeyFile());
        StoreNumber("other", 0);
        if (c.stored)
            StoreNumber(c.name, *c.stored);
        const Settings s = Loaded();
        // Maps the stored name to the field it fills. A name without a branch of its own is
        // compared with m_nSorting, so a new kind of row needs one here.
        const int actual = std::strcmp(c.name, "openwhendone") == 0 ? s.m_nOpenWhenDone
            : std::strcmp(c.name, "view") == 0                      ? s.m_nView
            : std::strcmp(c.name, "placeholder") == 0               ? s.m_nPlaceholder
                                                                    : s.m_nSorting;
        EXPECT_EQ(actual, c.expected) << c.name << " " << (c.stored ? std::to_string(*c.stored) : "missing");
    }
}

TEST_F(SettingsTest, TempFolderEncodings)
{
    struct Case { std::string stored; std::string expected; };
    // An empty text counts as not set. StoreString adds the terminator, so 1023 letters take 1024
    // bytes, and the load then uses the default folder instead of a shortened path.
    const Case cases[] = {
        {"", DefaultTempFolder()},
        {"/data/tmp", "/data/tmp"},
        {"/with\nnewline and \"quotes\"", "/with\nnewline and \"quotes\""},
        {std::string(1022, 'a'), std::string(1022, 'a')},  // 1023 bytes with the terminator
        {std::string(1023, 'a'), DefaultTempFolder()},     // too long to be read
    };
    for (const Case& c : cases) {
        StoreString("tmpfolder", c.stored);
        EXPECT_EQ(Loaded().m_strTempFolder.ToStdString(), c.expected) << c.stored.size();
    }
}

TEST_F(SettingsTest, WrongTypesGiveDefaultsAndKeepTheRest)
{
    // Chosen so that a lenient conversion would be noticed: "1" read as a number would turn
    // showreport off and "0" would set view to 0.
    StoreString("showreport", "1");
    StoreString("view", "0");
    StoreNumber("tmpfolder", 5);
    StoreNumber("sorting", 3);
    {
        RegKey key;
        ASSERT_TRUE(key.Open(kKeyPath, false));
        const std::uint8_t bytes[2] = {1, 0};
        ASSERT_TRUE(key.SetValue("skipdamaged", REG_BINARY, bytes, sizeof bytes));
        // Two bytes stored as REG_DWORD. A 1 would mean false, so m_bRateAsSaving staying true
        // shows that the wrong size is ignored.
        const std::uint16_t shortNumber = 1;
        ASSERT_TRUE(key.SetValue("winziprate", REG_DWORD, &shortNumber, sizeof shortNumber));
    }
    const Settings s = Loaded();
    EXPECT_EQ(s.m_strTempFolder.ToStdString(), DefaultTempFolder());
    EXPECT_TRUE(s.m_bShowReport);
    EXPECT_FALSE(s.m_bSkipDamaged);
    EXPECT_TRUE(s.m_bRateAsSaving);
    EXPECT_EQ(s.m_nView, 1);
    EXPECT_EQ(s.m_nSorting, 3);
}

TEST_F(SettingsTest, CorruptAndTruncatedFilesLoseOnlyWhatCannotBeRead)
{
    std::filesystem::create_directories(m_scratch / "config/keldor-registry/HKEY_CURRENT_USER/Software/Trevanne/Keldor 3.0");
    // The line of stray bytes must not stop the reading: showreport after it still counts. The
    // last line breaks off after seven of its eight digits, so sorting is dropped and takes its
    // default 6.
    WriteTextFile(KeyFile(),
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Trevanne\\Keldor 3.0\\Settings]\n"
                  "\"openwhendone\"=dword:00000003\n"
                  "\x01\x02\xff garbage \"\n"
                  "\"showreport\"=dword:00000001\n"
                  "\"sorting\"=dword:0000000");
    Settings s = Loaded();
    EXPECT_EQ(s.m_nOpenWhenDone, 3);
    EXPECT_FALSE(s.m_bShowReport);
    EXPECT_EQ(s.m_nSorting, 6);
    EXPECT_EQ(s.m_strTempFolder.ToStdString(), DefaultTempFolder());

    // Saving afterwards writes a complete, well-formed key again.
    ASSERT_TRUE(s.Save());
    const Settings again = Loaded();
    EXPECT_EQ(again.m_nOpenWhenDone, 3);
    EXPECT_FALSE(again.m_bShowReport);
    EXPECT_EQ(again.m_nSorting, 6);

    // Binary noise: every field defaults, nothing crashes.
    std::string noise;
    // 31 and 256 share no factor, so the bytes run through all 256 values eight times, zero bytes,
    // quotes and line ends included.
    for (int i = 0; i < 2048; ++i)
        noise += static_cast<char>((i * 31 + 7) % 256);
    WriteTextFile(KeyFile(), noise);
    ExpectDefaults(Loaded(), DefaultTempFolder());
}

TEST_F(SettingsTest, SaveFailsWhenTheKeyCannotBeCreated)
{
    // A plain file where the configuration folder should be: nothing can be created below it.
    WriteTextFile(m_scratch / "blocked", "x");
    ScopedEnv blocked("XDG_CONFIG_HOME", m_scratch / "blocked");
    // Load treats the unreachable store like a first run and succeeds. The failure shows up in
    // Save, which must leave the blocking file alone.
    Settings s = Loaded();
    EXPECT_FALSE(s.Save());
    EXPECT_EQ(ReadTextFile(m_scratch / "blocked"), "x");
}

TEST_F(SettingsTest, GlobalSettingsLoadLikeAnyOther)
{
    // Emptying the path makes Load build it again. The expected folder lies below this test's own
    // TMPDIR, so the defaults must be worked out during the call.
    theSettings.m_strKeyPath = "";
    EXPECT_TRUE(theSettings.Load());
    ExpectDefaults(theSettings, DefaultTempFolder());
}

// The root name runs up to the first backslash, and the rest, further backslashes included, is the
// subkey. A bare root gives an empty one.
TEST(RegKeyTest, ParsePathKnowsTheSevenRoots)
{
    struct Case { const char* path; bool ok; RegKey::Root root; const char* subKey; };
    const Case cases[] = {
        {"HKEY_CLASSES_ROOT\\a", true, RegKey::Root::ClassesRoot, "a"},
        {"HKEY_CURRENT_CONFIG\\a\\b", true, RegKey::Root::CurrentConfig, "a\\b"},
        {"HKEY_CURRENT_USER\\Software\\Trevanne", true, RegKey::Root::CurrentUser, "Software\\Trevanne"},
        {"HKEY_LOCAL_MACHINE", true, RegKey::Root::LocalMachine, ""},
        {"HKEY_USERS\\", true, RegKey::Root::Users, ""},
        {"HKEY_PERFORMANCE_DATA\\x", true, RegKey::Root::PerformanceData, "x"},
        {"HKEY_DYN_DATA\\x", true, RegKey::Root::DynData, "x"},
    };
    for (const Case& c : cases) {
        RegKey key;
        EXPECT_EQ(key.ParsePath(c.path), c.ok) << c.path;
        EXPECT_EQ(key.GetRoot(), c.root) << c.path;
        EXPECT_STREQ(key.GetSubKey(), c.subKey) << c.path;
    }

    // Unknown roots (case matters) leave the root as it was.
    RegKey key;
    ASSERT_TRUE(key.ParsePath("HKEY_USERS\\a"));
    for (const char* path : {"hkey_current_user\\Software", "HKCU\\Software", "", "\\Software",
                             "HKEY_CURRENT_USER_X\\a"}) {
        EXPECT_FALSE(key.ParsePath(path)) << path;
        EXPECT_EQ(key.GetRoot(), RegKey::Root::Users) << path;
    }
}

TEST(RegKeyTest, PathAndRootLengthLimits)
{
    ScratchFolder scratch;
    ScopedEnv config("XDG_CONFIG_HOME", scratch / "config");
    const std::string prefix = "HKEY_CURRENT_USER\\";
    // The limit covers the whole path. The prefix has 18 characters, so 2033 letters reach the
    // allowed 2051 and one more is refused.
    const std::string fits = prefix + std::string(2051 - prefix.size(), 'k');
    const std::string tooLong = prefix + std::string(2052 - prefix.size(), 'k');
    RegKey key;
    EXPECT_TRUE(key.ParsePath(fits.c_str()));
    EXPECT_FALSE(key.ParsePath(tooLong.c_str()));
    EXPECT_FALSE(key.Open(tooLong.c_str(), true));
    EXPECT_FALSE(key.ParsePath((std::string(1025, 'H') + "\\a").c_str()));
    EXPECT_FALSE(key.Open("HKEY_NOWHERE\\Software", true));
    EXPECT_FALSE(key.Open("HKEY_CURRENT_USER\\a\\\\b", true)); // empty key name
}

TEST(RegKeyTest, OpenQueryAndSet)
{
    ScratchFolder scratch;
    ScopedEnv config("XDG_CONFIG_HOME", scratch / "config");
    RegKey key;
    EXPECT_FALSE(key.Close());
    EXPECT_FALSE(key.Open("HKEY_CURRENT_USER\\Software\\Test", false)); // missing
    ASSERT_TRUE(key.Open("HKEY_CURRENT_USER\\Software\\Test", true));
    EXPECT_TRUE(key.IsOpen());

    const char text[] = "value";
    ASSERT_TRUE(key.SetValue("s", REG_SZ, text, sizeof text));
    const std::uint32_t number = 0x01020304;
    ASSERT_TRUE(key.SetValue("n", REG_DWORD, &number, sizeof number));

    char buffer[16] = {};
    std::uint32_t type = REG_SZ;
    // size goes in as the capacity of the buffer and comes out as the byte count of the value with
    // its terminator, 6 for "value". type goes in as the type the caller expects.
    std::uint32_t size = sizeof buffer;
    ASSERT_TRUE(key.QueryValue("s", &type, buffer, &size));
    EXPECT_EQ(size, sizeof text);
    EXPECT_STREQ(buffer, "value");

    // Another type, a missing value, a buffer too small.
    type = REG_DWORD;
    size = sizeof buffer;
    EXPECT_FALSE(key.QueryValue("s", &type, buffer, &size));
    type = REG_SZ;
    EXPECT_FALSE(key.QueryValue("missing", &type, buffer, &size));
    // Too small a buffer fails, but size still comes back as the 6 bytes needed. With a null
    // buffer and size 0 the query succeeds, so a caller can ask for the length first.
    size = 3;
    EXPECT_FALSE(key.QueryValue("s", &type, buffer, &size));
    EXPECT_EQ(size, sizeof text);
    size = 0;
    EXPECT_TRUE(key.QueryValue("s", &type, nullptr, &size));
    EXPECT_EQ(size, sizeof text);

    std::uint32_t read = 0;
    type = REG_DWORD;
    size = sizeof read;
    ASSERT_TRUE(key.QueryValue("n", &type, &read, &size));
    EXPECT_EQ(read, number);

    EXPECT_TRUE(key.Close());
    EXPECT_FALSE(key.SetValue("s", REG_SZ, text, sizeof text));
    // A closed RegKey can be opened again, and the calls after this one move it to other keys
    // without a Close in between.
    EXPECT_TRUE(key.Open("HKEY_CURRENT_USER\\Software\\Test", false));
    EXPECT_TRUE(key.Open("HKEY_CURRENT_USER\\Software", false)); // the parent was created too
    EXPECT_TRUE(key.Open("HKEY_CURRENT_USER", false));
}

} // namespace
