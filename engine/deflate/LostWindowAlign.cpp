#include "engine/deflate/LostWindowAlign.h"

#include "engine/deflate/DeflateCodes.h"
#include "engine/deflate/WorkMeter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace keldor::recovery {

namespace {

// Text the byte model learns from: the end of the output before the damage.
constexpr std::size_t kTraining = 256 * 1024;
constexpr std::size_t kTableBits = 20;
constexpr std::size_t kCoarseSamples = 768;
constexpr std::size_t kFineSamples = 8192;
constexpr std::size_t kFinalists = 32;
constexpr int kContext = 3;

// How likely each byte is after the three before it, from counts over the clean output.
class ByteModel {
public:
    explicit ByteModel(std::span<const std::uint8_t> text)
        : m_contexts(std::size_t{1} << kTableBits), m_grams(std::size_t{1} << kTableBits), m_logCount(kCounts),
          m_logSeen(256 * kSmallSeen)
    {
        std::array<double, 256> counts{};
        for (const std::uint8_t b : text)
            ++counts[b];
        const double total = static_cast<double>(text.size());
        for (std::size_t i = kContext; i < text.size(); ++i) {
            const std::uint32_t context = Context(text[i - 3], text[i - 2], text[i - 1]);
            Bump(m_contexts[Slot(context)]);
            Bump(m_grams[Slot(context * 257u + text[i] + 1u)]);
        }
        // The logarithms the gain is made of, in tables: the alignment asks for the gain
        // tens of millions of times per resumed spot.
        for (std::size_t b = 0; b < 256; ++b) {
            m_single[b] = (counts[b] + 1.0) / (total + 256.0);
            m_logSingle[b] = std::log(m_single[b]);
            for (std::size_t seen = 0; seen < kSmallSeen; ++seen)
                m_logSeen[b * kSmallSeen + seen] = std::log(static_cast<double>(seen) + m_single[b]);
        }
        for (std::size_t all = 0; all < kCounts; ++all)
            m_logCount[all] = std::log(static_cast<double>(all) + 1.0);
    }

    // How much better the three bytes before predict b than b's own frequency does (in nats):
    // positive for text like the clean output, negative for a jumble.
    double Gain(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t next) const
    {
        const std::uint32_t context = Context(a, b, c);
        const std::uint16_t seen = m_grams[Slot(context * 257u + next + 1u)];
        const std::uint16_t all = m_contexts[Slot(context)];
        // log((seen + single) / (all + 1)) - log(single)
        if (seen == 0)
            return -m_logCount[all];
        const double logSeen = seen < kSmallSeen ? m_logSeen[next * kSmallSeen + seen]
                                                 : std::log(static_cast<double>(seen) + m_single[next]);
        return logSeen - m_logCount[all] - m_logSingle[next];
    }

private:
    static constexpr std::size_t kCounts = 65536;
    static constexpr std::size_t kSmallSeen = 64;

    static std::uint32_t Context(std::uint8_t a, std::uint8_t b, std::uint8_t c)
    {
        return (static_cast<std::uint32_t>(a) << 16) | (static_cast<std::uint32_t>(b) << 8) | c;
    }
    static std::size_t Slot(std::uint64_t key)
    {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - kTableBits));
    }
    static void Bump(std::uint16_t& count)
    {
        if (count < 0xFFFF)
            ++count;
    }

    std::vector<std::uint16_t> m_contexts;
    std::vector<std::uint16_t> m_grams;
    std::array<double, 256> m_single{};
    std::array<double, 256> m_logSingle{};
    std::vector<double> m_logCount;
    std::vector<double> m_logSeen;
};

class Aligner {
public:
    Aligner(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after)
        : m_before(before), m_after(after),
          m_model(before.subspan(before.size() > kTraining ? before.size() - kTraining : 0))
    {
    }

    std::optional<std::size_t> Find(std::size_t lowest, std::size_t highest)
    {
        highest = std::min({highest, m_before.size(), kWindowSize - 1});
        if (lowest > highest)
            return std::nullopt;
        // Inside one copy from the window any n gives text of the clean output; what tells n
        // is where such a copy meets a literal or another copy: the four bytes ending at i
        // hold such a meeting.
        std::vector<std::size_t> meetings;
        for (std::size_t i = kContext; i < m_after.size() && meetings.size() < kFineSamples; ++i)
            if (HoldsMeeting(i))
                meetings.push_back(i);
        if (meetings.size() < 64)
            return std::nullopt;
        const std::size_t stride = std::max<std::size_t>(1, meetings.size() / kCoarseSamples);
        std::vector<std::size_t> coarse;
        for (std::size_t i = 0; i < meetings.size(); i += stride)
            coarse.push_back(meetings[i]);

        std::vector<std::pair<double, std::size_t>> ranked;
        for (std::size_t n = lowest; n <= highest; ++n)
            ranked.emplace_back(Measure(coarse, n).first, n);
        const std::size_t keep = std::min(ranked.size(), kFinalists);
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        double best = 0;
        double second = 0;
        std::size_t bestN = 0;
        std::size_t bestCount = 0;
        for (std::size_t i = 0; i < keep; ++i) {
            const auto [score, count] = Measure(meetings, ranked[i].second);
            if (score > best) {
                second = best;
                best = score;
                bestN = ranked[i].second;
                bestCount = count;
            } else if (score > second) {
                second = score;
            }
        }
        // Taken only when the text it gives fits clearly on average and it is far likelier
        // than any other n (the scores are log-likelihood ratios).
        if (bestCount < 48 || best < 0.3 * static_cast<double>(bestCount) || best - second < std::max(30.0, 0.1 * best))
            return std::nullopt;
        return bestN;
    }

    // Whether n, told from elsewhere (the stated size), gives text that fits: copies from the
    // clean output meet the bytes around them in strings seen before. The same fit Find asks
    // of its best n, without the margin over other values, which need not be weighed.
    bool Fits(std::size_t n)
    {
        constexpr std::size_t kRivals = 63;
        if (n >= kWindowSize || n > m_before.size())
            return false;
        std::vector<std::size_t> meetings;
        for (std::size_t i = kContext; i < m_after.size() && meetings.size() < kFineSamples; ++i)
            if (HoldsMeeting(i))
                meetings.push_back(i);
        if (meetings.size() < 64)
            return false;
        const auto [score, count] = Measure(meetings, n);
        if (count < 48 || score <= 0)
            return false;
        // Far likelier than other lengths spread over the window, as Find asks of its best.
        double other = -1e300;
        for (std::size_t k = 1; k <= kRivals; ++k) {
            const std::size_t m = (n + k * (kWindowSize / (kRivals + 1))) % std::min(kWindowSize, m_before.size() + 1);
            if (m != n)
                other = std::max(other, Measure(meetings, m).first);
        }
        return score - other >= std::max(30.0, 0.1 * score);
    }

    // How many of the first lost bytes to take from `candidates` (bytes a damaged decoder gave
    // there, right up to the damage and wrong after it), judged by how well the text around
    // their copies fits: up to the first clear fall of the fit (safe to keep), and up to its
    // highest point (past which the damage surely lies; wrong bytes can fit by chance again
    // further on, so this one may lie past the damage).
    LostPrefix TrustPrefix(std::span<const std::uint8_t> candidates, std::size_t n)
    {
        std::vector<std::size_t> meetings;
        for (std::size_t i = kContext; i < m_after.size() && meetings.size() < kFineSamples; ++i)
            if (HoldsMeeting(i))
                meetings.push_back(i);
        const std::size_t longest = std::min(candidates.size(), n);
        LostPrefix prefix;
        // Each byte adds the strings around its copies: right bytes make them fit well, wrong
        // ones (shifted text from the astray decoder) fit worse, though rarely badly, and how
        // well depends on the text. So the fit over the strings counted bends down where the
        // damage starts: that is the point farthest above the straight line from none of
        // the bytes taken to all of them.
        // A string counts once all of its lost bytes are among those taken, and then always
        // with the same fit: each is weighed once, and the fit for every number taken is the
        // sum over the strings counted by then.
        std::vector<double> scores(longest + 1);
        std::vector<double> counts(longest + 1);
        CountWork(meetings.size() + longest);
        for (const std::size_t i : meetings) {
            std::array<int, kContext + 1> bytes{};
            std::size_t from = 0; // the fewest lost bytes taken that make the string known
            bool known = true;
            for (std::size_t g = 0; g <= kContext && known; ++g) {
                const SymbolicByte s = m_after[i - kContext + g];
                const auto distance = static_cast<std::size_t>(-s);
                if (s < 0 && distance <= n) {
                    known = n - distance < longest;
                    if (known) {
                        bytes[g] = candidates[n - distance];
                        from = std::max(from, n - distance + 1);
                    }
                } else {
                    bytes[g] = Resolve(s, n);
                    known = bytes[g] >= 0;
                }
            }
            if (!known)
                continue;
            scores[from] += m_model.Gain(static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]),
                                         static_cast<std::uint8_t>(bytes[2]), static_cast<std::uint8_t>(bytes[3]));
            counts[from] += 1;
        }
        for (std::size_t m = 1; m <= longest; ++m) {
            scores[m] += scores[m - 1];
            counts[m] += counts[m - 1];
        }
        if (longest == 0 || counts[longest] <= counts[0])
            return prefix;
        const double slope = (scores[longest] - scores[0]) / (counts[longest] - counts[0]);
        double bend = 0;
        std::size_t bent = 0;
        std::size_t highest = 0;
        for (std::size_t m = 1; m <= longest; ++m) {
            const double above = scores[m] - (scores[0] + slope * (counts[m] - counts[0]));
            if (above > bend) {
                bend = above;
                bent = m;
            }
            if (scores[m] > scores[highest])
                highest = m;
        }
        // Right bytes of little fit (random text) can make the bend come early, and wrong
        // bytes that fit by chance the highest fit come late: the bytes kept are the fewer,
        // and the damage is taken to start no later than the later of the two.
        prefix.right = std::min(bent, highest);
        prefix.damageBefore = std::max(bent, highest);
        return prefix;
    }

private:
    bool FromWindow(std::size_t i) const { return m_after[i] < 0; }
    bool Continues(std::size_t i) const
    {
        return m_after[i] < 0 && m_after[i - 1] < 0 && m_after[i] == m_after[i - 1] + 1;
    }
    bool HoldsMeeting(std::size_t i) const
    {
        for (std::size_t k = i - kContext + 1; k <= i; ++k)
            if ((FromWindow(k) || FromWindow(k - 1)) && !Continues(k))
                return true;
        return false;
    }

    // The byte a symbolic byte stands for if n bytes were lost; -1 when unknown.
    int Resolve(SymbolicByte s, std::size_t n) const
    {
        if (s >= 0)
            return s;
        const auto distance = static_cast<std::size_t>(-s);
        if (distance <= n)
            return -1;
        if (distance - n > m_before.size())
            return -1;
        return m_before[m_before.size() - (distance - n)];
    }

    std::pair<double, std::size_t> Measure(const std::vector<std::size_t>& samples, std::size_t n) const
    {
        CountWork(samples.size());
        double score = 0;
        std::size_t count = 0;
        for (const std::size_t i : samples) {
            std::array<int, kContext + 1> bytes{};
            bool known = true;
            for (std::size_t g = 0; g <= kContext && known; ++g) {
                bytes[g] = Resolve(m_after[i - kContext + g], n);
                known = bytes[g] >= 0;
            }
            if (!known)
                continue;
            ++count;
            score += m_model.Gain(static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]),
                                  static_cast<std::uint8_t>(bytes[2]), static_cast<std::uint8_t>(bytes[3]));
        }
        return {score, count};
    }

    std::span<const std::uint8_t> m_before;
    std::span<const SymbolicByte> m_after;
    ByteModel m_model;
};


// Guesses the lost bytes themselves. They are copied into the resumed output, where stretches
// of them sit next to known bytes: "...ERROR [w" ? ? ? ? ? "1] GET...". Wherever the clean
// output holds the same known bytes next to a stretch (on one side, or on both with the
// stretch's length), and every such place agrees on a byte of the stretch, that byte is taken.
// Each decided byte makes more stretches known around them, so the guesses grow from the
// known edges; bytes that different places would make different stay unknown.
class GapFiller {
public:
    GapFiller(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after, std::size_t lost,
              std::span<const std::uint8_t> knownFirst)
        : m_before(before.subspan(before.size() > kTraining ? before.size() - kTraining : 0)), m_window(before),
          m_after(after), m_lost(lost), m_value(lost, -1), m_banned(lost, false)
    {
        CountWork(m_before.size());
        for (std::size_t j = 0; j < lost && j < knownFirst.size(); ++j)
            m_value[j] = knownFirst[j];
        for (std::size_t s = 0; s + kLong <= m_before.size(); ++s) {
            for (std::size_t c = 0; c < kSides.size(); ++c)
                Add(m_sides[c], Key(m_before.data() + s, kSides[c]), s);
            Add(m_short, Key(m_before.data() + s, kShort), s);
        }
    }

    std::vector<int> Run()
    {
        for (int round = 0; round < kRounds; ++round)
            if (!Round() && !Vote())
                break;
        return m_value;
    }

private:
    // Sides: one alone must be long, or seen often with the same byte next to it, to speak for
    // the bytes next to it; two together less so.
    static constexpr std::size_t kLong = 8;
    static constexpr std::array<std::size_t, 3> kSides = {8, 6, 4};
    static constexpr std::array<std::size_t, 3> kSideMatches = {3, 5, 8};
    static constexpr std::size_t kShort = 6;
    static constexpr std::size_t kShortSideLost = 4096;
    static constexpr std::size_t kLongestGap = 48;
    static constexpr std::size_t kPlacesPerKey = 128;
    static constexpr std::size_t kMatches = 3;
    static constexpr int kRounds = 32;

    using Index = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>;

    static void Add(Index& index, std::uint64_t key, std::size_t at)
    {
        auto& places = index[key];
        if (places.size() < kPlacesPerKey)
            places.push_back(static_cast<std::uint32_t>(at));
    }
    static std::uint64_t Key(const std::uint8_t* bytes, std::size_t size)
    {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < size; ++i)
            key = (key << 8) | bytes[i];
        return key;
    }
    static std::uint64_t Key(const std::vector<int>& resolved, std::size_t from, std::size_t size)
    {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < size; ++i)
            key = (key << 8) | static_cast<std::uint64_t>(resolved[from + i]);
        return key;
    }

    int Resolve(std::size_t i) const
    {
        const SymbolicByte s = m_after[i];
        if (s >= 0)
            return s;
        const auto distance = static_cast<std::size_t>(-s);
        if (distance <= m_lost)
            return m_value[m_lost - distance];
        return distance - m_lost <= m_window.size() ? m_window[m_window.size() - (distance - m_lost)] : -1;
    }

    // The resumed output as far as it is known now; -1 where not.
    std::vector<int> ResolveAll() const
    {
        CountWork(m_after.size());
        std::vector<int> resolved(m_after.size());
        for (std::size_t i = 0; i < m_after.size(); ++i)
            resolved[i] = Resolve(i);
        return resolved;
    }

    void Propose(std::size_t i, int value)
    {
        const SymbolicByte s = m_after[i];
        if (s >= 0 || static_cast<std::size_t>(-s) > m_lost)
            return;
        const std::size_t j = m_lost - static_cast<std::size_t>(-s);
        const auto [slot, added] = m_proposed.try_emplace(j, std::pair<int, int>{value, 0});
        if (slot->second.first != value)
            m_banned[j] = true;
        ++slot->second.second;
    }

    // The byte `offset` places from each match, if all matches (at least `needed`) agree.
    int Agreed(const std::vector<std::uint32_t>& matches, std::ptrdiff_t offset, std::size_t needed = kMatches) const
    {
        int value = -1;
        std::size_t count = 0;
        for (const std::uint32_t m : matches) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(m) + offset;
            if (at < 0 || static_cast<std::size_t>(at) >= m_before.size())
                continue;
            const int b = m_before[static_cast<std::size_t>(at)];
            if (value >= 0 && b != value)
                return -1;
            value = b;
            ++count;
        }
        return count >= needed ? value : -1;
    }

    bool Round()
    {
        m_proposed.clear();
        const std::vector<int> resolved = ResolveAll();
        const auto knownRun = [&](std::size_t from, std::size_t size) {
            if (from + size > resolved.size())
                return false;
            for (std::size_t k = 0; k < size; ++k)
                if (resolved[from + k] < 0)
                    return false;
            return true;
        };
        std::size_t i = 0;
        while (i < m_after.size()) {
            if (resolved[i] >= 0) {
                ++i;
                continue;
            }
            const std::size_t gap = i;
            while (i < m_after.size() && resolved[i] < 0)
                ++i;
            const std::size_t end = i;
            const std::size_t length = end - gap;

            for (std::size_t c = 0; c < kSides.size(); ++c) {
                const std::size_t side = kSides[c];
                // A short side often reads the same for different things ("2021" as a year or
                // a number); it speaks only for a short lost stretch, where few such chances
                // come up and a wrong guess is copied on less.
                if (side < kShort && m_lost > kShortSideLost)
                    continue;
                if (gap >= side && knownRun(gap - side, side)) {
                    const auto it = m_sides[c].find(Key(resolved, gap - side, side));
                    for (std::size_t k = 0; it != m_sides[c].end() && k < length; ++k) {
                        const int b = Agreed(it->second, static_cast<std::ptrdiff_t>(side + k), kSideMatches[c]);
                        if (b < 0)
                            break;
                        Propose(gap + k, b);
                    }
                }
                if (knownRun(end, side)) {
                    const auto it = m_sides[c].find(Key(resolved, end, side));
                    for (std::size_t k = 1; it != m_sides[c].end() && k <= length; ++k) {
                        const int b = Agreed(it->second, -static_cast<std::ptrdiff_t>(k), kSideMatches[c]);
                        if (b < 0)
                            break;
                        Propose(end - k, b);
                    }
                }
            }
            if (length <= kLongestGap && gap >= kShort && knownRun(gap - kShort, kShort) && knownRun(end, kShort)) {
                const auto it = m_short.find(Key(resolved, gap - kShort, kShort));
                if (it == m_short.end())
                    continue;
                const std::uint64_t right = Key(resolved, end, kShort);
                std::vector<std::uint32_t> both;
                for (const std::uint32_t m : it->second) {
                    const std::size_t rightAt = m + kShort + length;
                    if (rightAt + kShort <= m_before.size() && Key(m_before.data() + rightAt, kShort) == right)
                        both.push_back(m);
                }
                for (std::size_t k = 0; k < length; ++k) {
                    const int b = Agreed(both, static_cast<std::ptrdiff_t>(kShort + k));
                    if (b >= 0)
                        Propose(gap + k, b);
                }
            }
        }
        bool learnt = false;
        // A byte is taken when at least two of the places it was copied to say the same.
        for (const auto& [j, proposal] : m_proposed) {
            if (m_banned[j] || m_value[j] >= 0 || proposal.second < 2)
                continue;
            m_value[j] = proposal.first;
            learnt = true;
        }
        return learnt;
    }

    // Places a run of lost bytes was copied to, with known bytes on both sides, each allow some
    // values for each of them: those seen at that place in the strings of the run's length
    // between the same sides in the clean output (at least four of them). A byte is taken when
    // exactly one value is allowed by every place it was copied to, at least three: a "2"
    // copied into "status=?00" and "status=?04" is a "2", where either place alone would also
    // allow a "5" or a "4".
    bool Vote()
    {
        if (m_afterSide.empty()) {
            for (std::size_t s = kSide; s + kSide <= m_before.size(); ++s)
                m_afterSide.push_back({static_cast<std::uint32_t>(Key(m_before.data() + s - kSide, kSide)),
                                       static_cast<std::uint32_t>(s)});
            std::sort(m_afterSide.begin(), m_afterSide.end());
        }
        const std::vector<int> resolved = ResolveAll();
        struct Tally {
            std::array<std::uint16_t, 256> allowedBy{}; // places that allow each value
            std::uint32_t places = 0;
        };
        std::unordered_map<std::size_t, Tally> tallies;
        std::size_t i = kSide;
        while (i + kSide < m_after.size()) {
            if (resolved[i] >= 0) {
                ++i;
                continue;
            }
            const std::size_t gap = i;
            while (i < m_after.size() && resolved[i] < 0)
                ++i;
            const std::size_t length = i - gap;
            if (length > kLongestRun || i + kSide > m_after.size())
                continue;
            bool known = true;
            for (std::size_t k = 0; k < kSide && known; ++k)
                known = resolved[gap - kSide + k] >= 0 && resolved[i + k] >= 0;
            if (!known)
                continue;
            // A place with few strings between its sides says little, and might rule the
            // true value out only because it was not seen there.
            const std::vector<std::uint32_t>& strings = Strings(resolved, gap, length);
            if (strings.size() < kFewestStrings)
                continue;
            for (std::size_t k = 0; k < length; ++k) {
                const SymbolicByte sym = m_after[gap + k];
                if (sym >= 0 || static_cast<std::size_t>(-sym) > m_lost)
                    continue;
                Tally& tally = tallies[m_lost - static_cast<std::size_t>(-sym)];
                ++tally.places;
                std::array<bool, 256> allowed{};
                for (const std::uint32_t at : strings)
                    allowed[m_before[at + k]] = true;
                for (std::size_t v = 0; v < allowed.size(); ++v)
                    tally.allowedBy[v] = static_cast<std::uint16_t>(tally.allowedBy[v] + (allowed[v] ? 1 : 0));
            }
        }
        bool learnt = false;
        for (const auto& [j, tally] : tallies) {
            if (m_value[j] >= 0 || tally.places < 3)
                continue;
            int only = -1;
            for (int v = 0; v < 256; ++v) {
                if (tally.allowedBy[static_cast<std::size_t>(v)] != tally.places)
                    continue;
                if (only >= 0) {
                    only = -2;
                    break;
                }
                only = v;
            }
            if (only >= 0) {
                m_value[j] = only;
                learnt = true;
            }
        }
        return learnt;
    }

    // Where in the clean output strings of length bytes stand between the known sides of the
    // run at `gap` of the resolved output (kept for each such pair of sides).
    const std::vector<std::uint32_t>& Strings(const std::vector<int>& resolved, std::size_t gap, std::size_t length)
    {
        const std::uint64_t left = Key(resolved, gap - kSide, kSide);
        const std::uint64_t right = Key(resolved, gap + length, kSide);
        const std::uint64_t key = (left << 32 | right) * 64 + length;
        auto [slot, added] = m_strings.try_emplace(key);
        if (!added)
            return slot->second;
        auto at = std::lower_bound(m_afterSide.begin(), m_afterSide.end(),
                                   Place{static_cast<std::uint32_t>(left), 0});
        for (std::size_t looked = 0; at != m_afterSide.end() && at->side == left && looked < kLookedAt; ++at, ++looked) {
            const std::size_t s = at->at;
            if (s + length + kSide > m_before.size() || Key(m_before.data() + s + length, kSide) != right)
                continue;
            slot->second.push_back(static_cast<std::uint32_t>(s));
        }
        return slot->second;
    }

    static constexpr std::size_t kSide = 4;
    static constexpr std::size_t kLongestRun = 32;
    static constexpr std::size_t kLookedAt = 4096;
    static constexpr std::size_t kFewestStrings = 4;
    // Every place of the clean output with the bytes in front of it, sorted by those.
    struct Place {
        std::uint32_t side;
        std::uint32_t at;
        auto operator<=>(const Place&) const = default;
    };
    std::vector<Place> m_afterSide;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_strings;
    std::span<const std::uint8_t> m_before;
    std::span<const std::uint8_t> m_window;
    std::span<const SymbolicByte> m_after;
    std::size_t m_lost;
    std::vector<int> m_value;
    std::vector<bool> m_banned;
    std::array<Index, kSides.size()> m_sides;
    Index m_short;
    std::unordered_map<std::size_t, std::pair<int, int>> m_proposed;
};

} // namespace

std::optional<std::size_t> AlignLostWindow(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after,
                                           std::size_t lowest, std::size_t highest)
{
    if (before.size() < 4096 || after.size() < 1024)
        return std::nullopt;
    return Aligner(before, after).Find(lowest, highest);
}

bool LostWindowFits(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after, std::size_t lost)
{
    if (before.size() < 4096 || after.size() < 1024)
        return false;
    return Aligner(before, after).Fits(lost);
}

LostPrefix TrustLostPrefix(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after, std::size_t lost,
                           std::span<const std::uint8_t> candidates)
{
    if (before.size() < 4096 || after.size() < 1024)
        return {};
    return Aligner(before, after).TrustPrefix(candidates, lost);
}

std::vector<int> GuessLostBytes(std::span<const std::uint8_t> before, std::span<const SymbolicByte> after,
                                std::size_t lost, std::span<const std::uint8_t> knownFirst)
{
    if (lost == 0 || before.size() < 4096) {
        std::vector<int> values(lost, -1);
        for (std::size_t j = 0; j < lost && j < knownFirst.size(); ++j)
            values[j] = knownFirst[j];
        return values;
    }
    return GapFiller(before, after, lost, knownFirst).Run();
}

void ResolveResumedOutput(std::span<const std::uint8_t> before, std::optional<std::size_t> lost,
                          std::span<const int> lostBytes, std::span<const SymbolicByte> after,
                          std::uint8_t placeholder, std::uint8_t* out)
{
    for (std::size_t i = 0; i < after.size(); ++i) {
        const SymbolicByte s = after[i];
        out[i] = placeholder;
        if (s >= 0) {
            out[i] = static_cast<std::uint8_t>(s);
        } else if (lost) {
            const auto distance = static_cast<std::size_t>(-s);
            if (distance > *lost && distance - *lost <= before.size())
                out[i] = before[before.size() - (distance - *lost)];
            else if (distance <= *lost && *lost - distance < lostBytes.size() && lostBytes[*lost - distance] >= 0)
                out[i] = static_cast<std::uint8_t>(lostBytes[*lost - distance]);
        }
    }
}

} // namespace keldor::recovery
