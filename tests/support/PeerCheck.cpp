/*
 * Lets unzip, 7zz and Python's zipfile judge an archive. Each peer tests and extracts it, and the
 * extracted tree is compared with the expected entries. Problems from all steps collect in one
 * text stream, so a failing peer does not stop the others, and an empty result means that they all
 * agree.
 */
#include "PeerCheck.h"

#include "ZipBuilder.h"

#include <filesystem>
#include <sstream>

namespace keldor::test {

namespace fs = std::filesystem;

namespace {

// Names must come out as the UTF-8 they were stored as, whatever the test runner's locale.
const std::string kLocale = "LC_ALL=C.UTF-8 ";

// With -c, sys.argv[0] is "-c" itself, so the archive is argument 1, the target folder 2 and the
// optional password 3. A bad entry ends the script with status 1 before anything is extracted.
const char* kPythonTest = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if len(sys.argv) > 3:
    z.setpassword(sys.argv[3].encode())
bad = z.testzip()
if bad is not None:
    print("testzip: first bad entry", bad)
    sys.exit(1)
z.extractall(sys.argv[2])
)";

// What a peer extracted: relative path -> content, folders with a trailing '/'.
ExpectedEntries Collect(const fs::path& root)
{
    ExpectedEntries found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory())
            found[rel + "/"] = "";
        else
            found[rel] = Str(ReadFileBytes(it->path().string()));
    }
    return found;
}

// Every parent folder of a stored name also appears when a peer extracts it.
ExpectedEntries WithParents(const ExpectedEntries& expected)
{
    // "a/b/c.txt" adds "a/" and "a/b/". A slash at the very end is skipped, as that name is the
    // entry itself, and emplace leaves names already present alone.
    ExpectedEntries all = expected;
    for (const auto& [name, data] : expected) {
        for (auto slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
             slash = name.find('/', slash + 1))
            all.emplace(name.substr(0, slash + 1), "");
    }
    return all;
}

// Two passes are needed: the first finds missing and differing entries, the second those that only
// the peer has.
void Compare(const std::string& peer, const ExpectedEntries& want, const ExpectedEntries& got,
             std::ostringstream& out)
{
    for (const auto& [name, data] : want) {
        const auto it = got.find(name);
        if (it == got.end())
            out << peer << ": missing " << name << "\n";
        else if (it->second != data)
            out << peer << ": different bytes in " << name << " (" << it->second.size()
                << " bytes, expected " << data.size() << ")\n";
    }
    for (const auto& [name, data] : got)
        if (!want.count(name))
            out << peer << ": unexpected " << name << "\n";
}

void Run(const std::string& peer, const std::string& command, std::ostringstream& out)
{
    int status = 0;
    // Error output joins the text for the report. The empty stdin makes a peer that asks a
    // question get end of file instead of hanging the test.
    const std::string text = RunCommand(command + " 2>&1 </dev/null", &status);
    // Info-ZIP's unzip answers every archive without entries with this warning and status 1.
    if (status == 1 && text.find("zipfile is empty") != std::string::npos)
        return;
    if (status != 0)
        out << peer << " failed (status " << status << "):\n" << text << "\n";
}

} // namespace

std::string PeerProblems(const std::string& archive, const ExpectedEntries& expected,
                         const std::string& password)
{
    std::ostringstream out;
    const ExpectedEntries want = WithParents(expected);
    const std::string a = ShellQuote(archive);
    // A password is passed even when there is none, so that an entry unexpectedly encrypted makes
    // the tool fail rather than prompt.
    const std::string pw = ShellQuote(password.empty() ? "unused" : password);

    Run("unzip -t", kLocale + "unzip -t -P " + pw + " " + a, out);
    Run("7zz t", kLocale + "7zz t -p" + pw + " " + a, out);
    {
        // A folder of its own for each peer keeps files left by one from hiding what another did
        // not extract.
        TempDir dir;
        Run("unzip", kLocale + "unzip -q -o -P " + pw + " " + a + " -d " + ShellQuote(dir.Path().string()), out);
        Compare("unzip", want, Collect(dir.Path()), out);
    }
    {
        TempDir dir;
        Run("7zz x", kLocale + "7zz x -y -p" + pw + " -o" + ShellQuote(dir.Path().string()) + " " + a, out);
        Compare("7zz", want, Collect(dir.Path()), out);
    }
    {
        TempDir dir;
        std::string cmd = kLocale + "python3 -c " + ShellQuote(kPythonTest) + " " + a + " " +
                          ShellQuote(dir.Path().string());
        // Added only when set, because the script decides by the number of arguments whether to
        // use a password.
        if (!password.empty())
            cmd += " " + ShellQuote(password);
        Run("python zipfile", cmd, out);
        Compare("python", want, Collect(dir.Path()), out);
    }
    return out.str();
}

} // namespace keldor::test
