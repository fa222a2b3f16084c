#pragma once
// Tests the entries of an archive on threads of their own, a little ahead of a caller that
// goes through them one by one: the test worker, which only reports, and repair, which copies
// each entry that tests good into a new archive meanwhile. Each thread reads the archive
// through an archive object of its own, opened from the same file; when that object does not
// list exactly the caller's entries, nothing is tested ahead and the caller tests every entry
// itself, as it would anyway. Results are the same whatever the number of threads.

#include "engine/ZipArchive.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CTestAhead {
public:
    struct Result {
        bool known = false;         // tested ahead; else the caller tests the entry itself
        bool tested = false;        // the data checked out
        bool wrongPassword = false; // the test was refused for a wrong password
        // The data the test decoded, when asked to keep it (for an extraction: give it to the
        // caller's archive object with AdoptDecoded).
        CZipArchive::DecodedEntry decoded;
    };
    // (bytes of the entry, bytes tested so far) -> keep waiting.
    using Progress = std::function<bool(std::uint64_t total, std::uint64_t done)>;

    // Tests the entries of like (opened from path) with password, in the order the caller
    // will take them, on up to threads threads, at most window entries ahead of the caller.
    // With keepBytes, the data of entries decoded in one piece is kept for the caller, as
    // long as the data kept and not yet taken stays within keepBytes (one entry is always
    // allowed); the threads wait for room. Starts nothing when threads is 0.
    CTestAhead(const CZipArchive& like, const std::string& path, const std::string& password,
               std::vector<std::uint32_t> order, unsigned threads, std::uint32_t window = 64,
               std::uint64_t keepBytes = 0);
    // Stops the threads; tests under way are broken off.
    ~CTestAhead();
    CTestAhead(const CTestAhead&) = delete;
    CTestAhead& operator=(const CTestAhead&) = delete;

    // The result for entry index, waiting while a thread is still on it; meanwhile progress
    // hears how far that test got, and a false from it gives up waiting (not known). Entries
    // are taken in the order given; entries passed over are dropped, and an entry that is not
    // next in that order is not known.
    Result Take(std::uint32_t index, const Progress& progress = nullptr);

private:
    struct Slot {
        std::uint32_t index = 0;
        Result result;
        bool ready = false;
        std::uint64_t total = 0; // progress of the test under way
        std::uint64_t done = 0;
        std::uint64_t reserved = 0; // bytes counted against keepBytes for its data
    };
    void Work(CZipArchive& zip, std::size_t first, std::size_t step);
    // Gives back what a slot taken or passed over holds. Lock held.
    void Release(Slot& slot);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Slot> m_slots;
    // By thread: it ended, its slots will not come. Bytes, not bits: each is written by its
    // own thread.
    std::vector<std::uint8_t> m_threadGone;
    std::size_t m_taken = 0;        // the caller's next slot
    std::uint32_t m_window;
    std::uint64_t m_keepBytes;
    std::uint64_t m_kept = 0; // reserved by slots not taken yet
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};
