#pragma once
// Reads and deflates the files a caller is about to add, ahead of their turn, on the cores
// the archive writer leaves idle. The archive is still written by one thread, in the order
// the files are added; only the deflate work of the files queued behind the one being written
// moves to other threads. The bytes come out exactly as the writer would make them itself
// (the same whole-buffer deflate at the same level), so an archive does not depend on the
// number of cores.
//
// Memory stays bounded: a file is taken up only while the bytes held for files read ahead stay
// within a budget (one file is always allowed, so any file under the whole-buffer limit gets
// its turn), and files past that limit, folders, pipes and devices are left to the writer.

#include "engine/parallel/WholeBufferCodec.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keldor {

// One file's data, read and deflated. ready is false when it was not done ahead (the writer
// then reads and deflates the file itself, as it always did).
struct DeflatedFile {
    bool ready = false;
    int level = 0;
    std::uint64_t size = 0; // bytes read from the file
    std::uint32_t crc = 0;
    std::unique_ptr<std::uint8_t[]> data; // the raw deflate stream
    std::size_t dataSize = 0;
};

class DeflateAhead {
public:
    // Bytes held for files read ahead (their input while deflating, then their output).
    static constexpr std::uint64_t kMemoryBudget = std::uint64_t{96} << 20;

    // Starts threads (0: nothing is done ahead) that work through paths in order, at level
    // (1..9), taking files of at most fileLimit bytes. sizes, when given (one per path), are
    // the lengths the caller found, 0 for what is no readable plain file: the threads then
    // do not look at each path again before they take it up.
    DeflateAhead(std::vector<std::string> paths, int level, std::uint64_t fileLimit, unsigned threads,
                 std::vector<std::uint64_t> sizes = {});
    // Stops the threads without waiting: a file being deflated is finished by its thread, which
    // then ends on its own (a deflate cannot be broken off, and a cancel must not wait).
    ~DeflateAhead();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    // The data of path when it is the next path queued (queued paths before it are dropped:
    // the caller skipped them), waiting for a thread that is still on it while stop (when
    // given) says to go on. Not ready when path is not queued, or was not or could not be
    // done ahead, or the wait was stopped.
    DeflatedFile Take(const std::string& path, const std::function<bool()>& stop = nullptr);
    int Level() const { return m_state->level; }
    // The most bytes held at once so far (input and output of files done ahead).
    std::uint64_t PeakHeld();

    // How many threads work ahead: one per usable core, none on a single one (the writer's
    // own thread would only be slowed down).
    static unsigned ThreadsForThisMachine();

private:
    struct State;
    struct Job {
        std::string path;
        std::optional<std::uint64_t> size; // as the caller found it
        bool looked = false;   // stat'ed and found worth doing
        bool claimed = false;
        bool done = false;
        bool dropped = false;  // the caller went past it
        std::uint64_t held = 0; // bytes counted against the budget
        DeflatedFile result;
    };
    static void Work(const std::shared_ptr<State>& state);
    // Claims the next job worth doing, waiting for room in the budget; null when there is
    // none left or the threads are to stop. Called with the lock held.
    static Job* ClaimNext(State& state, std::unique_lock<std::mutex>& lock);
    // Whether the job is a file to do ahead; fills in what it will hold. Lock held.
    static bool WorthDoing(const State& state, Job& job);
    static void Prepare(const State& state, Job& job, WholeDeflater& deflater);

    // What the threads and the writer share; a thread keeps it alive until it ends.
    struct State {
        int level = 0;
        std::uint64_t fileLimit = 0;
        std::vector<Job> jobs;
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t next = 0;  // next job a thread may claim
        std::size_t taken = 0; // next job the writer takes
        std::uint64_t held = 0;
        std::uint64_t heldByWriter = 0; // the last job taken, until the next Take
        std::uint64_t peakHeld = 0;
        bool stop = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace keldor
