// Interim front end: lists an archive, damaged or not. The full command set replaces it.

#include "engine/ZipArchive.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "res/samples/damaged-sample.zip";
    CZipArchive zip;
    try {
        zip.Open(path, CZipArchive::zipOpenReadOnly);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keldor: %s: The Zip File is irreparably damaged or has unsupported format (%s)\n",
                     path.c_str(), e.what());
        return 2;
    } catch (...) {
        std::fprintf(stderr, "keldor: %s: The Zip File is irreparably damaged or has unsupported format\n",
                     path.c_str());
        return 2;
    }
    std::printf("Archive: %s%s\n", path.c_str(),
                zip.IsHeaderDamaged() ? "  (header damaged: entries rebuilt from local headers)" : "");
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        CZipFileHeader h;
        if (zip.GetEntryInfo(h, static_cast<std::uint16_t>(i)))
            std::printf("%10u %10u  %s\n", h.m_uncompressedSize, h.m_compressedSize, h.GetName().c_str());
    }
    zip.Close(true);
    return 0;
}
