#pragma once
// Deep recovery of a repair's damaged entries on the other cores, a little ahead of the
// repair, which adds the entries to the new archive one by one in their order. Each thread
// tests the entries it takes through an archive object of its own (opened from the same file)
// and recovers those that fail into an unnamed file in the cache; the repair then takes that
// recovery instead of running it itself. The search's budget is a count of work, so a
// recovery comes out byte for byte the same on whichever thread it ran.

#include "engine/zip/DeepRecovery.h"
#include "engine/zip/ZipArchive.h"
#include "operations/DamagedEntryFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class DeepAhead {
public:
    // Recovers the entries of zip (opened from path) that fail their test, in index order, on
    // up to threads threads, at most window entries ahead of the caller, with options (its
    // progress is not used; its stop request is asked by every thread). Starts nothing when
    // threads is 0.
    DeepAhead(const CZipArchive& zip, const std::string& path, const DeepRecoveryOptions& options,
              const std::string& cache, unsigned threads, std::uint32_t window = 8);
    // Stops the threads; recoveries under way are broken off.
    ~DeepAhead();
    DeepAhead(const DeepAhead&) = delete;
    DeepAhead& operator=(const DeepAhead&) = delete;

    // The recovery of entry index when a thread made it (waiting while one is at work on it),
    // for the caller's header of it; nothing when none did, or for another header: the caller
    // recovers the entry itself. Entries are taken in index order; those passed over are
    // dropped.
    std::optional<DeepRecovered> Take(std::uint32_t index, const CZipFileHeader& header);

private:
    static constexpr std::uint64_t kLargestAhead = std::uint64_t{64} << 20;

    enum class State { Free, Working, Ready };
    struct Slot {
        State state = State::Free;
        std::optional<DeepRecovered> recovered;
    };

    void Work(const std::string& path);
    std::optional<DeepRecovered> Recover(CZipArchive& own, std::uint32_t index);

    DeepRecoveryOptions m_options;
    std::string m_cache;
    // What the caller's archive object lists: a thread's own object must list the same.
    std::vector<EntryDataFacts> m_facts;
    std::mutex m_mutex;
    std::condition_variable m_ready; // the caller waits here
    std::condition_variable m_room;  // threads wait here
    std::vector<Slot> m_slots;
    std::size_t m_next = 0;  // the next slot a thread may begin
    std::size_t m_taken = 0; // the caller's next slot
    std::uint32_t m_window;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
