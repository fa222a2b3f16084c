// Opens an archive and prints its entry names, one per line, the way `zipinfo -1` does.
// With -q only the count is printed (to time opening and listing without the terminal).
// Exit status: 0 intact, 1 opened with a damaged directory, 2 could not be opened.

#include "engine/zip/RebuildError.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    bool quiet = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-q") == 0)
            quiet = true;
        else
            path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: keldor-list [-q] ARCHIVE\n");
        return 2;
    }
    CZipArchive zip;
    try {
        zip.Open(path, CZipArchive::zipOpenReadOnly);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keldor-list: %s\n", e.what());
        return 2;
    }
    const int count = zip.GetEntryCount();
    std::string out;
    CZipFileHeader header;
    for (int i = 0; i < count; ++i) {
        if (!zip.GetEntryInfo(header, static_cast<std::uint32_t>(i)))
            continue;
        if (!quiet) {
            out.append(header.GetName());
            out.push_back('\n');
        }
    }
    if (quiet)
        std::printf("%d entries%s\n", count, zip.IsHeaderDamaged() ? " (damaged)" : "");
    else
        std::fwrite(out.data(), 1, out.size(), stdout);
    const bool damaged = zip.IsHeaderDamaged();
    zip.Close(true);
    return damaged ? 1 : 0;
}
