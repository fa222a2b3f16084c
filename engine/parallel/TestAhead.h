#pragma once
// Tests the entries of an archive on threads of their own, a little ahead of a caller that
// goes through them one by one: the test worker, which only reports; extract, which writes
// each entry; and repair, which copies each entry that tests good into a new archive. Each
// thread reads the archive through an archive object of its own, opened from the same file
// with the caller's entry list, shared read only (CZipArchive::OpenShared): a file, a read
// position and decoders of its own, no copy of the directory. When the file at the path is
// not the one the caller's list came from, the threads do nothing. An entry no thread has
// begun when the caller gets to it is the caller's own to test, so the caller never waits for
// a thread that is still starting or falling behind (an archive of many tiny entries).
// Results are the same whoever tests an entry.

#include "engine/zip/ZipArchive.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keldor {

class TestAhead {
public:
    struct Result {
        bool known = false;         // tested ahead; else the caller tests the entry itself
        bool tested = false;        // the data checked out
        bool wrongPassword = false; // the test was refused for a wrong password
        // Why the test failed (the engine's verdict on its own archive object).
        EntryFailure failure = EntryFailure::None;
        // What more the engine knew (CZipArchive::GetLastFailureReason, GetLastWrappedSizes):
        // sizes found are the caller's to adopt (AdoptWrappedSizes) before it reads the entry.
        std::string failureReason;
        std::optional<WrappedSizes> wrapped;
        // The data the test decoded, when asked to keep it (for an extraction: give it to the
        // caller's archive object with AdoptDecoded).
        CZipArchive::DecodedEntry decoded;
        // For an entry that failed its test, when asked for: its good front, with the rest
        // deflated (CZipArchive::DecodeSalvagedPrefix), for the caller's AddSalvagedPrefix.
        std::optional<CZipArchive::SalvagedPrefix> salvage;
    };
    // (bytes of the entry, bytes tested so far) -> keep waiting.
    using Progress = std::function<bool(std::uint64_t total, std::uint64_t done)>;

    // Tests the entries of like (opened from path) with password, in the order the caller
    // will take them, on up to threads threads, at most window entries ahead of the caller
    // (a wide window keeps the threads ahead of a caller that takes tiny entries faster than
    // a sleeping thread wakes; a result waiting in it is small unless it keeps data).
    // The threads read like's entry list: while this object lives, like stays open and its
    // list unchanged (the caller reads and extracts through it as it likes).
    // With keepBytes, the data of entries decoded in one piece is kept for the caller, as
    // long as the data kept and not yet taken stays within keepBytes (one entry is always
    // allowed); the threads wait for room. With a salvageLevel of 1 to 9, the good front of
    // an entry that fails its test is found, and what follows its last whole block deflated
    // at that level, on the thread (a repair's work), as long as what is held so stays
    // within kSalvageBytes; else the caller does it. Starts nothing when threads is 0.
    TestAhead(const CZipArchive& like, const std::string& path, const std::string& password,
               std::vector<std::uint32_t> order, unsigned threads, std::uint32_t window = 256,
               std::uint64_t keepBytes = 0, int salvageLevel = 0);
    static constexpr std::uint64_t kSalvageBytes = std::uint64_t{32} << 20;
    // Stops the threads; tests under way are broken off.
    ~TestAhead();
    TestAhead(const TestAhead&) = delete;
    TestAhead& operator=(const TestAhead&) = delete;

    // The result for entry index, waiting while a thread is still on it; meanwhile progress
    // hears how far that test got, and a false from it gives up waiting (not known). Entries
    // are taken in the order given; entries passed over are dropped, and an entry that is not
    // next in that order, that no thread has begun, or a small one (kOwnBelow) still under
    // test after a moment's wait, is not known.
    Result Take(std::uint32_t index, const Progress& progress = nullptr);

private:
    enum class State { Free, Testing, Ready, Gone };
    // One of the window's places: the entry at one position of the order while a thread tests
    // it or its result waits for the caller. Places are reused round the window; a place
    // goes to a later position only once the caller is past the position it held and no
    // thread is on it any more.
    struct Slot {
        std::size_t position = SIZE_MAX; // in the order; SIZE_MAX: never used
        std::uint32_t index = 0;
        State state = State::Free;
        bool busy = false; // a thread is on it (it may have been passed over meanwhile)
        std::uint64_t stored = 0; // the entry's stored bytes
        Result result;
        std::atomic<bool> ready{false}; // state is Ready: the caller may look without the lock
        // The test under way reads these without the lock, at every piece it decodes.
        std::atomic<std::uint64_t> total{0}; // progress of the test under way
        std::atomic<std::uint64_t> done{0};
        std::atomic<bool> passedOver{false}; // the caller no longer wants it
        std::uint64_t reserved = 0; // bytes counted against keepBytes for its data
        std::uint64_t salvageHeld = 0; // bytes counted against kSalvageBytes for its salvage
    };
    // A thread begins up to this many entries at once, as long as their stored bytes stay
    // within kRunBytes (an entry beyond that goes alone).
    static constexpr std::size_t kRunEntries = 8;
    static constexpr std::uint64_t kRunBytes = 64 << 10;
    // An entry up to this many stored bytes that is still under test when the caller gets to
    // it is tested by the caller after a moment (cheaper than sleeping until it is done).
    static constexpr std::uint64_t kOwnBelow = 16 << 10;
    // Results are handed over once the entries tested since the last handover are worth
    // this many stored bytes, counting kEntryCost for each entry besides its bytes.
    static constexpr std::uint64_t kHandOverBytes = 8 << 10;
    static constexpr std::uint64_t kEntryCost = 1 << 10;
    static void NoteFailure(const CZipArchive& zip, Result& result);
    void Work(const std::string& path, const std::string& password);
    // Tests the entry at position at, which this thread began.
    Result TestOne(CZipArchive& zip, std::size_t at, std::uint64_t keep);
    // Gives the caller the result of the entry at position at, or frees what it holds when
    // the caller passed it over. Lock held.
    void HandOver(std::size_t at, Result result);
    // The bytes the entry at position would keep for the caller (0: none), and its stored bytes.
    std::uint64_t KeepFor(const CZipArchive& zip, std::size_t position) const;
    std::uint64_t StoredBytes(const CZipArchive& zip, std::size_t position) const;
    // The place of position; whether it holds that position now.
    Slot& SlotOf(std::size_t position) { return m_slots[position % m_slots.size()]; }
    bool Holds(const Slot& slot, std::size_t position) const { return slot.position == position; }
    // Whether a thread may begin position: room in the window for room entries from it on,
    // its place free, and room for the keep bytes of data it would keep. Lock held.
    bool MayBegin(std::size_t position, std::uint64_t keep, std::size_t room) const;
    // The room a run from position needs to begin: a whole run, or what is left of the order.
    std::size_t RunRoom(std::size_t position) const;
    // Whether a waiting thread could begin a run now. Lock held.
    bool RunMayBegin() const;
    // The salvage of a slot's entry that failed its test (see the constructor); nothing when
    // there is none to hand over. Completes the test when it was left to the salvage.
    std::optional<CZipArchive::SalvagedPrefix> Salvage(CZipArchive& zip, Slot& slot, Result& result);
    // Gives back what a slot taken or passed over holds. Lock held.
    void Release(Slot& slot);
    // One waiting thread goes on when a run can begin; it wakes the next when there is room
    // for more (so no herd of threads is woken for one run). Lock held.
    void WakeOneThread();
    // For a test under way: whether to go on.
    bool Wanted(const Slot& slot) const { return !m_stop.load(std::memory_order_relaxed) && !slot.passedOver.load(std::memory_order_relaxed); }

    std::optional<CZipArchive::DirectoryShare> m_share;
    std::mutex m_mutex;
    std::condition_variable m_resultReady; // the caller waits here
    std::condition_variable m_roomMade;    // threads wait here
    std::vector<std::uint32_t> m_order;    // the entries, in the caller's order
    std::vector<Slot> m_slots;             // the window's places
    std::size_t m_next = 0;  // the next position a thread may begin
    std::uint64_t m_nextKeep = 0; // the data m_next's entry would keep (KeepFor)
    std::size_t m_taken = 0; // the caller's next position
    std::uint32_t m_window;
    std::uint64_t m_keepBytes;
    std::uint64_t m_kept = 0; // reserved by slots not taken yet
    int m_salvageLevel;
    std::uint64_t m_salvageHeld = 0; // salvage held by slots not taken yet
    unsigned m_waitingThreads = 0;       // threads waiting for room
    bool m_wakePending = false;          // one of them was woken and has yet to run
    std::size_t m_awaited = SIZE_MAX;    // the position the caller waits for
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace keldor
