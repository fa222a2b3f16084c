#pragma once
// Tests the entries of an archive on threads of their own, a little ahead of a caller that
// goes through them one by one: the test worker, which only reports; extract, which writes
// each entry; and repair, which copies each entry that tests good into a new archive. Each
// thread reads the archive through an archive object of its own, opened from the same file;
// when that object does not list exactly the caller's entries, the thread does nothing. An
// entry no thread has begun when the caller gets to it is the caller's own to test, so the
// caller never waits for a thread that is still starting or falling behind (an archive of
// many tiny entries). Results are the same whoever tests an entry.

#include "engine/zip/ZipArchive.h"

#include <condition_variable>
#include <cstdint>
#include <atomic>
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
    // will take them, on up to threads threads, at most window entries ahead of the caller.
    // With keepBytes, the data of entries decoded in one piece is kept for the caller, as
    // long as the data kept and not yet taken stays within keepBytes (one entry is always
    // allowed); the threads wait for room. With a salvageLevel of 1 to 9, the good front of
    // an entry that fails its test is found, and what follows its last whole block deflated
    // at that level, on the thread (a repair's work), as long as what is held so stays
    // within kSalvageBytes; else the caller does it. Starts nothing when threads is 0.
    TestAhead(const CZipArchive& like, const std::string& path, const std::string& password,
               std::vector<std::uint32_t> order, unsigned threads, std::uint32_t window = 64,
               std::uint64_t keepBytes = 0, int salvageLevel = 0);
    static constexpr std::uint64_t kSalvageBytes = std::uint64_t{32} << 20;
    // Stops the threads; tests under way are broken off.
    ~TestAhead();
    TestAhead(const TestAhead&) = delete;
    TestAhead& operator=(const TestAhead&) = delete;

    // The result for entry index, waiting while a thread is still on it; meanwhile progress
    // hears how far that test got, and a false from it gives up waiting (not known). Entries
    // are taken in the order given; entries passed over are dropped, and an entry that is not
    // next in that order, or that no thread has begun, is not known.
    Result Take(std::uint32_t index, const Progress& progress = nullptr);

private:
    enum class State { Free, Testing, Ready, Gone };
    struct Slot {
        std::uint32_t index = 0;
        State state = State::Free;
        Result result;
        // The test under way reads these without the lock, at every piece it decodes.
        std::atomic<std::uint64_t> total{0}; // progress of the test under way
        std::atomic<std::uint64_t> done{0};
        std::atomic<bool> passedOver{false}; // the caller no longer wants it
        std::uint64_t reserved = 0; // bytes counted against keepBytes for its data
        std::uint64_t salvageHeld = 0; // bytes counted against kSalvageBytes for its salvage
    };
    // What an archive object must list to test for the caller: the caller's own entries.
    struct EntryFacts {
        EntryDataFacts data;
        std::string name;
        bool operator==(const EntryFacts&) const = default;
    };
    static std::vector<EntryFacts> FactsOf(const CZipArchive& zip);
    // Whether zip, just opened, lists the caller's entries; sizes the caller found stated cut
    // to 32 bits (CZipArchive::AdoptWrappedSizes) are taken over first.
    bool TakeCallersSizes(CZipArchive& zip) const;
    static void NoteFailure(const CZipArchive& zip, Result& result);
    void Work(const std::string& path, const std::string& password);
    // The salvage of a slot's entry that failed its test (see the constructor); nothing when
    // there is none to hand over. Completes the test when it was left to the salvage.
    std::optional<CZipArchive::SalvagedPrefix> Salvage(CZipArchive& zip, Slot& slot, Result& result);
    // Gives back what a slot taken or passed over holds. Lock held.
    void Release(Slot& slot);
    // One waiting thread goes on where one slot's room was made; it wakes the next when
    // there is room for more (so no herd of threads is woken for one slot). Lock held.
    void WakeOneThread();
    // For a test under way: whether to go on.
    bool Wanted(const Slot& slot) const { return !m_stop.load(std::memory_order_relaxed) && !slot.passedOver.load(std::memory_order_relaxed); }

    std::mutex m_mutex;
    std::condition_variable m_resultReady; // the caller waits here
    std::condition_variable m_roomMade;    // threads wait here
    std::vector<Slot> m_slots;
    std::vector<EntryFacts> m_facts;
    std::size_t m_next = 0;  // the next slot a thread may begin
    std::size_t m_taken = 0; // the caller's next slot
    std::uint32_t m_window;
    std::uint64_t m_keepBytes;
    std::uint64_t m_kept = 0; // reserved by slots not taken yet
    int m_salvageLevel;
    std::uint64_t m_salvageHeld = 0; // salvage held by slots not taken yet
    unsigned m_waitingThreads = 0;       // threads waiting for room
    std::size_t m_awaited = SIZE_MAX;    // the slot the caller waits for
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace keldor
