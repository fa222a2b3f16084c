/*
 * Runs the extraction thread on self-extractors built on the spot and checks the files, boxes, log
 * lines and exit status it leaves. MakeSelfExtractor or WrapArchive joins stub, archive and
 * trailer; RunExtraction hands a job to the thread and waits for it; FakeUi supplies scripted
 * answers and records the calls it gets. Tests set the script before the run and read the records
 * after it, when the worker has ended. Some tests change state of the whole process, such as the
 * current folder, the time zone or the file size limit, and put it back or clear it afterwards.
 */
#include "SfxFixtures.h"
#include "sfx/Extraction.h"
#include "support/ZipBuilder.h"
#include "sfx/SpindrelText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <mutex>
#include <optional>
#include <sys/resource.h>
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
        // Note takes the same mutex, and std::mutex cannot be locked twice by one thread, so this
        // call has to come before the lock below.
        Note("progress " + std::to_string(percent));
        std::lock_guard lock(m_mutex);
        lastProgress = percent;
        // Setting the flag from within a progress report makes the cancel arrive while a file is
        // being written, with no timing involved.
        if (cancelOnProgress != nullptr)
            cancelOnProgress->SetCancel(true);
    }
    void HideProgress() override { Note("hide"); }
    std::string Destination() override { return m_destination; }
    int ConfirmOverwrite(const std::string& target) override
    {
        std::lock_guard lock(m_mutex);
        questions.push_back(target);
        // A question the script did not foresee is answered with cancel, so the run ends as
        // Aborted and the test fails instead of quietly overwriting something.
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
    void Log(const std::string& line) override
    {
        std::lock_guard lock(m_mutex);
        logged.push_back(line);
    }
    void OpenFile(const std::string& path) override
    {
        std::lock_guard lock(m_mutex);
        opened.push_back(path);
    }
    void EndProgram() override { Note("end"); }

    bool Saw(const std::string& event) const
    {
        // Reads without the mutex, as do BoxTexts and the tests' direct looks at the lists. That
        // holds as long as they are used after RunExtraction has waited for the worker.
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

    // Answers are used up from the front, one for each question.
    std::deque<int> answers;
    std::vector<std::string> questions;
    std::vector<spindrel::MessageBox> boxes;
    std::vector<std::string> logged;
    std::vector<std::string> opened;
    std::vector<std::string> events;
    int lastProgress = 0;
    // Not owned. When set, each progress report cancels this thread, so the thread has to live as
    // long as the run does.
    Thread* cancelOnProgress = nullptr;

private:
    void Note(const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        events.push_back(event);
    }
    // Guards the recorded lists, the answers and lastProgress while a run is going on.
    std::mutex m_mutex;
    std::string m_destination;
};

// The literal is split because a hex escape takes in every hex digit that follows, and the E of
// ELF is one. The stub is 4 + 5000 = 5004 bytes long, the number the tests without an archive
// write as their offset.
const std::string kStub = std::string("\x7f" "ELF") + std::string(5000, 'S');

// stub + archive + trailer, like an exported self-extractor; returns its path.
std::string MakeSelfExtractor(const Scratch& scratch, const std::vector<ZipItem>& items,
                              std::string* archiveBytes = nullptr)
{
    const std::string zip = sfxtest::BuildZip(scratch / "plain.zip", items);
    if (archiveBytes != nullptr)
        *archiveBytes = zip;
    // Kind 1 leaves the destination field out; the tests pass the destination through FakeUi
    // instead.
    const std::string trailer = sfxtest::TrailerBytes(1, "", "<none>");
    const std::string path = scratch / "x.run";
    // The last four bytes give the position where the trailer starts, counted from the beginning
    // of the file. With an archive of 100 bytes that is 5004 + 100 = 5104.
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
    // The job keeps a plain pointer to the front end. Waiting below before returning is what lets
    // callers keep the FakeUi on their stack.
    job->ui = &ui;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(thread.Start(std::move(job)));
    thread.Wait();
    return thread.LastEnd();
}

std::string Big(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    std::uint32_t x = seed;
    for (char& c : data) {
        // A repeatable generator: the same seed gives the same bytes, and the product wraps at 32
        // bits. The top byte is taken because the low bits of such a sequence repeat after a few
        // steps. Seed 7 gives x = 3429651764 and a first byte of 0xCC.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

TEST(Extraction, WritesEveryFileBehindTheStubAndMakesEmptyFolders)
{
    Scratch scratch;
    const std::string big = Big(100000, 7);
    // The entries mix a folder with a file in it, an empty folder, a stored file whose parent
    // folders have no entries of their own, and a deflated file. The missing parents deep and
    // deep/er have to be made on the way.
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
    // The name to open is given relative to the archive and reaches the front end as a full path
    // below the destination.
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
    // With zero bytes to extract in total, no report of 100 percent comes, although the run
    // finishes.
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
    // The destination lies two levels down, so "../../x.txt" taken literally would land in the
    // scratch folder, where the checks below can look for it. Climbing a single level would leave
    // it in "in".
    const std::string dest = scratch / "in/out";
    FakeUi ui(dest);
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
    EXPECT_EQ(ReadFile(dest + "/x.txt"), "x");
    EXPECT_EQ(ReadFile(dest + "/y.txt"), "y");
    EXPECT_EQ(ReadFile(dest + "/abs/z.txt"), "z");
    // The drive letter is dropped and the backslashes separate folders, so C:\w\v.txt ends up as
    // w/v.txt.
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
    // A single answer is enough for three existing files. A second question would find the script
    // empty, get cancel and change the result to Aborted.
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
    // The order matters: No goes to a, the first entry, and Yes to b.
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
    // The file to open is b, which the run never gets to, so an empty list of opened files shows
    // that the cancel suppressed that step too.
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
    // Stored without compression, these bytes stand unchanged in the archive, which is how the
    // search below finds them.
    const std::string good = Big(40000, 3);
    std::string zip;
    MakeSelfExtractor(scratch, {{"first.txt", "first"}, {"bad.bin", good, false}, {"last.txt", "last"}}, &zip);
    // Flip one byte in the middle of the stored entry: its CRC no longer matches.
    const std::size_t at = zip.find(good.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    // XOR with a nonzero value is sure to change the byte while leaving the length and every
    // offset as they were. The first 20000 bytes stay intact, and the check below compares just
    // those.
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
    // An interactive run shows the failure twice, once when it happens and again in the closing
    // box that lists what is missing.
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string> {"The file \"bad.bin\" is corrupt",
                                                       "Not all file(s) have been extracted:\n\n"
                                                       "The file \"bad.bin\" is corrupt"}));
    EXPECT_EQ(ui.boxes[0].caption, "Keldor SFX Zip File");
    // Finished says that the run came to its end, not that everything was extracted; the status
    // tells those apart.
    EXPECT_EQ(thread.Status(), spindrel::kExitNotExtracted);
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
        // The name starts 30 bytes into a local header and 46 into a directory record. Comparing
        // it keeps the patch off the other two entries.
        const std::size_t nameAt = sig[2] == '\x03' ? 30 : 46;
        // Local headers and directory records are both patched, so the two places agree on the
        // method. The entry was stored as method 0, so changing the low byte of the two-byte field
        // is enough to make it 14.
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
    EXPECT_TRUE(ui.boxes.empty()) << "a silent run logs instead";
    EXPECT_EQ(ui.logged,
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
    // The offset 5004 equals the stub's size, so the trailer follows the stub directly and nothing
    // is left between them for an archive.
    sfxtest::WriteFile(path, kStub + sfxtest::TrailerBytes(1, "", "<none>") + sfxtest::U32(5004));
    FakeUi ui(scratch / "out");
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, path, false, "a.txt"), spindrel::ExtractionEnd::NoArchive);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "CRC32 Error");
    EXPECT_EQ(ui.boxes[0].icon, spindrel::BoxIcon::Warning);
    // The whole list is compared, so a stray "end" or progress report would fail here as well.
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
    // The last event is "hide" and not "end": a cancel stops the extraction but leaves the program
    // running, unlike the cancel given as an answer to the overwrite question.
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
    // One link replaces a folder on the way and the other the file itself, so both positions in a
    // path are covered.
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
    EXPECT_TRUE(ui.boxes.empty());
    // A refused link is logged with the same words as damaged data, in archive order, and the
    // entry after them is still extracted.
    EXPECT_EQ(ui.logged, (std::vector<std::string> {"The file \"sub/x.txt\" is corrupt",
                                                       "The file \"sub/deeper/y.txt\" is corrupt",
                                                       "The file \"leaf\" is corrupt"}));
}

TEST(Extraction, ADestinationThatIsItselfALinkIsTheUsersChoice)
{
    Scratch scratch;
    const std::string real = scratch / "real";
    mkdir(real.c_str(), 0755);
    // The link is the destination itself and not something below it, so here it is followed and
    // the files arrive in the real folder.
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
    // The current folder is shared by the whole process, so it is saved here to be restored after
    // the run.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    FakeUi ui("");
    spindrel::ExtractionThread thread;
    // The result is kept in a variable so that the process can leave the work folder before
    // anything is checked. RunExtraction waits for the worker, so the extraction is over before
    // the folder changes back.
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
    // Byte 0x81 has become the two UTF-8 bytes C3 BC. The literal is split before "ber" because b
    // and e are hex digits and would be read as part of the escape.
    EXPECT_EQ(ReadFile(scratch / "out/\xc3\xbc" "ber.txt"), "dos");
    EXPECT_EQ(ReadFile(scratch / "out/caf\xc3\xa9.txt"), "utf8");
}

TEST(Extraction, LinksStayInsideAndTimesComeFromTheUtcFields)
{
    // 2025-01-15 12:01:01 UTC, an odd second, as an extended timestamp.
    const std::string stamp = std::string("\x55\x54\x05\x00\x01", 5) + sfxtest::U32(1736942461);
    Scratch scratch;
    sfxtest::ZipItem folder{"empty/", "", false, true};
    // The stamp is the block's two-byte id, a length of 5, a flag byte announcing the modification
    // time, and the time itself. DOS times count in steps of two seconds, so the odd second can
    // come from this block alone.
    folder.extra = stamp;
    sfxtest::ZipItem file{"data/file.txt", "data", false};
    file.extra = stamp;
    sfxtest::ZipItem inside{"data/alias", "file.txt", false};
    // 0120777 is the Unix file type for a symbolic link with mode 0777; the entry's data is the
    // link's target.
    inside.unixMode = 0120777;
    sfxtest::ZipItem outside{"up", "../outside", false};
    outside.unixMode = 0120777;
    // This link stays inside the destination and is allowed, but the planted.txt entry further on
    // tries to write through it. Its place after the link matters, since otherwise alias-dir would
    // be an ordinary folder.
    sfxtest::ZipItem through{"alias-dir", "data", false};
    through.unixMode = 0120777;
    const std::string archive = MakeSelfExtractor(
        scratch, {folder, file, inside, outside, through, {"alias-dir/planted.txt", "planted", false}});
    const std::string dest = scratch / "out";
    FakeUi ui(dest);
    spindrel::ExtractionThread thread;
    {
        const char* zone = "TZ=America/New_York";
        // putenv keeps the pointer instead of copying the string. A literal lives as long as the
        // program, so the environment never points at freed memory.
        putenv(const_cast<char*>(zone));
        // Puts the new zone into effect. New York is five hours behind UTC in January, so a time
        // mistaken for local time would be 18000 seconds off in the check below.
        tzset();
        EXPECT_EQ(RunExtraction(thread, ui, archive, true), spindrel::ExtractionEnd::Finished);
        unsetenv("TZ");
        tzset();
    }
    struct stat st {};
    // lstat looks at the entry itself; stat would follow the link and report a plain file.
    ASSERT_EQ(lstat((dest + "/data/alias").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "written as a plain file";
    EXPECT_EQ(ReadFile(dest + "/data/alias"), "data");
    EXPECT_NE(lstat((dest + "/up").c_str(), &st), 0);
    EXPECT_FALSE(sfxtest::Exists(dest + "/data/planted.txt")) << "written through a link the archive made";
    for (const char* path : {"/data/file.txt", "/empty"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(stat((dest + path).c_str(), &st), 0);
        // The folder is checked as well as the file. Making something inside a folder changes its
        // time, so the one used here stays empty.
        EXPECT_EQ(st.st_mtim.tv_sec, 1736942461);
    }
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(ui.logged,
              (std::vector<std::string> {"The link \"up\" is not created: its target \"../outside\" leads outside the "
                                         "destination folder",
                                         "The file \"alias-dir/planted.txt\" is corrupt"}));
}

} // namespace

namespace {

// stub + the bytes of an archive written by ZipBuilder + trailer.
std::string WrapArchive(const Scratch& scratch, const std::vector<std::uint8_t>& zip, const std::string& name)
{
    // ZipBuilder returns a byte vector; as a string it can be joined to the stub and the trailer
    // in the layout MakeSelfExtractor uses.
    const std::string bytes(zip.begin(), zip.end());
    const std::string path = scratch / name;
    sfxtest::WriteFile(path,
                       kStub + bytes + sfxtest::TrailerBytes(1, "", "<none>") +
                           sfxtest::U32(static_cast<std::uint32_t>(kStub.size() + bytes.size())),
                       0755);
    return path;
}

// A lower file size limit for this process while it lives, with SIGXFSZ ignored, so that a
// write past it fails with EFBIG the way a full disk fails with ENOSPC.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // The signal is ignored before the limit drops, because its default action would end the
        // whole test program at the first write that goes too far.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = m_old;
        // Lowers the soft limit alone. With the hard limit untouched, the destructor may raise the
        // soft one again without special rights.
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit()
    {
        // Restored in the reverse order, limit first, so there is no moment when the low limit
        // meets the old signal handling.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the limit a second time, perhaps while another object still relies on
    // it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// Entries that cannot be made or written whole are named, in the box as it happens and in
// the closing one, and a file cut short does not stay behind looking whole; the rest goes on.
TEST(Extraction, WhatCannotBeCreatedOrWrittenIsShownAndNotLeftLookingWhole)
{
    // 304 characters, more than the 255 bytes that common Linux file systems allow for one name.
    const std::string longName = std::string(300, 'n') + ".txt";
    struct Case {
        const char* what;
        ZipItem entry;
        const char* inTheWay; // a file made in the destination first, or nullptr
        std::string text;
        bool limitSize;
    };
    const Case cases[] = {
        {"a name too long", {longName, "data"}, nullptr,
         "The file \"" + longName + "\" is not extracted: it cannot be created (File name too long)", false},
        {"a file where its folder should be", {"blocker/x.txt", "data"}, "blocker",
         "The file \"blocker/x.txt\" is not extracted: it cannot be created (Not a directory)", false},
        {"a file where a folder entry should be", {"place/", "", false, true}, "place",
         "The folder \"place\" is not created: File exists", false},
        {"a write the file system refuses", {"big.bin", Big(300000, 9), false}, nullptr,
         "The file \"big.bin\" is not extracted: writing it failed (File too large)", true},
    };
    for (const Case& c : cases) {
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (silent ? ", silent" : ""));
            Scratch scratch;
            // The failing entry stands between two good ones, so the checks show both that earlier
            // files survive and that the run goes on. The archive is written before the limit is
            // set, because big.bin alone would take it past 100000 bytes.
            const std::string archive = MakeSelfExtractor(scratch, {{"before.txt", "before"}, c.entry, {"after.txt", "after"}});
            const std::string dest = scratch / "out";
            mkdir(dest.c_str(), 0755);
            if (c.inTheWay != nullptr)
                sfxtest::WriteFile(dest + "/" + c.inTheWay, "in the way");
            FakeUi ui(dest);
            spindrel::ExtractionThread thread;
            spindrel::ExtractionEnd end;
            {
                // Optional, so that the limit is in force for the one case that asks for it. The
                // block ends it before the checks.
                std::optional<FileSizeLimit> limit;
                if (c.limitSize)
                    limit.emplace(100000);
                end = RunExtraction(thread, ui, archive, silent);
            }
            EXPECT_EQ(end, spindrel::ExtractionEnd::Finished);
            EXPECT_EQ(thread.Status(), spindrel::kExitNotExtracted);
            // Exactly one failure, with the same text in silent and interactive runs; just the
            // place where it is shown differs.
            EXPECT_EQ(thread.Failures(), std::vector<std::string> {c.text});
            if (silent) {
                EXPECT_TRUE(ui.boxes.empty());
                EXPECT_EQ(ui.logged, std::vector<std::string> {c.text});
            } else {
                EXPECT_TRUE(ui.logged.empty());
                EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string> {
                                             c.text, "Not all file(s) have been extracted:\n\n" + c.text}));
            }
            EXPECT_EQ(ReadFile(dest + "/before.txt"), "before");
            EXPECT_EQ(ReadFile(dest + "/after.txt"), "after");
            EXPECT_FALSE(sfxtest::Exists(dest + "/big.bin")) << "a file cut short is removed";
            if (c.inTheWay != nullptr) {
                // The file in the way keeps its contents: it is neither replaced by a folder nor
                // overwritten.
                EXPECT_EQ(ReadFile(dest + "/" + c.inTheWay), "in the way");
            }
        }
    }
}

// A full disk refuses every file after the first: one box says so as it happens, and the
// closing box names them all, instead of a box to click for each.
TEST(Extraction, OnAFullDiskOneBoxAsItHappensAndTheClosingBoxNamesEveryFile)
{
    Scratch scratch;
    // Built before the limit applies. Each entry holds 300000 stored bytes against a limit of
    // 100000, so all three fail in the same way.
    const std::string archive = MakeSelfExtractor(
        scratch, {{"one.bin", Big(300000, 1), false}, {"two.bin", Big(300000, 2), false}, {"three.bin", Big(300000, 3), false}});
    const std::string dest = scratch / "out";
    mkdir(dest.c_str(), 0755);
    FakeUi ui(dest);
    spindrel::ExtractionThread thread;
    {
        FileSizeLimit limit(100000);
        RunExtraction(thread, ui, archive, false);
    }
    auto failed = [](const char* name) {
        return "The file \"" + std::string(name) + "\" is not extracted: writing it failed (File too large)";
    };
    EXPECT_EQ(thread.Failures(), (std::vector<std::string>{failed("one.bin"), failed("two.bin"), failed("three.bin")}));
    // Two boxes in all: the first names one.bin alone, the closing one lists the three failures,
    // one to a line.
    EXPECT_EQ(ui.BoxTexts(), (std::vector<std::string>{failed("one.bin"), "Not all file(s) have been extracted:\n\n" +
                                                                               failed("one.bin") + "\n" + failed("two.bin") +
                                                                               "\n" + failed("three.bin")}));
}

TEST(Extraction, TheClosingBoxListsAtMostADozenFailures)
{
    std::vector<std::string> failures;
    for (int i = 0; i < 15; ++i)
        failures.push_back("line " + std::to_string(i));
    const spindrel::MessageBox box = spindrel::NotAllExtractedBox(failures);
    EXPECT_EQ(box.caption, "Keldor SFX Zip File");
    EXPECT_EQ(box.icon, spindrel::BoxIcon::Warning);
    EXPECT_NE(box.text.find("\nline 11\n... and 3 more"), std::string::npos) << box.text;
    EXPECT_EQ(box.text.find("line 12"), std::string::npos);
}

// Entries that share bytes would inflate the same few bytes again and again; Keldor refuses
// such a directory, and so does the stub, before writing anything.
TEST(Extraction, AnArchiveWhoseEntriesShareBytesIsRefusedBeforeAnythingIsWritten)
{
    using keldor::test::FixtureEntry;
    const FixtureEntry bomb {.name = "bomb.txt", .data = std::string(5000, 'b')};
    struct Case {
        const char* what;
        int listings;            // more directory records for the same data
        // A shift of 40 passes the 30 fixed bytes of the local header and the 8 of the name
        // bomb.txt, 38 together, and so points behind them.
        std::size_t shift;       // where they point, from the real entry
        std::uint8_t zip64 = 0;  // their offsets and sizes in ZIP64 blocks
        bool refused = true;
    };
    const Case cases[] = {
        {"a thousand entries on the same data", 1000, 0},
        {"a second entry starting inside the first one's data", 1, 40},
        {"offsets and sizes in ZIP64 blocks", 50, 0, keldor::test::kZ64Offset | keldor::test::kZ64Compressed},
        {"a sound archive, for contrast", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (silent ? ", silent" : ""));
            Scratch scratch;
            keldor::test::ZipBuilder b;
            // The position of the real entry, from which the extra directory records below are
            // aimed at the same bytes.
            const std::size_t at = b.AddEntry(bomb);
            b.AddEntry({.name = "tail.txt", .data = "t"});
            for (int i = 0; i < c.listings; ++i) {
                FixtureEntry copy = bomb;
                // Pads the number to seven digits, so 42 gives c0000042. The name is then eight
                // characters long, like bomb.txt, and differs for each listing.
                copy.name = "c" + std::string(7 - std::to_string(i).size(), '0') + std::to_string(i);
                copy.centralZip64 = c.zip64;
                b.AddListing(copy, at + c.shift);
            }
            const std::string archive = WrapArchive(scratch, b.Finish(), "o.run");
            const std::string dest = scratch / "out";
            FakeUi ui(dest);
            spindrel::ExtractionThread thread;
            const spindrel::ExtractionEnd end = RunExtraction(thread, ui, archive, silent);
            // The archive without extra listings must extract normally; without it, a check that
            // refused every archive would pass this test.
            if (!c.refused) {
                EXPECT_EQ(end, spindrel::ExtractionEnd::Finished);
                EXPECT_EQ(thread.Status(), spindrel::kExitExtracted);
                EXPECT_EQ(ReadFile(dest + "/bomb.txt"), bomb.data);
                continue;
            }
            EXPECT_EQ(end, spindrel::ExtractionEnd::NoArchive);
            EXPECT_EQ(thread.Status(), spindrel::kExitNoArchive);
            // Not even the destination folder exists, so the refusal came before the first step
            // that touches the disk.
            EXPECT_FALSE(sfxtest::Exists(dest)) << "nothing is written";
            if (silent) {
                ASSERT_EQ(ui.logged.size(), 1u);
                // Checks the beginning and the word "overlap" separately, which leaves the entry
                // names between them free to differ from case to case.
                EXPECT_EQ(ui.logged[0].rfind("This Self-Extracting Zip File is corrupt: entries ", 0), 0u)
                    << ui.logged[0];
                EXPECT_NE(ui.logged[0].find(" overlap"), std::string::npos) << ui.logged[0];
                EXPECT_EQ(ui.events.back(), "end") << "a silent run ends by itself";
            } else {
                ASSERT_EQ(ui.boxes.size(), 1u);
                EXPECT_EQ(ui.boxes[0].caption, "CRC32 Error");
            }
        }
    }
}

// In a silent run nothing waits: the question takes "No", boxes become log lines, and the
// status says whether everything was extracted.
TEST(Extraction, ASilentRunAsksNothingAndItsStatusSaysWhatWasExtracted)
{
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        const char* existing; // a file already in the destination, or nullptr
        spindrel::ExtractionEnd end;
        int status;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"everything extracted", {{"a.txt", "a"}}, nullptr, spindrel::ExtractionEnd::Finished,
         spindrel::kExitExtracted, {}},
        {"two entries of one name", {{"a.txt", "first"}, {"a.txt", "second"}}, nullptr,
         spindrel::ExtractionEnd::Finished, spindrel::kExitKept,
         {"The file \"a.txt\" is not extracted: a file of that name exists and is kept"}},
        {"an existing file", {{"a.txt", "new"}}, "a.txt", spindrel::ExtractionEnd::Finished, spindrel::kExitKept,
         {"The file \"a.txt\" is not extracted: a file of that name exists and is kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const std::string archive = MakeSelfExtractor(scratch, c.items);
        const std::string dest = scratch / "out";
        mkdir(dest.c_str(), 0755);
        if (c.existing != nullptr)
            sfxtest::WriteFile(dest + "/" + c.existing, "old");
        FakeUi ui(dest);
        // These answers must stay unused. If the run did ask, Yes would overwrite the file and the
        // comparison of its contents would fail too.
        ui.answers = {spindrel::kOverwriteYes, spindrel::kOverwriteYes};
        spindrel::ExtractionThread thread;
        EXPECT_EQ(RunExtraction(thread, ui, archive, true), c.end);
        EXPECT_EQ(thread.Status(), c.status);
        EXPECT_TRUE(ui.questions.empty()) << "nothing is asked";
        EXPECT_TRUE(ui.boxes.empty());
        EXPECT_EQ(ui.logged, c.logged);
        // The first version wins in each case: the file that was there before, or else the first
        // entry of that name.
        EXPECT_EQ(ReadFile(dest + "/a.txt"), c.existing != nullptr ? "old" : c.items[0].data);
        EXPECT_EQ(ui.events.back(), "end");
    }

    // Without an archive there is no box to close and no dialog left open.
    Scratch scratch;
    const std::string path = scratch / "stub-only.run";
    sfxtest::WriteFile(path, kStub + sfxtest::TrailerBytes(1, "", "<none>") + sfxtest::U32(5004));
    FakeUi ui(scratch / "out");
    spindrel::ExtractionThread thread;
    EXPECT_EQ(RunExtraction(thread, ui, path, true), spindrel::ExtractionEnd::NoArchive);
    EXPECT_EQ(thread.Status(), spindrel::kExitNoArchive);
    EXPECT_TRUE(ui.boxes.empty());
    // An interactive run shows a box for this and leaves the dialog open; here the same condition
    // becomes one log line and the program ends.
    EXPECT_EQ(ui.logged, std::vector<std::string> {"This Self-Extracting Zip File is corrupt"});
    EXPECT_EQ(ui.events.back(), "end");
}

TEST(Extraction, TheStatusOfAnInteractiveRunCountsTheAnswersToo)
{
    Scratch scratch;
    const std::string archive = MakeSelfExtractor(scratch, {{"a", "new a"}, {"b", "new b"}});
    const std::string dest = scratch / "out";
    mkdir(dest.c_str(), 0755);
    sfxtest::WriteFile(dest + "/a", "old a");
    spindrel::ExtractionThread thread;
    // A thread that has not run yet already reports the stopped status, so it cannot be mistaken
    // for a success.
    EXPECT_EQ(thread.Status(), spindrel::kExitStopped) << "nothing ran";
    FakeUi keep(dest);
    // One answer suffices, since b does not exist yet and raises no question.
    keep.answers = {spindrel::kOverwriteNo};
    RunExtraction(thread, keep, archive);
    EXPECT_EQ(thread.Status(), spindrel::kExitKept);
    // A file kept at the user's wish is no failure: the closing box is the ordinary one, and the
    // status alone records it.
    EXPECT_EQ(keep.BoxTexts(), std::vector<std::string> {"The file(s) have been extracted"});
    FakeUi cancel(dest);
    cancel.answers = {spindrel::kOverwriteCancel};
    // The same thread runs a second time. The first run left the old a in place, so the question
    // comes up again, and the cancel replaces the earlier status.
    RunExtraction(thread, cancel, archive);
    EXPECT_EQ(thread.Status(), spindrel::kExitStopped);
}

} // namespace
