/*
 * Runs the file helpers on real files, links and pipes in scratch folders, and checks both what
 * they return and what is left on disk. Several tests share a tree whose links lead outside it, so
 * a helper that follows a link shows up as a lost or an extra file. Collected lists are sorted
 * before they are compared, except where the order itself is under test. Tests that change the
 * current folder put it back, since it belongs to the whole process and later tests would run in
 * the wrong place.
 */
#include "app/FileHelpers.h"

#include "support/ScratchFolder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using keldor::test::ScratchFolder;
using keldor::test::WriteTextFile;

std::vector<std::string> Texts(const std::vector<String>& list)
{
    std::vector<std::string> out;
    for (const String& s : list)
        out.push_back(s.ToStdString());
    return out;
}

// The order in which a folder lists its entries depends on the file system, so expected and actual
// lists are both sorted before comparing.
std::vector<std::string> Sorted(std::vector<std::string> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Gives list.size() for an item that is not there, so positions mean something only after the
// contents have been checked.
std::size_t IndexOf(const std::vector<std::string>& list, const std::string& item)
{
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

// A tree with a folder outside it that links inside point to.
struct LinkedTree {
    // Must stay the first member: root and outside are built from it, and members are initialized
    // in the order they are declared.
    ScratchFolder scratch;
    std::string root = scratch / "root";
    std::string outside = scratch / "outside";

    LinkedTree()
    {
        fs::create_directories(root + "/a/b");
        fs::create_directories(root + "/c");
        fs::create_directories(outside + "/inner");
        WriteTextFile(root + "/top.txt", "1");
        WriteTextFile(root + "/a/one.TXT", "1");
        WriteTextFile(root + "/a/b/two.log", "1");
        WriteTextFile(root + "/c/noext", "1");
        WriteTextFile(outside + "/keep.txt", "1");
        WriteTextFile(outside + "/inner/keep2.txt", "1");
        // Following this link would lead to keep.txt and inner/keep2.txt, which the deleting tests
        // expect to survive and the collecting tests expect not to see.
        fs::create_directory_symlink(outside, root + "/a/linked-folder");
        fs::create_symlink(outside + "/keep.txt", root + "/linked-file");
        // The target is not created, so a helper that looks through the link finds nothing, while
        // one that looks at the link itself finds an entry.
        fs::create_symlink(scratch / "nowhere", root + "/dangling");
    }
};

TEST(FileHelpersTest, PathExists)
{
    ScratchFolder scratch;
    const std::string file = scratch / "file.txt";
    WriteTextFile(file, "x");
    fs::create_symlink(scratch / "nowhere", scratch / "dangling");

    // asFile is the answer expected with the flag false, where anything present counts, even a
    // folder or a dangling link. asFolder is the answer with the flag true, where only a folder
    // counts.
    struct Case { std::string path; bool asFile; bool asFolder; };
    const Case cases[] = {
        {file, true, false},
        {scratch.Path(), true, true},
        {scratch.Path() + "/", true, true},
        {scratch / "missing", false, false},
        {scratch / "dangling", true, false},
        {"", false, false},
        {".", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathExists(c.path.c_str(), false), c.asFile) << c.path;
        EXPECT_EQ(PathExists(c.path.c_str(), true), c.asFolder) << c.path;
    }

    // A relative folder is taken against the current folder, which stays where it is.
    const fs::path before = fs::current_path();
    fs::create_directory(scratch / "sub");
    fs::current_path(scratch.Path());
    EXPECT_TRUE(PathExists("sub", true));
    // The file exists, but asking for a folder must still say no.
    EXPECT_FALSE(PathExists("file.txt", true));
    EXPECT_EQ(fs::current_path(), fs::path(scratch.Path()));
    fs::current_path(before);

    if (geteuid() != 0) { // root may enter any folder
        fs::create_directory(scratch / "closed");
        // Mode 0600 lacks the execute bit, which on a folder is the right to enter it. The folder
        // is there, yet the expected answer is false.
        chmod((scratch / "closed").c_str(), 0600);
        EXPECT_FALSE(PathExists((scratch / "closed").c_str(), true));
    }
}

TEST(FileHelpersTest, ForceDeleteFile)
{
    ScratchFolder scratch;
    const std::string readOnly = scratch / "readonly.txt";
    WriteTextFile(readOnly, "x");
    // Read-only for everyone, the owner included; the helper is expected to delete the file all
    // the same.
    chmod(readOnly.c_str(), 0444);
    EXPECT_TRUE(ForceDeleteFile(readOnly.c_str()));
    EXPECT_FALSE(fs::exists(readOnly));

    // A link is deleted; its read-only target keeps its mode.
    const std::string target = scratch / "target.txt";
    WriteTextFile(target, "x");
    chmod(target.c_str(), 0444);
    fs::create_symlink(target, scratch / "link");
    EXPECT_TRUE(ForceDeleteFile((scratch / "link").c_str()));
    EXPECT_FALSE(fs::is_symlink(scratch / "link"));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // chmod follows links, so a helper that made the path writable before deleting it would change
    // the target here. The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    EXPECT_FALSE(ForceDeleteFile((scratch / "missing").c_str()));
    EXPECT_FALSE(ForceDeleteFile(scratch.Path().c_str()));
}

TEST(FileHelpersTest, DeleteFolderTreeRemovesEverythingButNeverLeavesTheFolder)
{
    LinkedTree tree;
    // The tree holds a link to a folder, a link to a file and a dangling link. All three have to
    // go for the root to disappear, while the files they lead to stay.
    DeleteFolderTree(tree.root.c_str());
    EXPECT_FALSE(fs::exists(tree.root));
    EXPECT_TRUE(fs::exists(tree.outside + "/keep.txt"));
    EXPECT_TRUE(fs::exists(tree.outside + "/inner/keep2.txt"));
}

TEST(FileHelpersTest, DeleteFolderTreeKeepsReadOnlyFilesAndTheirFolders)
{
    ScratchFolder scratch;
    const std::string root = scratch / "root";
    fs::create_directories(root + "/a/b");
    fs::create_directories(root + "/c");
    WriteTextFile(root + "/a/b/locked.txt", "x");
    // This one file holds back its whole chain: a/b is not empty, so a/b, a and the root remain.
    // Its neighbour plain.txt is still deleted, and c, which has nothing read-only in it, goes
    // completely.
    chmod((root + "/a/b/locked.txt").c_str(), 0444);
    WriteTextFile(root + "/a/b/plain.txt", "x");
    WriteTextFile(root + "/c/plain.txt", "x");
    WriteTextFile(root + "/top.txt", "x");

    // The separator at the end checks that this spelling of the folder works too.
    DeleteFolderTree((root + "/").c_str());
    EXPECT_TRUE(fs::exists(root + "/a/b/locked.txt"));
    EXPECT_FALSE(fs::exists(root + "/a/b/plain.txt"));
    EXPECT_FALSE(fs::exists(root + "/c"));
    EXPECT_FALSE(fs::exists(root + "/top.txt"));
}

TEST(FileHelpersTest, DeleteFolderTreeLeavesAFolderGivenAsALink)
{
    LinkedTree tree;
    const std::string link = tree.scratch / "link-to-outside";
    fs::create_directory_symlink(tree.outside, link);
    // The link is the argument itself here, not something met inside the tree: neither the link
    // nor the contents behind it may be touched.
    DeleteFolderTree(link.c_str());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(tree.outside + "/keep.txt"));
    DeleteFolderTree((tree.scratch / "missing").c_str()); // nothing to do, no crash
}

TEST(FileHelpersTest, CollectFilesTakesLinksAsFiles)
{
    LinkedTree tree;
    std::vector<String> out;
    // An entry put in beforehand shows that CollectFiles adds to the list instead of replacing it.
    out.emplace_back("already there");
    CollectFiles(tree.root.c_str(), out);
    const std::vector<std::string> files = Texts(out);
    EXPECT_EQ(files.front(), "already there");
    // Skips the entry put in beforehand. The seven left are four plain files and three links;
    // linked-folder counts as one file, and nothing behind it is listed.
    EXPECT_EQ(Sorted({files.begin() + 1, files.end()}),
              Sorted({tree.root + "/top.txt", tree.root + "/a/one.TXT", tree.root + "/a/b/two.log",
                      tree.root + "/c/noext", tree.root + "/a/linked-folder", tree.root + "/linked-file",
                      tree.root + "/dangling"}));

    // A trailing separator on the folder is not doubled.
    out.clear();
    CollectFiles((tree.root + "/c/").c_str(), out);
    EXPECT_EQ(Texts(out), std::vector<std::string>{tree.root + "/c/noext"});
}

TEST(FileHelpersTest, CollectFilesLeavesOutExcludedExtensions)
{
    LinkedTree tree;
    std::vector<String> out;
    // "txt" has to match one.TXT as well as top.txt, and "LOG" has to match two.log, so case is
    // ignored. linked-file stays although it points to keep.txt: the link's own name counts, not
    // its target's.
    CollectFiles(tree.root.c_str(), out, {String("txt"), String("LOG")});
    EXPECT_EQ(Sorted(Texts(out)), Sorted({tree.root + "/c/noext", tree.root + "/a/linked-folder",
                                          tree.root + "/linked-file", tree.root + "/dangling"}));

    // A name without a dot has the whole name as its extension.
    out.clear();
    // With no dot in "noext" the whole name is compared, again without regard to case, so the
    // folder's only file drops out.
    CollectFiles((tree.root + "/c").c_str(), out, {String("NoExt")});
    EXPECT_TRUE(out.empty());
}

TEST(FileHelpersTest, CollectFilesSkipsPipes)
{
    ScratchFolder scratch;
    // Opening a pipe for reading can block until something writes to it, so it must not end up in
    // a list of files to be read.
    ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0600), 0);
    WriteTextFile(scratch / "file", "x");
    std::vector<String> out;
    CollectFiles(scratch.Path().c_str(), out);
    EXPECT_EQ(Texts(out), std::vector<std::string>{scratch / "file"});
}

TEST(FileHelpersTest, EmptyFoldersAreCollectedWhenAsked)
{
    ScratchFolder scratch;
    const std::string root = scratch / "tree";
    fs::create_directories(root + "/empty");
    fs::create_directories(root + "/nest/inner/deepest");
    fs::create_directories(root + "/full");
    WriteTextFile(root + "/full/f.txt", "1");
    std::vector<String> out;
    // nest and nest/inner do not appear because deepest stands for them, and full is represented
    // by the file in it.
    CollectFilesAndEmptyFolders(root.c_str(), out);
    EXPECT_EQ(Sorted(Texts(out)), Sorted({root + "/empty", root + "/nest/inner/deepest", root + "/full/f.txt"}))
        << "a folder that only holds empty folders is implied by them";

    out.clear();
    CollectFilesAndEmptyFolders((root + "/empty").c_str(), out);
    EXPECT_EQ(Texts(out), std::vector<std::string>{root + "/empty"}) << "an empty folder given is kept itself";
}

TEST(FileHelpersTest, CollectSubfoldersInnerFirst)
{
    LinkedTree tree;
    std::vector<String> out;
    CollectSubfolders(tree.root.c_str(), out);
    const std::vector<std::string> folders = Texts(out);
    // The root itself is not part of the result, and neither is a/linked-folder, since a link does
    // not count as a subfolder.
    EXPECT_EQ(Sorted(folders), Sorted({tree.root + "/a", tree.root + "/a/b", tree.root + "/c"}));
    // a/b has to come before a, so that a caller can remove the folders in list order.
    EXPECT_LT(IndexOf(folders, tree.root + "/a/b"), IndexOf(folders, tree.root + "/a"));

    // Removing front to back empties the tree once the files are gone.
    out.clear();
    ScratchFolder scratch;
    fs::create_directories(scratch / "x/y/z");
    fs::create_directories(scratch / "x/w");
    CollectSubfolders(scratch.Path().c_str(), out);
    // rmdir removes only empty folders, so each success proves that the folders inside came
    // earlier: z before y, and both y and w before x.
    for (const String& folder : out)
        EXPECT_EQ(rmdir(folder.c_str()), 0) << folder.c_str();
}

TEST(FileHelpersTest, CreateDirectoryChain)
{
    ScratchFolder scratch;
    struct Case { std::string path; std::vector<std::string> created; };
    // The cases run in order on one scratch folder, so the third finds the second's chain in place
    // and must still succeed. The first ends in a separator and the last has a doubled one;
    // neither may add a level, so "s//t" gives s and s/t.
    const Case cases[] = {
        {scratch / "x/y/", {scratch / "x", scratch / "x/y"}},
        {scratch / "p/q/r", {scratch / "p", scratch / "p/q", scratch / "p/q/r"}},
        {scratch / "p/q/r", {scratch / "p/q/r"}}, // already there
        {scratch / "s//t", {scratch / "s", scratch / "s/t"}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(CreateDirectoryChain(c.path)) << c.path;
        for (const std::string& folder : c.created)
            EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    // An empty path names no folder, so it counts as a failure and not as nothing to do.
    EXPECT_FALSE(CreateDirectoryChain(""));

    // A file in the way stops the chain without harm.
    WriteTextFile(scratch / "file", "x");
    // "file" is a regular file, so no folder can be made below it. The call must fail, and the
    // next check shows that the file was not replaced.
    EXPECT_FALSE(CreateDirectoryChain(String((scratch / "file/sub").c_str())));
    EXPECT_TRUE(fs::is_regular_file(scratch / "file"));

    // Relative paths work against the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(scratch.Path());
    EXPECT_TRUE(CreateDirectoryChain("rel/a/b"));
    fs::current_path(before);
    EXPECT_TRUE(fs::is_directory(scratch / "rel/a/b"));

    // Private folders for temporary files.
    ASSERT_TRUE(CreateDirectoryChain(scratch / "private", 0700));
    struct stat st {};
    ASSERT_EQ(stat((scratch / "private").c_str(), &st), 0);
    // The mode given has to reach the folder itself: the owner has full access, group and others
    // have none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileHelpersTest, ResolveShortcut)
{
    ScratchFolder scratch;
    const std::string target = scratch / "target file.zip";
    WriteTextFile(target, "x");
    fs::create_symlink(target, scratch / "absolute link");
    // The target is relative to the folder holding the link, not to the current folder, so the
    // expected result is the full path in the scratch folder.
    fs::create_symlink("target file.zip", scratch / "relative link");
    // gone.zip does not exist, yet the result is still its path: a link is resolved even when it
    // leads nowhere.
    fs::create_symlink("gone.zip", scratch / "dangling link");

    // Writes the text under the given name in the scratch folder and returns the full path, which
    // is also the expected result wherever a file must not be resolved.
    auto desktop = [&](const std::string& name, const std::string& text) {
        WriteTextFile(scratch / name, text);
        return scratch / name;
    };
    // "%20" has to be decoded to a space to match the name "target file.zip".
    const std::string good = desktop("good.desktop",
        "[Desktop Entry]\nName=Archive\nType=Link\nURL=file://" + scratch.Path() + "/target%20file.zip\n");
    // Spaces around "=" are accepted, and "localhost" as the host means the same as no host at
    // all.
    const std::string localhost = desktop("localhost.desktop",
        "[Desktop Entry]\nType = Link\nURL = file://localhost" + scratch.Path() + "/target%20file.zip\n");
    const std::string web = desktop("web.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.org/\n");
    const std::string app = desktop("app.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
    // The link keys belong to another group, and the main group says Application. A reader that
    // ignored group headers would wrongly resolve this one.
    const std::string otherGroup = desktop("group.desktop",
        "[Desktop Action x]\nType=Link\nURL=file:///etc/passwd\n[Desktop Entry]\nType=Application\n");
    // A host other than localhost does not name a local file, so the path after it must not be
    // used.
    const std::string remote = desktop("remote.desktop", "[Desktop Entry]\nType=Link\nURL=file://host/etc/passwd\n");
    // "%00" decodes to a NUL, which would end the path early and turn it into "/a"; the file is
    // expected back unresolved.
    const std::string nul = desktop("nul.desktop", "[Desktop Entry]\nType=Link\nURL=file:///a%00b\n");
    // "zz" is not a pair of hexadecimal digits, so the address is rejected as a whole and not used
    // in part.
    const std::string badEscape = desktop("bad.desktop", "[Desktop Entry]\nType=Link\nURL=file:///a%zz\n");
    // The contents would pass as a link, but the name does not end in ".desktop", so the file is
    // taken as an ordinary one.
    const std::string notDesktop = desktop("link.txt", "[Desktop Entry]\nType=Link\nURL=file:///etc\n");

    struct Case { std::string path; std::string expected; };
    // Where both columns are equal, the path must come back unchanged: a plain file, a missing
    // one, the rejected desktop files and the empty path.
    const Case cases[] = {
        {target, target},
        {scratch / "missing.zip", scratch / "missing.zip"},
        {scratch / "absolute link", target},
        {scratch / "relative link", target},
        {scratch / "dangling link", scratch / "gone.zip"},
        {good, target},
        {localhost, target},
        {web, web},
        {app, app},
        {otherGroup, otherGroup},
        {remote, remote},
        {nul, nul},
        {badEscape, badEscape},
        {notDesktop, notDesktop},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveShortcut(c.path.c_str()).ToStdString(), c.expected) << c.path;
}

} // namespace
