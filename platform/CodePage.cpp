#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace keldor {

namespace {

// One converter per direction and thread: iconv_open is far too slow to call per name, and
// a conversion descriptor must not be shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts s; an input sequence the target cannot represent becomes replacement, and
    // conversion carries on after it. skip is the input width to step over on a failure.
    std::string Run(std::string_view s, char replacement)
    {
        std::string out;
        if (!Valid())
            throw std::runtime_error("code page converter unavailable");
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        out.resize(s.size() * 4 + 4);
        char* in = const_cast<char*>(s.data());
        std::size_t inLeft = s.size();
        char* dst = out.data();
        std::size_t dstLeft = out.size();
        while (inLeft > 0) {
            const std::size_t r = iconv(m_cd, &in, &inLeft, &dst, &dstLeft);
            if (r != static_cast<std::size_t>(-1))
                break;
            if (errno == E2BIG) {
                const std::size_t used = out.size() - dstLeft;
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = out.size() - used;
                continue;
            }
            // EILSEQ or EINVAL: replace one input byte and go on (a UTF-8 lead byte and its
            // continuation bytes are skipped as one character).
            if (dstLeft == 0) {
                const std::size_t used = out.size() - dstLeft;
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = out.size() - used;
            }
            *dst++ = replacement;
            --dstLeft;
            std::size_t skip = 1;
            while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                ++skip;
            in += skip;
            inLeft -= skip;
        }
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t m_cd;
};

} // namespace

bool IsAscii(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool IsValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string Cp437ToUtf8(std::string_view s)
{
    if (IsAscii(s))
        return std::string(s);
    thread_local Converter conv("UTF-8", "CP437");
    return conv.Run(s, '?');
}

std::string Utf8ToCp437(std::string_view s)
{
    if (IsAscii(s))
        return std::string(s);
    thread_local Converter conv("CP437", "UTF-8");
    return conv.Run(s, '?');
}

std::string StoredNameToUtf8(std::string_view stored, bool utf8Flag)
{
    if (utf8Flag || IsValidUtf8(stored))
        return std::string(stored);
    return Cp437ToUtf8(stored);
}

} // namespace keldor
