// ZIP's LZMA (method 14) and xz (method 95), both through liblzma.

#include "engine/zip/MethodDecoders.h"

#include "engine/zip/LittleEndian.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <string>
#include <cstdlib>

namespace keldor {

namespace {

std::string LzmaError(lzma_ret result)
{
    switch (result) {
    case LZMA_DATA_ERROR: return "LZMA data are corrupt";
    case LZMA_FORMAT_ERROR: return "not an xz stream";
    case LZMA_OPTIONS_ERROR: return "LZMA options that are not supported";
    case LZMA_MEM_ERROR: return "out of memory for LZMA";
    case LZMA_MEMLIMIT_ERROR: return "out of memory for LZMA";
    case LZMA_BUF_ERROR: return "the LZMA stream is cut short";
    default: return "LZMA error " + std::to_string(static_cast<int>(result));
    }
}

// A liblzma stream, set up by the subclass; Run feeds it.
class LiblzmaDecoder : public EntryDecoder {
public:
    LiblzmaDecoder() = default;
    ~LiblzmaDecoder() override { lzma_end(&m_stream); }
    LiblzmaDecoder(const LiblzmaDecoder&) = delete;
    LiblzmaDecoder& operator=(const LiblzmaDecoder&) = delete;

protected:
    Step Run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
    {
        Step step;
        if (m_ended) {
            step.status = Status::End;
            return step;
        }
        m_stream.next_in = in.data();
        m_stream.avail_in = in.size();
        m_stream.next_out = out.data();
        m_stream.avail_out = out.size();
        const lzma_ret result = lzma_code(&m_stream, in.empty() ? LZMA_FINISH : LZMA_RUN);
        step.consumed = in.size() - m_stream.avail_in;
        step.produced = out.size() - m_stream.avail_out;
        if (result == LZMA_STREAM_END) {
            m_ended = true;
            step.status = Status::End;
        } else if (result == LZMA_BUF_ERROR && !in.empty()) {
            // No progress possible now: more room or more input is the caller's to give.
            step.status = Status::NeedMore;
        } else if (result == LZMA_MEMLIMIT_ERROR) {
            // An xz block whose dictionary is past the bound: not decoded, so not judged.
            step.status = Status::Refused;
            step.error = LzmaError(result);
        } else if (result != LZMA_OK) {
            step.status = Status::Damaged;
            step.error = LzmaError(result);
        }
        return step;
    }
    static Step Failed(std::string error, Status status = Status::Damaged)
    {
        Step step;
        step.status = status;
        step.error = std::move(error);
        return step;
    }

    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_ended = false;
};

// A hostile archive may state a dictionary of 4 GiB, which liblzma would allocate whole. No
// copy reaches further back than the entry's own start, so its size bounds the dictionary;
// without a stated size, the largest the usual writers use (64 MiB at their strongest) does.
constexpr std::uint32_t kMaxUnsizedDictionary = 128u << 20;
// And never more than this, whatever the entry states of its size (a stated size may lie).
constexpr std::uint32_t kMaxDictionary = 192u << 20;
// xz states its dictionary in each block: as much memory as the strongest presets need.
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{192} << 20;

class ZipLzmaDecoder final : public LiblzmaDecoder {
public:
    explicit ZipLzmaDecoder(std::uint64_t size) : m_size(size) {}

    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        if (m_started)
            return Run(in, out);
        // The header may come in pieces; it is gathered first.
        Step step;
        while (!m_started && step.consumed < in.size()) {
            m_header[m_held++] = in[step.consumed++];
            if (m_held == 4) {
                LeReader r(std::span<const std::uint8_t>(m_header.data(), 4));
                r.Seek(2);
                if (r.U16() != 5)
                    return Failed("LZMA properties of an unknown size");
            } else if (m_held == m_header.size()) {
                if (std::string why = Start(); !why.empty())
                    return Failed(why, m_refused ? Status::Refused : Status::Damaged);
                m_started = true;
            }
        }
        if (!m_started) {
            if (in.empty())
                return Failed("the LZMA stream is cut short");
            return step;
        }
        Step rest = Run(in.subspan(step.consumed), out);
        rest.consumed += step.consumed;
        return rest;
    }

private:
    std::string Start()
    {
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, m_header.data() + 4, 5) != LZMA_OK)
            return "LZMA properties that are not valid";
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        const std::uint64_t enough = m_size > 0 ? std::max<std::uint64_t>(m_size, LZMA_DICT_SIZE_MIN)
                                                : kMaxUnsizedDictionary;
        if (options->dict_size > enough)
            options->dict_size = static_cast<std::uint32_t>(enough);
        if (options->dict_size > kMaxDictionary) {
            const std::uint32_t asked = options->dict_size;
            std::free(filters[0].options);
            m_refused = true;
            return "an LZMA dictionary of " + std::to_string(asked >> 20) + " MiB, more than the " +
                   std::to_string(kMaxDictionary >> 20) + " MiB Keldor gives one entry";
        }
        const lzma_ret result = lzma_raw_decoder(&m_stream, filters);
        std::free(filters[0].options);
        return result == LZMA_OK ? std::string() : LzmaError(result);
    }

    std::uint64_t m_size; // the entry's stated size; 0 when it states none
    std::array<std::uint8_t, 9> m_header{}; // version (2), properties size (2), properties (5)
    std::size_t m_held = 0;
    bool m_started = false;
    bool m_refused = false; // the dictionary is past the bound: the data were never looked at
};

class XzDecoder final : public LiblzmaDecoder {
public:
    XzDecoder() { m_ready = lzma_stream_decoder(&m_stream, kXzMemoryLimit, 0) == LZMA_OK; }
    Step Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        if (!m_ready)
            return Failed("out of memory for LZMA");
        return Run(in, out);
    }

private:
    bool m_ready = false;
};

} // namespace

std::unique_ptr<EntryDecoder> MakeZipLzmaDecoder(std::uint64_t size)
{
    return std::make_unique<ZipLzmaDecoder>(size);
}

std::unique_ptr<EntryDecoder> MakeXzDecoder()
{
    return std::make_unique<XzDecoder>();
}

} // namespace keldor
