/*
 * Sets up a document wired to the recording port for each test, and checks archives with tools
 * other than the project's own. The Peer functions build short Python scripts or an unzip command,
 * run them through RunCommand and judge by exit status and output, so python3 and unzip have to be
 * on the path. The fixture changes the global settings, which is why SetUp and TearDown both put
 * the defaults back.
 */
#include "support/WorkerFixture.h"

#include <filesystem>
#include <sstream>

namespace keldor::test {

FixtureEntry FileEntry(const std::string& name, const std::string& data)
{
    FixtureEntry e;
    e.name = name;
    e.data = data;
    return e;
}

FixtureEntry FolderEntry(const std::string& name)
{
    FixtureEntry e;
    e.name = name;
    // 0x10 is the directory bit of the DOS attributes.
    e.attributes = 0x10;
    return e;
}

// Changes the first byte of the first match of inData, so the text must stand in the archive
// uncompressed and should not occur earlier, say in a name. XOR with 0x20 flips one bit: an 'a'
// (0x61) becomes 'A' (0x41). Without a match the bytes come back unchanged.
std::vector<std::uint8_t> WithFlippedByte(std::vector<std::uint8_t> bytes, const std::string& inData)
{
    const std::string body = Str(bytes);
    const auto at = body.find(inData);
    if (at != std::string::npos)
        bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ 0x20);
    return bytes;
}

// The name and extra lengths are read from the local header at offsets 26 and 28, because its
// extra field may differ in length from the directory's. For a header at 0, a 5 byte name, no
// extra and 10 stored bytes, the byte changed is 30 + 5 + 0 + 5 = 40. A name given twice is
// changed back by the second XOR.
void DamageEntryData(const std::string& archive, const std::vector<std::string>& names)
{
    std::string command = "python3 -c " + ShellQuote(R"PY(
import struct, sys, zipfile
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
for name in sys.argv[2:]:
    i = zipfile.ZipFile(path).getinfo(name)
    n, e = struct.unpack('<HH', data[i.header_offset + 26:i.header_offset + 30])
    data[i.header_offset + 30 + n + e + i.compress_size // 2] ^= 0x5A
open(path, 'wb').write(data)
)PY") + " " + ShellQuote(archive);
    for (const auto& name : names)
        command += " " + ShellQuote(name);
    int status = 0;
    const std::string out = RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
}

namespace {

// Standard error is merged into the result, so a failing script's traceback reaches the caller as
// text.
std::string Python(const std::string& script, int* status)
{
    return RunCommand("python3 -c " + ShellQuote(script) + " 2>&1", status);
}

std::string PyPassword(const std::string& password)
{
    return password.empty() ? "None" : "b'" + password + "'";
}

} // namespace

std::string PeerTestProblems(const std::string& archive, const std::string& password)
{
    std::string problems;
    int status = 0;
    const std::string pw = password.empty() ? "" : "-P " + ShellQuote(password) + " ";
    const auto unzip = RunCommand("unzip -tqq " + pw + ShellQuote(archive) + " 2>&1", &status);
    if (status != 0)
        problems += "unzip -t: " + unzip;
    // testzip() returns the first bad member's name or None; the script turns a name into exit
    // status 1, and an exception also ends with a status other than 0.
    const auto py = Python("import zipfile,sys\nz=zipfile.ZipFile('" + archive + "')\nz.setpassword(" +
                               PyPassword(password) + ")\nr=z.testzip()\nprint('bad:',r) if r else None\n"
                               "sys.exit(1 if r else 0)",
                           &status);
    if (status != 0)
        problems += "testzip: " + py;
    return problems;
}

std::vector<std::string> PeerNames(const std::string& archive)
{
    int status = 0;
    const auto out = Python("import zipfile\nfor n in zipfile.ZipFile('" + archive + "').namelist(): print(n)", &status);
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    return names;
}

std::string PeerRead(const std::string& archive, int position, const std::string& password)
{
    int status = 0;
    const auto out = Python("import zipfile,sys\nz=zipfile.ZipFile('" + archive + "')\n"
                            "sys.stdout.buffer.write(z.read(z.infolist()[" + std::to_string(position) +
                                "], pwd=" + PyPassword(password) + "))",
                            &status);
    return status == 0 ? out : "<error>";
}

bool PeerEncrypted(const std::string& archive, int position)
{
    int status = 0;
    const auto out = Python("import zipfile\nprint(zipfile.ZipFile('" + archive + "').infolist()[" +
                                std::to_string(position) + "].flag_bits & 1)",
                            &status);
    // print ends its line, hence the newline in the comparison.
    return status == 0 && out == "1\n";
}

void WorkerFixture::SetUp()
{
    // The defaults come first, since they would overwrite the values set after them. The temporary
    // folder then points into scratch, where RepairCacheFolder() looks.
    theSettings.SetDefaults();
    theSettings.m_strTempFolder = String(scratch.Path());
    theSettings.m_nOpenWhenDone = 3;
    doc.AttachUi(&ui);
    doc.OnNewDocument();
}

void WorkerFixture::TearDown()
{
    // Workers must be done before the settings change under them and before the fixture's members,
    // the port and the document among them, are destroyed.
    WaitForAllOperations();
    theSettings.SetDefaults();
}

std::string WorkerFixture::RepairCacheFolder() const
{
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty loop instead of an
    // exception. rfind with position 0 tests for the prefix only.
    for (const auto& item : std::filesystem::directory_iterator(scratch.Path(), ec))
        if (item.path().filename().string().rfind("TmpRepairCache-", 0) == 0)
            return item.path().string();
    return scratch / "TmpRepairCache-";
}

std::string WorkerFixture::WriteArchive(const std::string& name, const std::vector<FixtureEntry>& entries)
{
    ZipBuilder b;
    for (const auto& e : entries)
        b.AddEntry(e);
    return dir.Write(name, b.Finish());
}

std::vector<std::string> WorkerFixture::ReportTexts() const
{
    std::vector<std::string> texts;
    for (const auto& r : ui.Reports())
        texts.push_back(r.text);
    return texts;
}

} // namespace keldor::test
