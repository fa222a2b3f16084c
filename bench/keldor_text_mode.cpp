// What the text-mode check costs: on a sound archive, the check that its records line up
// against opening it in the engine; on the same archive widened by a text-mode transfer, the
// restoring copy in megabytes per second. Usage: keldor-text-mode SOUND WIDENED [runs]

#include "engine/zip/TextModeTransfer.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipBigFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <typename F>
double Best(int runs, F&& run)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: keldor-text-mode SOUND WIDENED [runs]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    bool linedUp = false;
    const double check = Best(runs, [&] {
        CZipBigFile file;
        file.OpenOrThrow(argv[1], CZipBigFile::modeRead);
        linedUp = keldor::RecordsLineUp(file, false);
    });
    const double open = Best(runs, [&] {
        CZipArchive zip;
        zip.Open(argv[1], CZipArchive::zipOpenReadOnly);
        zip.Close();
    });
    bool restored = false;
    std::uint64_t length = 0;
    const double restore = Best(runs, [&] {
        CZipBigFile file;
        file.OpenOrThrow(argv[2], CZipBigFile::modeRead);
        length = file.GetLength();
        restored = keldor::RestoreWidenedArchive(file, "/tmp").Valid();
    });
    std::printf("sound archive: lines up %s; check %.3f ms, engine open %.3f ms (check = %.1f %% of an open)\n",
                linedUp ? "yes" : "NO", check * 1e3, open * 1e3, 100.0 * check / open);
    std::printf("widened archive: restored %s; %.1f MB in %.3f s (%.0f MB/s)\n", restored ? "yes" : "NO",
                static_cast<double>(length) / 1e6, restore, static_cast<double>(length) / 1e6 / restore);
    return linedUp && restored ? 0 : 1;
}
