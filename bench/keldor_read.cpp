// Tests or extracts every entry of an archive with the engine, for the read benchmark.
//   keldor-read test ARCHIVE
//   keldor-read extract ARCHIVE FOLDER
// Exit status 0 when every entry passed, 1 otherwise.

#include "engine/zip/ZipArchive.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3 || (std::string(argv[1]) == "extract" && argc < 4)) {
        std::fprintf(stderr, "usage: keldor-read test ARCHIVE | extract ARCHIVE FOLDER\n");
        return 2;
    }
    const bool extract = std::string(argv[1]) == "extract";
    int failed = 0;
    try {
        CZipArchive zip;
        zip.Open(argv[2], CZipArchive::zipOpenReadOnly);
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            const auto index = static_cast<std::uint32_t>(i);
            try {
                const bool ok = extract ? zip.ExtractEntry(index, argv[3]) : zip.TestEntry(index);
                failed += ok ? 0 : 1;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "entry %d: %s\n", i, e.what());
                zip.CloseEntry(std::string(), true);
                ++failed;
            }
        }
        zip.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
