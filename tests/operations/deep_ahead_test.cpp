// Deep recovery of independent entries on other threads, ahead of the repair that adds them
// in order: what a thread recovered is byte for byte what the repair would recover itself,
// for damaged entries only, and the repair's result is the same with one thread or many.

#include "engine/zip/ZipArchive.h"
#include "operations/DeepAhead.h"
#include "support/DeflateStreams.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unistd.h>

using namespace keldor::test;

namespace {

std::string Lines(std::size_t size, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::string text;
    char line[160];
    while (text.size() < size) {
        std::snprintf(line, sizeof line, "2021-03-04 %06u WARN [w-%u] PUT /orders/%u took=%ums id=%016llx\n",
                      static_cast<unsigned>(rng() % 1000000), static_cast<unsigned>(rng() % 16),
                      static_cast<unsigned>(rng() % 9999), static_cast<unsigned>(rng() % 900),
                      static_cast<unsigned long long>(rng()));
        text += line;
    }
    text.resize(size);
    return text;
}

std::string FileText(int fd)
{
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

struct Inline {
    std::string output;
    DeepRecoveryResult result;
};

Inline RecoverHere(const CZipArchive& zip, const CZipFileHeader& header)
{
    Inline here;
    here.result = RecoverDeflatedEntry(zip, header, [&here](const std::uint8_t* d, std::size_t n) {
        here.output.append(reinterpret_cast<const char*>(d), n);
        return true;
    });
    return here;
}

} // namespace

TEST(DeepAhead, RecoversTheDamagedEntriesAsTheRepairWouldItself)
{
    // Every other entry damaged (a flipped byte or a zeroed sector), a stored one among them.
    TempDir dir;
    ZipBuilder builder;
    std::vector<bool> damaged;
    for (unsigned k = 0; k < 9; ++k) {
        const std::string text = Lines(150000 + 20000 * k, k);
        const Bytes packed = RawDeflateBytes(Bytes(text.begin(), text.end()), 6);
        std::string data(packed.begin(), packed.end());
        const bool hurt = k % 2 == 1;
        if (hurt && k % 4 == 1)
            data[data.size() * 4 / 10] = static_cast<char>(data[data.size() * 4 / 10] ^ 0x20);
        else if (hurt)
            std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2), 512, '\0');
        FixtureEntry entry{"e" + std::to_string(k) + ".log", data};
        entry.method = 8;
        entry.plain = text;
        if (k == 4) {
            entry = FixtureEntry{"stored.txt", text};
        }
        builder.AddEntry(entry);
        damaged.push_back(hurt);
    }
    const std::string archive = dir.Write("damaged.zip", builder.Finish());
    CZipArchive zip;
    zip.Open(archive, CZipArchive::zipOpenReadOnly);

    DeepAhead ahead(zip, archive, DeepRecoveryOptions{}, dir.Path().string(), 3);
    int takenAhead = 0;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(zip.GetEntryCount()); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        CZipFileHeader header;
        ASSERT_TRUE(zip.GetEntryInfo(header, i));
        std::optional<DeepRecovered> ready = ahead.Take(i, header);
        if (!damaged[i]) {
            EXPECT_FALSE(ready) << "an entry that checks out needs no recovery";
            continue;
        }
        // What the repair gets when no thread got to the entry first.
        const Inline here = RecoverHere(zip, header);
        if (!ready)
            continue;
        ++takenAhead;
        EXPECT_TRUE(FileText(ready->data.Get()) == here.output);
        EXPECT_EQ(ready->result.written, here.result.written);
        EXPECT_EQ(ready->result.afterDamage, here.result.afterDamage);
        EXPECT_EQ(ready->result.gaps, here.result.gaps);
        EXPECT_EQ(ready->result.budgetCut, here.result.budgetCut);
    }
    // Each recovery here takes far longer than a thread needs to get ahead of it.
    EXPECT_GT(takenAhead, 0);
    zip.Close(true);
}
