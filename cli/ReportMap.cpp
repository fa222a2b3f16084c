/*
 * Checks where a map image may go and later writes it. ReportMapRefusal judges the path by its
 * extension, its spelling and what stat finds there, and returns the first objection as text.
 * WriteReportMap joins the archive's layout with the report data, hands the map to WriteMapImage
 * and turns a returned reason into an error line and false.
 */
#include "cli/ReportMap.h"

#include "cli/Session.h"
#include "operations/ArchiveMap.h"
#include "operations/ArchiveMapImage.h"
#include "operations/OperationReport.h"
#include "engine/zip/ZipArchive.h"

#include <sys/stat.h>

namespace {

// Both name one existing file (through links, other spellings, hard links).
bool SameExistingFile(const std::string& a, const std::string& b)
{
    // Device and inode together identify a file. Both calls must succeed, so a path that does not
    // exist yet is never the same file.
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string ReportMapRefusal(const std::string& file, const std::string& archive, const std::string& target)
{
    if (!MapImageFormatOf(file))
        return file + ": the map is written as PNG or SVG; give the file the extension .png or .svg";
    // Equal spelling is tested as well because it also holds when stat fails on the path.
    if (file == archive || SameExistingFile(file, archive))
        return file + ": this is the archive itself; the map goes into a file of its own";
    // An empty target means there is no repaired archive to protect.
    if (!target.empty() && (file == target || SameExistingFile(file, target)))
        return file + ": this is the repaired archive; the map goes into a file of its own";
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return file + ": this is a folder";
    return {};
}

bool WriteReportMap(const std::string& file, const CZipArchive& zip, const ReportData& data,
                    const std::vector<String>* covered)
{
    if (zip.m_storage.GetSpanMode() != 0) {
        PrintError(file + ": no map is drawn of a split archive: its entries lie in several files");
        return false;
    }
    const ArchiveMap map = BuildArchiveMap(ReadArchiveLayout(zip), data, covered);
    // Only the last part of the archive's path is passed on as its name, without the folders.
    const std::string why = WriteMapImage(map, BaseName(zip.GetArchivePath()), file);
    if (why.empty())
        return true;
    PrintError(file + ": the map could not be written: " + why);
    return false;
}
