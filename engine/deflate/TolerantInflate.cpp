#include "engine/deflate/TolerantInflate.h"

#include "engine/deflate/DeflateBlockProbe.h"
#include "engine/deflate/DeflateResync.h"
#include "engine/deflate/LostWindowAlign.h"
#include "engine/deflate/SilentDamage.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kChunk = 65536;
// A candidate block start is taken once this much decodes cleanly from it, or the stream ends
// there, or a whole block decodes.
constexpr std::uint64_t kConfirmOutput = 65536;
// Output kept from before a damaged spot: the window, and text to line a resumed window up
// against.
constexpr std::size_t kHistory = 256 * 1024;
// A damaged block is decoded to its end in memory; no real block is this long.
constexpr std::size_t kMaxResumedBlock = 16u << 20;
// Resumed output looked at to line the lost window up.
constexpr std::size_t kAlignOutput = 96 * 1024;
// Resumed output looked at to guess the lost bytes themselves.
constexpr std::size_t kFillOutput = 1u << 20;
// Output held in memory to look for damage inflate decoded through; past this it is not
// looked for.
constexpr std::size_t kSilentLimit = 256u << 20;
// How far from the point where such damage shows the output is still trusted before it, and
// decoding picks up after it.
constexpr std::size_t kSilentMargin = 512;
// Bits skipped past the symbol where such damage starts: flipped bits come in bursts.
constexpr std::uint64_t kBurst = 96;
// Bytes a closer start must decode the way the lost bytes were guessed before it is taken.
constexpr std::size_t kAgreeing = 16;
// Candidate bits probed between two looks at the caller's stop request; a probe is cheap, a
// look costs a call.
constexpr std::uint64_t kBitsBetweenLooks = 4096;

// The caller's stop request, remembered once it said yes: everything after that point only
// unwinds.
class StopCheck {
public:
    explicit StopCheck(const std::function<bool()>& ask) : m_ask(ask) {}
    bool operator()()
    {
        if (!m_stopped && m_ask && m_ask())
            m_stopped = true;
        return m_stopped;
    }
    bool Stopped() const { return m_stopped; }

private:
    const std::function<bool()>& m_ask;
    bool m_stopped = false;
};

// One raw inflate stream that can be started at any bit of the input.
class BitInflater {
public:
    BitInflater()
    {
        m_stream.zalloc = Z_NULL;
        m_stream.zfree = Z_NULL;
        m_stream.opaque = Z_NULL;
        m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
    }
    ~BitInflater()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    BitInflater(const BitInflater&) = delete;
    BitInflater& operator=(const BitInflater&) = delete;

    bool Ready() const { return m_ready; }

    // Positions the stream at bit `bitPos`; with a window, back-references before that point
    // read from it instead of failing.
    bool Start(std::span<const std::uint8_t> in, std::uint64_t bitPos, const std::vector<std::uint8_t>* window)
    {
        if (inflateReset(&m_stream) != Z_OK)
            return false;
        if (window != nullptr &&
            inflateSetDictionary(&m_stream, window->data(), static_cast<uInt>(window->size())) != Z_OK)
            return false;
        const std::uint64_t byte = bitPos >> 3;
        const int skip = static_cast<int>(bitPos & 7);
        if (byte >= in.size())
            return false;
        m_base = byte;
        if (skip != 0) {
            if (inflatePrime(&m_stream, 8 - skip, in[byte] >> skip) != Z_OK)
                return false;
            ++m_base;
        }
        m_in = in;
        m_stream.next_in = const_cast<Bytef*>(in.data() + m_base); // zlib never writes through it
        m_stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in.size() - m_base, std::numeric_limits<uInt>::max()));
        m_stream.total_in = 0;
        return true;
    }

    // Inflates into out, stopping at the next block boundary. Returns zlib's status.
    int Step(std::uint8_t* out, std::size_t size, std::size_t& produced, bool& atBlockEnd)
    {
        RefillInput();
        m_stream.next_out = out;
        m_stream.avail_out = static_cast<uInt>(size);
        const int status = inflate(&m_stream, Z_BLOCK);
        produced = size - m_stream.avail_out;
        // After the last block there is no further header to look at.
        atBlockEnd = (m_stream.data_type & 128) != 0 && (m_stream.data_type & 64) == 0;
        return status;
    }

    // The input bit that the stream has reached (exact at block boundaries).
    std::uint64_t BitPosition() const
    {
        return (m_base + m_stream.total_in) * 8 - static_cast<std::uint64_t>(m_stream.data_type & 7);
    }

private:
    bool InputLeft() const { return m_base + m_stream.total_in < m_in.size(); }

public:
    // Lets the stream read further into the same data (past a run that is not damage after all).
    void ExtendInput(std::span<const std::uint8_t> in) { m_in = in; }

private:

    void RefillInput()
    {
        if (m_stream.avail_in == 0 && InputLeft()) {
            const std::uint64_t at = m_base + m_stream.total_in;
            m_stream.next_in = const_cast<Bytef*>(m_in.data() + at);
            m_stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(m_in.size() - at, std::numeric_limits<uInt>::max()));
        }
    }

    z_stream m_stream{};
    bool m_ready = false;
    std::span<const std::uint8_t> m_in;
    std::uint64_t m_base = 0;
};

// Stretches of one repeated byte (zeros from an unreadable sector, 0xFF from erased flash) are
// never compressed data: deflate output is close to random. Unless they sit inside a stored
// block, they mark where the data was destroyed, exactly.
constexpr std::size_t kHoleRun = 64;

struct Hole {
    std::uint64_t begin;
    std::uint64_t end;
};

std::vector<Hole> FindHoles(std::span<const std::uint8_t> in)
{
    std::vector<Hole> holes;
    for (std::size_t i = 0; i < in.size();) {
        std::size_t j = i;
        if (in[i] == 0x00 || in[i] == 0xFF) {
            while (j < in.size() && in[j] == in[i])
                ++j;
        }
        if (j - i >= kHoleRun)
            holes.push_back({i, j});
        i = std::max(j, i + 1);
    }
    return holes;
}

// The first hole that starts at or after byte `from`.
const Hole* HoleFrom(const std::vector<Hole>& holes, std::uint64_t from)
{
    const auto it = std::lower_bound(holes.begin(), holes.end(), from,
                                     [](const Hole& h, std::uint64_t at) { return h.begin < at; });
    return it == holes.end() ? nullptr : &*it;
}

// The data a stream starting at bit `from` may read: up to the next hole.
std::span<const std::uint8_t> UpToHole(std::span<const std::uint8_t> in, const std::vector<Hole>& holes,
                                       std::uint64_t fromBit)
{
    const Hole* hole = HoleFrom(holes, fromBit >> 3);
    return hole == nullptr ? in : in.subspan(0, static_cast<std::size_t>(hole->begin));
}

enum class Header { Good, Fixed, Bad };

// What the block header at bitPos says. Compressors write fixed-code blocks only where they
// are tiny, mostly at the very end, while a decoder that lost its place after damage reads
// them all the time; such a block is trusted only when it leads cleanly to the stream's end.
Header ClassifyHeader(std::span<const std::uint8_t> in, std::uint64_t bitPos)
{
    if (ProbeDeflateBlock(in, bitPos) != DeflateBlockKind::None)
        return Header::Good;
    const std::uint64_t byte = bitPos >> 3;
    if (byte >= in.size())
        return Header::Bad;
    const unsigned low = in[byte] >> (bitPos & 7);
    const unsigned bits = (bitPos & 7) <= 5 ? low : (low | (byte + 1 < in.size() ? in[byte + 1] << (8 - (bitPos & 7)) : 0u));
    const unsigned type = (bits >> 1) & 3u;
    if (type == 1)
        return Header::Fixed;
    if (type == 0) {
        // An empty stored block is what a flush writes.
        const std::uint64_t aligned = (bitPos + 3 + 7) >> 3;
        if (aligned + 4 <= in.size() && in[aligned] == 0 && in[aligned + 1] == 0 && in[aligned + 2] == 0xFF &&
            in[aligned + 3] == 0xFF)
            return Header::Good;
    }
    return Header::Bad;
}

// A stream's last block ends where its data end, or just in front of the record after the
// data (a data descriptor, the next entry's header, the central directory). A decoder that
// lost its place reads a "last block" flag in half the false headers it meets and often an
// end code soon after; such an end deep inside the data is not believed.
constexpr std::uint64_t kEndSlack = 8;
constexpr std::uint64_t kRecordReach = 28;

bool BelievableEnd(std::span<const std::uint8_t> in, std::uint64_t endBit)
{
    const std::uint64_t byte = (endBit + 7) >> 3;
    if (byte + kEndSlack >= in.size())
        return true;
    const std::uint64_t last = std::min<std::uint64_t>(in.size() - 4, byte + kRecordReach);
    for (std::uint64_t i = byte; i <= last; ++i) {
        if (in[i] != 'P' || in[i + 1] != 'K')
            continue;
        const unsigned a = in[i + 2];
        const unsigned b = in[i + 3];
        if ((a == 1 && b == 2) || (a == 3 && b == 4) || (a == 5 && b == 6) || (a == 6 && (b == 6 || b == 7)) ||
            (a == 7 && b == 8))
            return true;
    }
    return false;
}

// Decodes from bitPos and says whether it runs cleanly far enough to trust it: to the
// stream's believable end, through two whole blocks that each start with a believable header, or for
// kConfirmOutput bytes. A fixed-code block on the way is accepted only when the stream then
// ends.
bool Confirm(BitInflater& inflater, std::span<const std::uint8_t> in, std::uint64_t bitPos,
             const std::vector<std::uint8_t>& window, std::vector<std::uint8_t>& scratch,
             const std::vector<Hole>& holes, StopCheck& stop)
{
    if (!inflater.Start(UpToHole(in, holes, bitPos), bitPos, &window))
        return false;
    std::uint64_t total = 0;
    int blocks = 0;
    bool fixedSeen = false;
    for (;;) {
        // A fixed-code block on the way is followed to the stream's end, however far that is.
        if (stop())
            return false;
        std::size_t produced = 0;
        bool atBlockEnd = false;
        const int status = inflater.Step(scratch.data(), scratch.size(), produced, atBlockEnd);
        total += produced;
        if (status == Z_STREAM_END)
            return BelievableEnd(in, inflater.BitPosition());
        if (status != Z_OK)
            return false;
        if (!fixedSeen && total >= kConfirmOutput)
            return true;
        if (!atBlockEnd)
            continue;
        const Header next = ClassifyHeader(in, inflater.BitPosition());
        if (next == Header::Bad)
            return false;
        if (next == Header::Fixed) {
            fixedSeen = true;
            continue;
        }
        if (!fixedSeen && ++blocks >= 2)
            return true;
    }
}

// A stored block may hold a run of one byte value as plain data: when the block starting at
// bit `next` is stored and the current limit falls inside its data, read on past it.
void ExtendOverStoredData(std::span<const std::uint8_t> in, const std::vector<Hole>& holes, std::uint64_t next,
                          std::span<const std::uint8_t>& readable, BitInflater& inflater)
{
    if (readable.size() == in.size() || ProbeDeflateBlock(in, next) != DeflateBlockKind::Stored)
        return;
    const std::uint64_t lengthAt = (next + 3 + 7) >> 3;
    const std::uint64_t dataBegin = lengthAt + 4;
    const std::uint64_t dataEnd = dataBegin + (in[lengthAt] | (static_cast<std::uint64_t>(in[lengthAt + 1]) << 8));
    while (readable.size() < in.size() && readable.size() >= dataBegin && readable.size() < dataEnd) {
        const Hole* hole = HoleFrom(holes, dataEnd);
        readable = hole == nullptr ? in : in.subspan(0, static_cast<std::size_t>(hole->begin));
    }
    inflater.ExtendInput(readable);
}

// Where a stream that decodes to its end with the wrong CRC may have gone wrong: the whole
// output as inflate gives it and the places to try, each with its output offset and the
// block holding it.
struct SilentPoint {
    std::size_t shows = 0;
    std::uint64_t blockBit = 0;
    std::uint64_t blockOutput = 0;
    std::uint64_t blockEndBit = 0;
};

struct SilentDamage {
    std::vector<std::uint8_t> output;
    std::vector<SilentPoint> points;
};

// The step in the joins of copies lies at the damage or up to a few symbols after it; the
// places tried start there and go back in these steps.
constexpr std::size_t kJoinStepBack = 1024;
constexpr std::size_t kJoinTries = 3;
constexpr std::size_t kLocalSteps = 3;
constexpr std::size_t kLocalTries = 2;
constexpr std::size_t kStepAhead[] = {4096, 8192, 16384};
// How much resumed output is compared with inflate's, and by how much fewer new strings it
// must have to be taken.
constexpr std::size_t kJudgedOutput = 65536;
constexpr double kClearlyBetter = 0.02;
// A resumed block whose window is unknown is judged by what follows it when at least this
// much of that decodes.
constexpr std::size_t kJudgedNext = 4096;
// Guessed lost bytes are judged on this much resumed output, when they stand in this many
// bytes of it at least, and may form at most this much larger a share of new strings.
constexpr std::size_t kGuessJudged = 1u << 20;
constexpr std::size_t kGuessesJudgedLeast = 64;
constexpr double kGuessMargin = 0.05;

std::optional<SilentDamage> LookForSilentDamage(std::span<const std::uint8_t> in, std::uint32_t expectedCrc,
                                                std::vector<std::uint8_t>& scratch, StopCheck& stop)
{
    BitInflater inflater;
    if (!inflater.Ready() || !inflater.Start(in, 0, nullptr))
        return std::nullopt;
    SilentDamage damage;
    struct Block {
        std::uint64_t bit;
        std::uint64_t output;
    };
    std::vector<Block> blocks = {{0, 0}};
    for (;;) {
        if (stop())
            return std::nullopt;
        std::size_t produced = 0;
        bool atBlockEnd = false;
        const int status = inflater.Step(scratch.data(), scratch.size(), produced, atBlockEnd);
        damage.output.insert(damage.output.end(), scratch.data(), scratch.data() + produced);
        if (damage.output.size() > kSilentLimit)
            return std::nullopt;
        if (status == Z_STREAM_END) {
            blocks.push_back({inflater.BitPosition(), damage.output.size()});
            break;
        }
        if (status != Z_OK)
            return std::nullopt;
        if (atBlockEnd)
            blocks.push_back({inflater.BitPosition(), damage.output.size()});
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < damage.output.size(); at += kChunk) {
        const std::size_t size = std::min(kChunk, damage.output.size() - at);
        crc = crc32(crc, damage.output.data() + at, static_cast<uInt>(size));
    }
    if (crc == expectedCrc || stop())
        return std::nullopt;
    // Two signs of where the damage is, tried in turn: the share of new strings (sharp on text
    // that repeats itself closely, but real text has stretches of new matter too) and the
    // joins of copies (sharp on text of any kind).
    std::vector<std::size_t> places;
    if (const auto shows = FindSilentDamage(damage.output))
        places.push_back(*shows);
    const auto add = [&places, &damage](std::size_t at) {
        if (at < damage.output.size() &&
            std::none_of(places.begin(), places.end(),
                         [at](std::size_t p) { return (at > p ? at - p : p - at) < kSilentMargin; }))
            places.push_back(at);
    };
    std::vector<std::size_t> steps;
    const auto addStep = [&](std::size_t step, std::size_t tries) {
        steps.push_back(step);
        for (std::size_t i = 0; i < tries && step >= i * kJoinStepBack; ++i)
            add(step - i * kJoinStepBack);
    };
    if (stop())
        return std::nullopt;
    const std::vector<StreamCopy> copies = CopiesInStream(in, kSilentLimit);
    if (stop())
        return std::nullopt;
    if (const auto step = FindSilentDamageAtJoins(damage.output, copies))
        addStep(*step, kJoinTries);
    // Real text has stretches of new matter of its own, so the share may not stay up: the
    // sharpest local steps come next.
    if (stop())
        return std::nullopt;
    for (const std::size_t step : FindLocalStepsAtJoins(damage.output, copies, kLocalSteps))
        addStep(step, kLocalTries);
    if (stop())
        return std::nullopt;
    // New matter just in front of the damage can pull a step ahead of it: last, each step is
    // tried a little further on.
    for (const std::size_t step : steps)
        for (const std::size_t ahead : kStepAhead)
            add(step + ahead);
    for (const std::size_t shows : places) {
        for (std::size_t b = 0; b + 1 < blocks.size(); ++b) {
            if (blocks[b + 1].output > shows) {
                damage.points.push_back({shows, blocks[b].bit, blocks[b].output, blocks[b + 1].bit});
                break;
            }
        }
    }
    if (damage.points.empty())
        return std::nullopt;
    return damage;
}

} // namespace

namespace {

TolerantInflateResult Run(std::span<const std::uint8_t> compressed, const InflateSink& sink,
                          const TolerantInflateOptions& options, StopCheck& stop)
{
    TolerantInflateResult result;
    if (stop())
        return result;
    BitInflater inflater;
    BitInflater trial;
    // Decodes what inflater decodes, with every unknown byte of the window holding another
    // value: where the two outputs differ, a byte came from lost data and is a gap.
    BitInflater twinInflater;
    if (!inflater.Ready() || !trial.Ready() || !twinInflater.Ready() || compressed.empty())
        return result;
    const std::vector<std::uint8_t> window(kWindow, options.placeholder);
    const std::uint8_t otherFill = options.placeholder ^ 0x80;
    const std::vector<std::uint8_t> otherWindow(kWindow, otherFill);
    std::vector<std::uint8_t> out(kChunk);
    std::vector<std::uint8_t> twinOut(kChunk);
    std::vector<std::uint8_t> scratch(kChunk);
    // What back-references see: the output, with unknown bytes where the window was lost;
    // and the same with those bytes holding otherFill instead of the placeholder.
    std::vector<std::uint8_t> history;
    std::vector<std::uint8_t> twinHistory;
    std::vector<std::uint8_t> dictionary;
    std::vector<std::uint8_t> twinDictionary;

    const auto room = [&] {
        return options.outputLimit == 0 ? kChunk
                                        : static_cast<std::size_t>(std::min<std::uint64_t>(
                                              kChunk, options.outputLimit - result.written));
    };
    const auto remember = [&history, &twinHistory](const std::uint8_t* data, const std::uint8_t* twin, std::size_t size) {
        history.insert(history.end(), data, data + size);
        twinHistory.insert(twinHistory.end(), twin, twin + size);
        if (history.size() > 2 * kHistory) {
            history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kHistory));
            twinHistory.erase(twinHistory.begin(), twinHistory.end() - static_cast<std::ptrdiff_t>(kHistory));
        }
    };
    // Gives bytes to the sink within the output limit; false when the sink asked to stop.
    // twin is the same output decoded with the other fill (data itself where all is known).
    bool afterDamage = false;
    const auto emit = [&](const std::uint8_t* data, const std::uint8_t* twin, std::size_t size) {
        if (options.outputLimit != 0)
            size = static_cast<std::size_t>(std::min<std::uint64_t>(size, options.outputLimit - result.written));
        if (stop())
            return false;
        if (size == 0)
            return true;
        remember(data, twin, size);
        result.written += size;
        if (afterDamage) {
            std::size_t gaps = 0;
            if (twin != data)
                for (std::size_t i = 0; i < size; ++i)
                    gaps += data[i] != twin[i] ? 1 : 0;
            result.afterDamage += size - gaps;
            result.gaps += gaps;
        } else {
            result.cleanPrefix += size;
        }
        if (!sink(data, size)) {
            result.stopped = true;
            return false;
        }
        return true;
    };
    const auto windowFromHistory = [&]() -> const std::vector<std::uint8_t>* {
        const std::size_t size = std::min(history.size(), kWindow);
        dictionary.assign(history.end() - static_cast<std::ptrdiff_t>(size), history.end());
        twinDictionary.assign(twinHistory.end() - static_cast<std::ptrdiff_t>(size), twinHistory.end());
        return &dictionary;
    };

    const std::vector<Hole> holes = FindHoles(compressed);
    // How many bytes were lost in front of a resumed block, judged on its output and (when
    // that is short) the blocks after it.
    const auto alignResumed = [&](const ResyncedBlock& rest, std::span<const std::uint8_t> before,
                                  std::vector<SymbolicByte>& sample) {
        sample = rest.output;
        if (!rest.lastBlock)
            ContinueSymbolically(UpToHole(compressed, holes, rest.endBit), rest.endBit, sample, kAlignOutput);
        return AlignLostWindow(before, sample, 0, kWindow);
    };
    // Gives the lost bytes (guessed where possible; the first of them may be known, as what a
    // decoder gave right up to the damage) and the rest of the block; with the lost length
    // unknown, nothing of the window is known.
    // How many bytes the stream gives from `bit` to its end, when it gets there without
    // another damaged spot; it decodes the way the main loop does, window content aside.
    const auto outputToEnd = [&](std::uint64_t bit) -> std::optional<std::uint64_t> {
        std::span<const std::uint8_t> reach = UpToHole(compressed, holes, bit);
        if (!twinInflater.Start(reach, bit, &window))
            return std::nullopt;
        ExtendOverStoredData(compressed, holes, bit, reach, twinInflater);
        std::uint64_t total = 0;
        for (;;) {
            // This runs to the stream's end without giving anything to the sink.
            if (stop())
                return std::nullopt;
            std::size_t produced = 0;
            bool atBlockEnd = false;
            const int status = twinInflater.Step(scratch.data(), scratch.size(), produced, atBlockEnd);
            total += produced;
            if (options.outputLimit != 0 && total > options.outputLimit)
                return std::nullopt;
            if (status == Z_STREAM_END)
                return total;
            if (status != Z_OK)
                return std::nullopt;
            if (!atBlockEnd)
                continue;
            const std::uint64_t next = twinInflater.BitPosition();
            ExtendOverStoredData(compressed, holes, next, reach, twinInflater);
            const Header header = ClassifyHeader(compressed, next);
            if (header == Header::Bad)
                return std::nullopt;
            if (header == Header::Fixed) {
                // Confirm starts the trial decoder afresh; this one goes on where it was.
                if (!Confirm(trial, compressed, next, window, out, holes, stop))
                    return std::nullopt;
            }
        }
    };
    // Where the number of bytes a damaged spot took is unknown but the rest of the stream
    // decodes to its end, the entry's stated size tells it: that many gap bytes keep every
    // later byte at its own offset and show where the data was lost. They come from the
    // stated size alone, so the window stays unknown all the same.
    const auto gapBeforeRest = [&](std::uint64_t restOutput) -> std::uint64_t {
        const std::uint64_t have = result.written + restOutput;
        return options.outputLimit != 0 && have < options.outputLimit ? options.outputLimit - have : 0;
    };
    // Whether a block resumed behind a hole with its window unknown was decoded with its own
    // codes. A hole that swallowed the block's end and the next block's header leaves the next
    // block's data to be decoded with the damaged block's codes; codes of like blocks are
    // alike, so that runs cleanly to a true block end, but it gets many symbols wrong, and
    // every later copy carries them on. What follows the resumed block decodes with its own
    // codes: the strings its copies from the resumed block form are ones the text had before
    // when that block is right, and new jumbles when it is not.
    const auto readsLikeWhatFollows = [&](const ResyncedBlock& rest) {
        if (rest.lastBlock)
            return true;
        // What follows, decoded with the rest as its window and with that unknown too. With
        // the window before the rest unknown, each of its bytes resolves on its own: only the
        // last window's worth is needed.
        std::vector<std::uint8_t> resumedWindow(kWindow, options.placeholder);
        const std::size_t tail = std::min(rest.output.size(), kWindow);
        ResolveResumedOutput({}, std::nullopt, {}, std::span<const SymbolicByte>(rest.output).last(tail),
                             options.placeholder, resumedWindow.data() + (kWindow - tail));
        const auto following = [&](const std::vector<std::uint8_t>& seen) {
            std::vector<std::uint8_t> next;
            const std::span<const std::uint8_t> reach = UpToHole(compressed, holes, rest.endBit);
            if (!twinInflater.Start(reach, rest.endBit, &seen))
                return next;
            while (next.size() < kJudgedOutput) {
                std::size_t produced = 0;
                bool atBlockEnd = false;
                const int status = twinInflater.Step(scratch.data(), kJudgedOutput - next.size(), produced, atBlockEnd);
                next.insert(next.end(), scratch.data(), scratch.data() + produced);
                if (status != Z_OK)
                    break;
            }
            return next;
        };
        const std::vector<std::uint8_t> withRest = following(resumedWindow);
        const std::vector<std::uint8_t> without = following(window);
        if (withRest.size() < kJudgedNext || withRest.size() != without.size())
            return true;
        // Only the strings that hold a byte the rest brought are judged: the rest's own codes
        // give strings the text had before, another block's codes jumbles.
        return AddedBytesReadAlike(history, withRest, without, options.placeholder, 0.0, 0);
    };
    const auto emitGap = [&](std::uint64_t size) {
        const std::vector<std::uint8_t> gap(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk)),
                                            options.placeholder);
        const std::vector<std::uint8_t> twinGap(gap.size(), otherFill);
        for (std::uint64_t left = size; left > 0;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, gap.size()));
            if (!emit(gap.data(), twinGap.data(), piece))
                return false;
            left -= piece;
        }
        return true;
    };
    // Guessed lost bytes are kept only when the strings they form where they are copied to
    // are as familiar as the rest of the text: a wrong guess forms strings never seen, and
    // every later copy carries it on, where a gap would only have stayed a gap.
    const auto guessesReadAlike = [&](std::span<const std::uint8_t> kept, std::span<const SymbolicByte> after,
                                      std::size_t lost, const std::vector<int>& guesses) {
        const std::span<const SymbolicByte> judged = after.first(std::min(after.size(), kGuessJudged));
        std::vector<std::uint8_t> with(judged.size());
        std::vector<std::uint8_t> without(judged.size());
        ResolveResumedOutput(kept, lost, guesses, judged, options.placeholder, with.data());
        ResolveResumedOutput(kept, lost, {}, judged, options.placeholder, without.data());
        return AddedBytesReadAlike(kept, with, without, options.placeholder, kGuessMargin, kGuessesJudgedLeast);
    };
    const auto emitResumed = [&](const ResyncedBlock& rest, std::span<const std::uint8_t> before,
                                 std::span<const std::uint8_t> twinBefore, const std::vector<SymbolicByte>& sample,
                                 std::optional<std::size_t> lost, std::span<const std::uint8_t> knownFirst,
                                 bool guess) {
        const std::vector<std::uint8_t> kept(before.begin(), before.end());
        const std::vector<std::uint8_t> twinKept(twinBefore.begin(), twinBefore.end());
        std::vector<int> guesses;
        if (lost && guess) {
            // Lost bytes are guessed from every place they are copied to, far past the block.
            std::vector<SymbolicByte> wide = rest.output;
            if (!rest.lastBlock)
                ContinueSymbolically(UpToHole(compressed, holes, rest.endBit), rest.endBit, wide, kFillOutput);
            const std::vector<SymbolicByte>& copiedTo = wide.size() > sample.size() ? wide : sample;
            guesses = GuessLostBytes(kept, copiedTo, *lost, knownFirst);
            if (!guessesReadAlike(kept, copiedTo, *lost, guesses))
                guesses.clear();
        }
        if (lost) {
            std::vector<std::uint8_t> lostBytes(*lost, options.placeholder);
            std::vector<std::uint8_t> twinLost(*lost, otherFill);
            for (std::size_t i = 0; i < guesses.size(); ++i)
                if (guesses[i] >= 0)
                    lostBytes[i] = twinLost[i] = static_cast<std::uint8_t>(guesses[i]);
            if (!emit(lostBytes.data(), twinLost.data(), lostBytes.size()))
                return false;
        } else {
            std::optional<std::uint64_t> restOutput = rest.output.size();
            if (!rest.lastBlock) {
                if (const auto more = outputToEnd(rest.endBit))
                    restOutput = *restOutput + *more;
                else
                    restOutput.reset();
                if (stop.Stopped())
                    return false;
            }
            if (restOutput && !emitGap(gapBeforeRest(*restOutput)))
                return false;
            remember(window.data(), otherWindow.data(), window.size());
        }
        std::vector<std::uint8_t> bytes(rest.output.size());
        std::vector<std::uint8_t> twin(rest.output.size());
        ResolveResumedOutput(kept, lost, guesses, rest.output, options.placeholder, bytes.data());
        ResolveResumedOutput(twinKept, lost, guesses, rest.output, otherFill, twin.data());
        return emit(bytes.data(), twin.data(), bytes.size());
    };

    std::uint64_t start = 0;
    if (options.expectedCrc && holes.empty() && options.searchLimit > 0) {
        if (const auto damage = LookForSilentDamage(compressed, *options.expectedCrc, scratch, stop)) {
            const std::span<const std::uint8_t> all(damage->output);
            for (const SilentPoint& point : damage->points) {
                if (stop())
                    return result;
                // The output is right up to a little before the point where it stops looking like
                // itself; decoding picks up again a little after it, inside the same block.
                const std::size_t cut = point.shows > kSilentMargin ? point.shows - kSilentMargin : 0;
                const auto before = all.subspan(cut > kHistory ? cut - kHistory : 0, cut > kHistory ? kHistory : cut);
                struct Attempt {
                    std::optional<ResyncedBlock> rest;
                    std::vector<SymbolicByte> sample;
                    std::optional<std::size_t> lost;
                    LostPrefix trusted;
                };
                // Clean data with a wrong CRC (a damaged header) can look damaged where the text
                // changes its kind, and a place tried may lie before or after the damage. There
                // decoding picks up again exactly where inflate was and gives exactly its bytes.
                const auto changesNothing = [&](const ResyncedBlock& rest, std::size_t lost) {
                    const std::size_t at = cut + lost;
                    const std::size_t span = std::min(rest.output.size(), all.size() > at ? all.size() - at : 0);
                    std::vector<std::uint8_t> bytes(span);
                    ResolveResumedOutput(before, lost, {}, std::span<const SymbolicByte>(rest.output).first(span),
                                         options.placeholder, bytes.data());
                    for (std::size_t i = 0; i < span; ++i) {
                        const SymbolicByte s = rest.output[i];
                        const bool known = s >= 0 || static_cast<std::size_t>(-s) > lost;
                        if (known && bytes[i] != all[at + i])
                            return false;
                    }
                    return span != 0;
                };
                const auto readsBetter = [&](const ResyncedBlock& rest, std::size_t lost) {
                    const std::size_t at = cut + lost;
                    const std::size_t span =
                        std::min({rest.output.size(), all.size() > at ? all.size() - at : 0, kJudgedOutput});
                    std::vector<std::uint8_t> bytes(span);
                    ResolveResumedOutput(before, lost, {}, std::span<const SymbolicByte>(rest.output).first(span),
                                         options.placeholder, bytes.data());
                    const double resumed = NewStringShare(before, bytes, options.placeholder);
                    const double astray = NewStringShare(before, all.subspan(at, span), options.placeholder);
                    return resumed + kClearlyBetter <= astray;
                };
                const auto attempt = [&](std::uint64_t blockOutput) {
                    Attempt a;
                    if (stop())
                        return a;
                    const auto resume = BitAtBlockOutput(compressed, point.blockBit, blockOutput);
                    if (!resume)
                        return a;
                    a.rest = ResyncInsideBlock(compressed, point.blockBit, *resume + kBurst, kMaxResumedBlock);
                    if (!a.rest || a.rest->endBit != point.blockEndBit)
                        return a;
                    a.lost = alignResumed(*a.rest, before, a.sample);
                    if (a.lost)
                        a.trusted = TrustLostPrefix(before, a.sample, *a.lost, all.subspan(cut));
                    return a;
                };
                Attempt chosen = attempt(point.shows + kSilentMargin - point.blockOutput);
                if (stop.Stopped())
                    return result;
                if (!chosen.lost || changesNothing(*chosen.rest, *chosen.lost))
                    continue;
                // What the astray decoder gave is right up to the damage itself: decoding can pick
                // up again just past it, losing less. Where the damage starts is only estimated,
                // so a closer start is taken only when what it decodes in front of the first
                // start agrees with what the lost bytes were guessed to be there: a start inside
                // the damage decodes bytes that do not.
                if (chosen.lost) {
                    const std::vector<int> guessed =
                        GuessLostBytes(before, chosen.sample, *chosen.lost, all.subspan(cut, chosen.trusted.right));
                    const auto agrees = [&](const Attempt& closer) {
                        if (!closer.lost || *closer.lost >= *chosen.lost)
                            return false;
                        const std::size_t span = *chosen.lost - *closer.lost;
                        if (span > closer.rest->output.size())
                            return false;
                        std::vector<std::uint8_t> bytes(span);
                        ResolveResumedOutput(before, closer.lost, {}, std::span<const SymbolicByte>(closer.rest->output).first(span),
                                             options.placeholder, bytes.data());
                        std::size_t compared = 0;
                        std::size_t same = 0;
                        for (std::size_t i = 0; i < span; ++i) {
                            const SymbolicByte s = closer.rest->output[i];
                            const int guess = guessed[*closer.lost + i];
                            const bool known = s >= 0 || static_cast<std::size_t>(-s) > *closer.lost;
                            if (!known || guess < 0)
                                continue;
                            ++compared;
                            same += bytes[i] == guess ? 1 : 0;
                        }
                        return compared >= kAgreeing && same * 20 >= compared * 19;
                    };
                    // Starting from where the fit first bends is a guess too (the damage may start
                    // later); where the fit turns down for good, the damage has started.
                    std::vector<std::size_t> bases = {chosen.trusted.damageBefore};
                    if (options.guessLostBytes)
                        bases.insert(bases.begin(), chosen.trusted.right);
                    for (const std::size_t base : bases) {
                        if (cut + base <= point.blockOutput)
                            continue;
                        Attempt closer = attempt(cut + base - point.blockOutput);
                        if (agrees(closer)) {
                            chosen = std::move(closer);
                            break;
                        }
                    }
                }
                if (stop.Stopped())
                    return result;
                if (chosen.lost && changesNothing(*chosen.rest, *chosen.lost))
                    chosen.lost.reset();
                // Picking up again in the right place gives text like the text before it;
                // the wrong place or the wrong window gives a jumble, as inflate did.
                if (chosen.lost && !readsBetter(*chosen.rest, *chosen.lost))
                    chosen.lost.reset();
                if (chosen.lost) {
                    const ResyncedBlock* rest = &*chosen.rest;
                    for (std::size_t at = 0; at < cut; at += kChunk)
                        if (!emit(all.data() + at, all.data() + at, std::min(kChunk, cut - at)))
                            return result;
                    afterDamage = true;
                    ++result.damagedSpots;
                    ++result.resumed;
                    if (!emitResumed(*rest, before, before, chosen.sample, chosen.lost, all.subspan(cut, chosen.trusted.right),
                                     options.guessLostBytes))
                        return result;
                    if (rest->lastBlock) {
                        result.reachedEnd = true;
                        return result;
                    }
                    start = rest->endBit;
                    break;
                }
            }
        }
    }
    if (stop())
        return result;
    std::span<const std::uint8_t> readable = UpToHole(compressed, holes, start);
    while (inflater.Start(readable, start, afterDamage ? windowFromHistory() : nullptr)) {
        // Only a window with unknown bytes in it needs the twin; a failed start of it (never
        // seen: it is the same start) counts the placeholder bytes as the gaps.
        const bool twinNeeded = afterDamage && dictionary != twinDictionary;
        const bool twinRuns = twinNeeded && twinInflater.Start(readable, start, &twinDictionary);
        ExtendOverStoredData(compressed, holes, start, readable, inflater);
        if (twinRuns)
            twinInflater.ExtendInput(readable);
        std::uint64_t blockStart = start;
        bool failed = false;
        for (;;) {
            if (stop())
                return result;
            const std::size_t space = room();
            if (space == 0)
                return result;
            std::size_t produced = 0;
            bool atBlockEnd = false;
            const int status = inflater.Step(out.data(), space, produced, atBlockEnd);
            const std::uint8_t* twin = out.data();
            if (twinNeeded) {
                std::size_t twinProduced = 0;
                bool twinAtBlockEnd = false;
                if (twinRuns)
                    twinInflater.Step(twinOut.data(), space, twinProduced, twinAtBlockEnd);
                if (!twinRuns || twinProduced != produced)
                    for (std::size_t i = 0; i < produced; ++i)
                        twinOut[i] = out[i] == options.placeholder ? otherFill : out[i];
                twin = twinOut.data();
            }
            if (produced > 0 && !emit(out.data(), twin, produced))
                return result;
            if (status == Z_STREAM_END) {
                result.reachedEnd = true;
                return result;
            }
            // A data error, or the data ends before the stream does.
            if (status != Z_OK) {
                failed = true;
                break;
            }
            if (!atBlockEnd)
                continue;
            // A decoder that went astray in a damaged block usually meets a bad block header
            // next, long before it meets an outright error.
            const std::uint64_t next = inflater.BitPosition();
            ExtendOverStoredData(compressed, holes, next, readable, inflater);
            if (twinRuns)
                twinInflater.ExtendInput(readable);
            const Header header = ClassifyHeader(compressed, next);
            if (header == Header::Bad ||
                (header == Header::Fixed && !Confirm(trial, compressed, next, window, scratch, holes, stop))) {
                failed = true;
                break;
            }
            blockStart = next;
        }
        if (stop.Stopped())
            return result;
        if (!failed)
            break;
        ++result.damagedSpots;

        // The damage lies in the block that started at blockStart, so the next good block
        // starts after it; the search goes on past the point where the error showed.
        // Stopped by a hole, the block reached it without ending, so the next block starts
        // behind the hole (or in it, and is lost).
        std::uint64_t from = blockStart + 1;
        const std::uint64_t errorBit = inflater.BitPosition();
        std::uint64_t damageEnd = errorBit;
        if (readable.size() < compressed.size() && errorBit + 8 >= readable.size() * 8) {
            const Hole* hole = HoleFrom(holes, readable.size());
            if (hole != nullptr) {
                from = std::max(from, hole->end * 8);
                damageEnd = hole->end * 8;
            }
        }

        // First choice: the rest of the damaged block, decoded with its own codes, which
        // leads exactly to the next block.
        if (options.searchLimit > 0) {
            const auto rest = ResyncInsideBlock(UpToHole(compressed, holes, damageEnd), blockStart, damageEnd,
                                                kMaxResumedBlock);
            std::vector<SymbolicByte> sample;
            std::optional<std::size_t> lost;
            bool taken = rest && rest->endBit <= compressed.size() * 8 &&
                         (rest->lastBlock || (ClassifyHeader(compressed, rest->endBit) != Header::Bad &&
                                              Confirm(trial, compressed, rest->endBit, window, scratch, holes, stop)));
            if (stop.Stopped())
                return result;
            if (taken) {
                lost = alignResumed(*rest, history, sample);
                // Lined up with the output before the damage, the rest is right; else only what
                // it reads like tells whether these were its own codes.
                taken = lost || readsLikeWhatFollows(*rest);
            }
            if (taken) {
                ++result.resumed;
                afterDamage = true;
                // Behind a hole the guesses brought back no whole stretch on the benchmark,
                // only wrong bytes among the right ones: the lost bytes stay gaps there.
                if (!emitResumed(*rest, history, twinHistory, sample, lost, {}, false))
                    return result;
                if (rest->lastBlock) {
                    result.reachedEnd = true;
                    return result;
                }
                start = rest->endBit;
                readable = UpToHole(compressed, holes, start);
                continue;
            }
        }

        const std::uint64_t endBit = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(compressed.size()) * 8, errorBit + options.searchLimit * 8);
        std::uint64_t found = 0;
        for (std::uint64_t bit = from; bit < endBit; ++bit) {
            if ((bit - from) % kBitsBetweenLooks == 0 && stop())
                return result;
            if (ProbeDeflateBlock(compressed, bit) == DeflateBlockKind::None)
                continue;
            if (Confirm(trial, compressed, bit, window, scratch, holes, stop)) {
                found = bit;
                break;
            }
            if (stop.Stopped())
                return result;
        }
        if (found == 0)
            break;
        ++result.resumed;
        start = found;
        afterDamage = true;
        if (const auto restOutput = outputToEnd(found))
            if (!emitGap(gapBeforeRest(*restOutput)))
                return result;
        if (stop.Stopped())
            return result;
        // Nothing of the window is known past a lost stretch of unknown length.
        remember(window.data(), otherWindow.data(), window.size());
        readable = UpToHole(compressed, holes, start);
    }
    return result;
}

} // namespace

TolerantInflateResult TolerantInflate(std::span<const std::uint8_t> compressed, const InflateSink& sink,
                                      const TolerantInflateOptions& options)
{
    StopCheck stop(options.shouldStop);
    TolerantInflateResult result = Run(compressed, sink, options, stop);
    // Stopped on request, the run is cut short wherever it was, the sink's own stop aside.
    if (stop.Stopped()) {
        result.cancelled = true;
        result.stopped = false;
    }
    return result;
}
