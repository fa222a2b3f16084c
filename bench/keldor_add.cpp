// Creates ARCHIVE and adds FOLDER to it recursively, the way `zip -r ARCHIVE FOLDER` run in
// FOLDER's parent does: every folder and file stored under its path relative to that parent.
// Exit status: 0 done, 1 something could not be added, 2 usage or archive error.

#include "engine/zip/ZipArchive.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: keldor-add ARCHIVE FOLDER\n");
        return 2;
    }
    const fs::path folder = fs::absolute(argv[2]).lexically_normal();
    const std::string root = folder.parent_path().string();
    std::vector<std::string> paths{folder.string()};
    for (const auto& e : fs::recursive_directory_iterator(folder))
        paths.push_back(e.path().string());
    std::sort(paths.begin() + 1, paths.end());
    int failed = 0;
    try {
        CZipArchive zip;
        zip.Open(argv[1], CZipArchive::zipCreate);
        zip.AddFilesAhead(paths);
        for (const auto& p : paths) {
            if (!zip.AddFile(p, true, nullptr, root)) {
                std::fprintf(stderr, "not added: %s\n", p.c_str());
                failed = 1;
            }
        }
        zip.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keldor-add: %s\n", e.what());
        return 2;
    }
    return failed;
}
