#include "SfxFixtures.h"
#include "sfx/Extraction.h"
#include "sfx/SpindrelText.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sfxtest::ReadFile;
using sfxtest::Scratch;
using sfxtest::ZipItem;

// A front end that answers from a script and records what it was asked to show.
class FakeUi : public spindrel::ExtractionUi {
public:
    explicit FakeUi(std::string destination) : m_destination(std::move(destination)) {}

    void BeginExtraction() override { Note("begin"); }
    void SetProgress(int percent) override
    {
        Note("progress " + std::to_string(percent));
        std::lock_guard lock(m_mutex);
        lastProgress = percent;
        if (cancelOnProgress != nullptr)
            cancelOnProgress->SetCancel(true);
    }
    void HideProgress() override { Note("hide"); }
    std::string Destination() override { return m_destination; }
    int ConfirmOverwrite(const std::string& target) override
    {
        std::lock_guard lock(m_mutex);
        questions.push_back(target);
        if (answers.empty())
            return spindrel::kOverwriteCancel;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowBox(const spindrel::MessageBox& box) override
    {
        std::lock_guard lock(m_mutex);
        boxes.push_back(box);
    }
    void OpenFile(const std::string& path) override
    {
        std::lock_guard lock(m_mutex);
        opened.push_back(path);
    }
    void EndProgram() override { Note("end"); }

    bool Saw(const std::string& event) const
    {
        for (const std::string& e : events) {
            if (e == event)
                return true;
        }
        return false;
    }
    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes)
            texts.push_back(box.text);
        return texts;
    }

    std::deque<int> answers;
    std::vector<std::string> questions;
    std::vector<spindrel::MessageBox> boxes;
    std::vector<std::string> opened;
    std::vector<std::string> events;
    int lastProgress = 0;
    Thread* cancelOnProgress = nullptr;

private:
    void Note(const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        events.push_back(event);
    }
    std::mutex m_mutex;
    std::string m_destination;
};

const std::string kStub = std::string("\x7f" "ELF") + std::string(5000, 'S');

// stub + archive + trailer, like an exported self-extractor; returns its path.
std::string MakeSelfExtractor(const Scratch& scratch, const std::vector<ZipItem>& items,
                              std::string* archiveBytes = nullptr)
{
    const std::string zip = sfxtest::BuildZip(scratch / "plain.zip", items);
    if (archiveBytes != nullptr)
        *archiveBytes = zip;
    const std::string trailer = sfxtest::TrailerBytes(1, "", "<none>");
    const std::string path = scratch / "x.run";
    sfxtest::WriteFile(path,
                       kStub + zip + trailer + sfxtest::U32(static_cast<std::uint32_t>(kStub.size() + zip.size())),
                       0755);
    return path;
}

spindrel::ExtractionEnd RunExtraction(spindrel::ExtractionThread& thread, FakeUi& ui, const std::string& archive,
                                      bool silent = false, const std::string& openAfter = "")
{
    auto job = std::make_unique<spindrel::ExtractionJob>();
    job->archivePath = archive;
    job->silent = silent;
    job->openAfter = openAfter;
    job->ui = &ui;
    EXPECT_TRUE(thread.Start(std::move(job)));
    thread.Wait();
    return thread.LastEnd();
}

std::string Big(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    std::uint32_t x = seed;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

TEST(Extraction, WritesEveryFileBehindTheStubAndMakesEmptyFolders)
{
    Scratch scratch;
    const std::string big = Big(100000, 7);
    const std::string archive = MakeSelfExtractor(
        scratch, {{"docs/", "", false, true}, {"docs/a.txt", "alpha\n"}, {"empty/", "", false, true},
                  {"deep/er/b.bin", big, false}, {"c.txt", "see", true}});
    const std::string dest = scratch / "out";
    FakeUi ui(dest);
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, false, "docs/a.txt"), spindrel::ExtractionEnd::Finished);

    EXPECT_EQ(ReadFile(dest + "/docs/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(dest + "/deep/er/b.bin"), big);
    EXPECT_EQ(ReadFile(dest + "/c.txt"), "see");
    EXPECT_TRUE(sfxtest::Exists(dest + "/empty")) << "an empty folder entry is made too";
    EXPECT_EQ(ui.BoxTexts(), std::vector<std::string> {"The file(s) have been extracted"});
    EXPECT_EQ(ui.lastProgress, 100);
    EXPECT_EQ(ui.opened, std::vector<std::string> {dest + "/docs/a.txt"});
    EXPECT_TRUE(ui.Saw("begin"));
    EXPECT_TRUE(ui.Saw("hide"));
    EXPECT_EQ(ui.events.back(), "end");
}

TEST(Extraction, SilentRunShowsNoClosingBoxAndEmptyEntriesLeaveProgressAtZero)
{
    Scratch scratch;
    const std::string archive = MakeSelfExtractor(scratch, {{"a.txt", ""}, {"b/c.txt", "", false}});
    FakeUi ui(scratch / "out");
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(ui.Saw("progress 100"));
    EXPECT_EQ(ui.lastProgress, 0);
    EXPECT_EQ(ReadFile(scratch / "out/b/c.txt"), "");
    EXPECT_TRUE(ui.opened.empty());
}

TEST(Extraction, NamesThatClimbOrAreAbsoluteLandInsideTheDestination)
{
    Scratch scratch;
    const std::string archive = MakeSelfExtractor(
        scratch, {{"../../x.txt", "x"}, {"..\\..\\y.txt", "y"}, {"/abs/z.txt", "z"}, {"C:\\w\\v.txt", "v"},
                  {"a/../b.txt", "b"}});
    const std::string dest = scratch / "in/out";
    FakeUi ui(dest);
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
    EXPECT_EQ(ReadFile(dest + "/x.txt"), "x");
    EXPECT_EQ(ReadFile(dest + "/y.txt"), "y");
    EXPECT_EQ(ReadFile(dest + "/abs/z.txt"), "z");
    EXPECT_EQ(ReadFile(dest + "/w/v.txt"), "v");
    EXPECT_EQ(ReadFile(dest + "/b.txt"), "b");
    EXPECT_FALSE(sfxtest::Exists(scratch / "x.txt"));
    EXPECT_FALSE(sfxtest::Exists(scratch / "in/x.txt"));
    EXPECT_FALSE(sfxtest::Exists("/abs/z.txt"));
}

TEST(Extraction, YesToAllAsksOnceAndOverwritesTheRest)
{
    Scratch scratch;
    const std::string archive = MakeSelfExtractor(scratch, {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}});
    const std::string dest = scratch / "out";
    mkdir(dest.c_str(), 0755);
    for (const char* name : {"a", "b", "c"})
        sfxtest::WriteFile(dest + "/" + name, "old");
    FakeUi ui(dest);
    ui.answers = {spindrel::kOverwriteYesToAll};
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive), spindrel::ExtractionEnd::Finished);
    EXPECT_EQ(ui.questions, std::vector<std::string> {dest + "/a"});
    EXPECT_EQ(ReadFile(dest + "/a"), "new a");
    EXPECT_EQ(ReadFile(dest + "/c"), "new c");
}

TEST(Extraction, NoSkipsOnlyThatFile)
{
    Scratch scratch;
    const std::string archive = MakeSelfExtractor(scratch, {{"a", "new a"}, {"b", "new b"}});
    const std::string dest = scratch / "out";
    mkdir(dest.c_str(), 0755);
    sfxtest::WriteFile(dest + "/a", "old a");
    sfxtest::WriteFile(dest + "/b", "old b");
    FakeUi ui(dest);
    ui.answers = {spindrel::kOverwriteNo, spindrel::kOverwriteYes};
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive), spindrel::ExtractionEnd::Finished);
    EXPECT_EQ(ui.questions.size(), 2u);
    EXPECT_EQ(ReadFile(dest + "/a"), "old a");
    EXPECT_EQ(ReadFile(dest + "/b"), "new b");
}

TEST(Extraction, CancelInTheQuestionEndsAtOnceWithoutClosingBoxOrOpening)
{
    Scratch scratch;
    const std::string archive = MakeSelfExtractor(scratch, {{"a", "new a"}, {"b", "new b"}});
    const std::string dest = scratch / "out";
    mkdir(dest.c_str(), 0755);
    sfxtest::WriteFile(dest + "/a", "old a");
    FakeUi ui(dest);
    ui.answers = {spindrel::kOverwriteCancel};
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, false, "b"), spindrel::ExtractionEnd::Aborted);
    EXPECT_EQ(ReadFile(dest + "/a"), "old a");
    EXPECT_FALSE(sfxtest::Exists(dest + "/b"));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(ui.opened.empty());
    EXPECT_EQ(ui.events.back(), "end");
}

TEST(Extraction, ACorruptEntryKeepsItsBytesAndTheRestIsExtracted)
{
    Scratch scratch;
    const std::string good = Big(40000, 3);
    std::string zip;
    MakeSelfExtractor(scratch, {{"first.txt", "first"}, {"bad.bin", good, false}, {"last.txt", "last"}}, &zip);
    // Flip one byte in the middle of the stored entry: its CRC no longer matches.
    const std::size_t at = zip.find(good.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    zip[at + 20000] = static_cast<char>(zip[at + 20000] ^ 0x5A);
    const std::string trailer = sfxtest::TrailerBytes(1, "", "<none>");
    const std::string archive = scratch / "damaged.run";
    sfxtest::WriteFile(archive, kStub + zip + trailer + sfxtest::U32(static_cast<std::uint32_t>(kStub.size() + zip.size())));

    const std::string dest = scratch / "out";
    FakeUi ui(dest);
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive), spindrel::ExtractionEnd::Finished);
    const std::string kept = ReadFile(dest + "/bad.bin");
    EXPECT_EQ(kept.size(), good.size()) << "every byte read reaches the file";
    EXPECT_EQ(kept.substr(0, 20000), good.substr(0, 20000));
    EXPECT_EQ(ReadFile(dest + "/last.txt"), "last");
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string> {"The file \"bad.bin\" is corrupt",
                                                       "The file(s) have been extracted"}));
    EXPECT_EQ(ui.boxes[0].caption, "Keldor SFX Zip File");
}

// What the stub cannot read (encrypted, or another method than stored or deflated) is not
// damage: the box says why, as Keldor does, and no file is made for it.
TEST(Extraction, AnEncryptedOrUndecodableEntryIsNamedWithItsReasonNotCorrupt)
{
    Scratch scratch;
    ZipItem secret {"secret.txt", "classified", true};
    secret.password = "pw";
    std::string zip;
    MakeSelfExtractor(scratch, {secret, {"lzma.bin", "pretend LZMA data", false}, {"open.txt", "open"}}, &zip);
    // lzma.bin says method 14 in its local header (offset 8) and its directory record (10).
    for (const std::string& sig : {std::string("PK\x03\x04", 4), std::string("PK\x01\x02", 4)}) {
        const std::size_t field = sig[2] == '\x03' ? 8 : 10;
        const std::size_t nameAt = sig[2] == '\x03' ? 30 : 46;
        for (std::size_t at = zip.find(sig); at != std::string::npos; at = zip.find(sig, at + 1))
            if (zip.compare(at + nameAt, 8, "lzma.bin") == 0)
                zip[at + field] = 14;
    }
    const std::string trailer = sfxtest::TrailerBytes(1, "", "<none>");
    const std::string archive = scratch / "methods.run";
    sfxtest::WriteFile(archive, kStub + zip + trailer + sfxtest::U32(static_cast<std::uint32_t>(kStub.size() + zip.size())));

    FakeUi ui(scratch / "out");
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
    EXPECT_EQ(ui.BoxTexts(),
              (std::vector<std::string>{
                  "The file \"secret.txt\" is not extracted: it is encrypted, and this self-extractor takes no password",
                  "The file \"lzma.bin\" is not extracted: compression method 14 (LZMA) is not supported"}));
    struct stat st {};
    EXPECT_NE(::stat((scratch / "out/secret.txt").c_str(), &st), 0);
    EXPECT_NE(::stat((scratch / "out/lzma.bin").c_str(), &st), 0);
    EXPECT_EQ(ReadFile(scratch / "out/open.txt"), "open");
}

TEST(Extraction, AFileWithoutArchiveShowsTheCrcBoxAndStays)
{
    Scratch scratch;
    const std::string path = scratch / "stub-only.run";
    sfxtest::WriteFile(path, kStub + sfxtest::TrailerBytes(1, "", "<none>") + sfxtest::U32(5004));
    FakeUi ui(scratch / "out");
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, path, true, "a.txt"), spindrel::ExtractionEnd::NoArchive);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "CRC32 Error");
    EXPECT_EQ(ui.boxes[0].icon, spindrel::BoxIcon::Warning);
    EXPECT_EQ(ui.events, (std::vector<std::string> {"begin", "hide"})) << "the dialog stays, disabled";
    EXPECT_TRUE(ui.opened.empty());
}

TEST(Extraction, CancelDuringAFileRemovesItAndEndsTheThreadOnly)
{
    Scratch scratch;
    const std::string archive =
        MakeSelfExtractor(scratch, {{"big.bin", Big(2000000, 5), false}, {"after.txt", "after"}});
    const std::string dest = scratch / "out";
    FakeUi ui(dest);
    spindrel::ExtractionThread thread;
    ui.cancelOnProgress = &thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive), spindrel::ExtractionEnd::Cancelled);
    EXPECT_FALSE(sfxtest::Exists(dest + "/big.bin")) << "the partly written file is removed";
    EXPECT_FALSE(sfxtest::Exists(dest + "/after.txt"));
    EXPECT_FALSE(thread.IsCancelled()) << "the flag is cleared";
    EXPECT_EQ(ui.events.back(), "hide");
    EXPECT_TRUE(ui.boxes.empty());
}

TEST(Extraction, ASymbolicLinkBelowTheDestinationIsNeverFollowed)
{
    Scratch scratch;
    const std::string outside = scratch / "outside";
    const std::string dest = scratch / "out";
    mkdir(outside.c_str(), 0755);
    mkdir(dest.c_str(), 0755);
    sfxtest::WriteFile(outside + "/secret", "keep me");
    ASSERT_EQ(symlink(outside.c_str(), (dest + "/sub").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (dest + "/leaf").c_str()), 0);
    const std::string archive = MakeSelfExtractor(
        scratch, {{"sub/x.txt", "planted"}, {"sub/deeper/y.txt", "planted"}, {"leaf", "planted"}, {"fine.txt", "ok"}});
    FakeUi ui(dest);
    ui.answers = {spindrel::kOverwriteYesToAll};
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
    EXPECT_FALSE(sfxtest::Exists(outside + "/x.txt"));
    EXPECT_FALSE(sfxtest::Exists(outside + "/deeper"));
    EXPECT_EQ(ReadFile(outside + "/secret"), "keep me");
    EXPECT_EQ(ReadFile(dest + "/fine.txt"), "ok");
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string> {"The file \"sub/x.txt\" is corrupt",
                                                       "The file \"sub/deeper/y.txt\" is corrupt",
                                                       "The file \"leaf\" is corrupt"}));
}

TEST(Extraction, ADestinationThatIsItselfALinkIsTheUsersChoice)
{
    Scratch scratch;
    const std::string real = scratch / "real";
    mkdir(real.c_str(), 0755);
    ASSERT_EQ(symlink(real.c_str(), (scratch / "chosen").c_str()), 0);
    const std::string archive = MakeSelfExtractor(scratch, {{"d/a.txt", "a"}});
    FakeUi ui(scratch / "chosen");
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
    EXPECT_EQ(ReadFile(real + "/d/a.txt"), "a");
}

TEST(Extraction, AnEmptyDestinationMeansTheCurrentFolderNotTheRoot)
{
    Scratch scratch;
    const std::string archive = MakeSelfExtractor(scratch, {{"here-not-root.txt", "here"}});
    const std::string work = scratch / "work";
    mkdir(work.c_str(), 0755);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    FakeUi ui("");
    spindrel::ExtractionThread thread;
    const spindrel::ExtractionEnd end = RunExtraction(thread, ui, archive, true);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(end, spindrel::ExtractionEnd::Finished);
    EXPECT_EQ(ReadFile(work + "/here-not-root.txt"), "here");
    EXPECT_FALSE(sfxtest::Exists("/here-not-root.txt"));
}

TEST(Extraction, DosNamesAreDecodedFromCodePage437)
{
    Scratch scratch;
    // 0x81 is "ü" in code page 437 and not valid UTF-8; a UTF-8 name stays as it is.
    const std::string archive = MakeSelfExtractor(scratch, {{"\x81" "ber.txt", "dos"}, {"caf\xc3\xa9.txt", "utf8"}});
    FakeUi ui(scratch / "out");
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
    EXPECT_EQ(ReadFile(scratch / "out/\xc3\xbc" "ber.txt"), "dos");
    EXPECT_EQ(ReadFile(scratch / "out/caf\xc3\xa9.txt"), "utf8");
}

TEST(Extraction, LinksStayInsideAndTimesComeFromTheUtcFields)
{
    // 2025-01-15 12:01:01 UTC, an odd second, as an extended timestamp.
    const std::string stamp = std::string("\x55\x54\x05\x00\x01", 5) + sfxtest::U32(1736942461);
    Scratch scratch;
    sfxtest::ZipItem folder{"empty/", "", false, true};
    folder.extra = stamp;
    sfxtest::ZipItem file{"data/file.txt", "data", false};
    file.extra = stamp;
    sfxtest::ZipItem inside{"data/alias", "file.txt", false};
    inside.unixMode = 0120777;
    sfxtest::ZipItem outside{"up", "../outside", false};
    outside.unixMode = 0120777;
    sfxtest::ZipItem through{"alias-dir", "data", false};
    through.unixMode = 0120777;
    const std::string archive = MakeSelfExtractor(
        scratch, {folder, file, inside, outside, through, {"alias-dir/planted.txt", "planted", false}});
    const std::string dest = scratch / "out";
    FakeUi ui(dest);
    spindrel::ExtractionThread thread;
    {
        const char* zone = "TZ=America/New_York";
        putenv(const_cast<char*>(zone));
        tzset();
        EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
        unsetenv("TZ");
        tzset();
    }
    struct stat st {};
    ASSERT_EQ(lstat((dest + "/data/alias").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "written as a plain file";
    EXPECT_EQ(ReadFile(dest + "/data/alias"), "data");
    EXPECT_NE(lstat((dest + "/up").c_str(), &st), 0);
    EXPECT_FALSE(sfxtest::Exists(dest + "/data/planted.txt")) << "written through a link the archive made";
    for (const char* path : {"/data/file.txt", "/empty"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(stat((dest + path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1736942461);
    }
    EXPECT_EQ(ui.BoxTexts(),
              (std::vector<std::string> {"The link \"up\" is not created: its target \"../outside\" leads outside the "
                                         "destination folder",
                                         "The file \"alias-dir/planted.txt\" is corrupt"}));
}

} // namespace
