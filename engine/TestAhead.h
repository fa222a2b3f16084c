#pragma once
// Tests the entries of an archive in order on a thread of its own, a little ahead of a caller
// that goes through them one by one and spends its own time on something else (repair copies
// each entry that tests good into a new archive). The tests then run on another core while
// the caller copies. The thread reads the archive through an archive object of its own,
// opened from the same file; when that object does not list exactly the caller's entries,
// nothing is tested ahead and the caller tests every entry itself, as it would anyway.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CZipArchive;

class CTestAhead {
public:
    struct Result {
        bool known = false;         // tested ahead; else the caller tests the entry itself
        bool tested = false;        // the data checked out
        bool wrongPassword = false; // the test was refused for a wrong password
    };

    // Tests the entries of like (opened from path) with password, at most window entries
    // ahead of the last one taken. Starts no thread when threads is 0.
    CTestAhead(const CZipArchive& like, const std::string& path, const std::string& password, unsigned threads,
               std::uint32_t window = 64);
    // Stops the thread; a test under way is broken off.
    ~CTestAhead();
    CTestAhead(const CTestAhead&) = delete;
    CTestAhead& operator=(const CTestAhead&) = delete;

    // The result for entry index, waiting while the thread is still on it. Entries are to be
    // taken in ascending order; one taken out of order, or past a stop, is not known.
    Result Take(std::uint32_t index);

private:
    void Work(CZipArchive& zip);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Result> m_results;
    std::uint32_t m_done = 0;   // entries [0, m_done) have their result
    std::uint32_t m_taken = 0;  // the caller is at entry m_taken
    std::uint32_t m_window;
    bool m_stop = false;
    bool m_running = false;
    std::thread m_thread;
};
