/*
 * Implements a NUL-terminated byte string that owns its buffer. m_nSize is the buffer's size
 * including the terminator, not the text length, which is measured anew on each call. Assignment
 * and Append reuse the buffer while the text fits and replace it when it must grow, so pointers
 * from c_str or PointerAt do not outlive a change. Null text counts as empty. The path functions
 * work on the separator character, and the token functions number pieces from 1.
 */
#include "app/String.h"

#include "platform/SystemPaths.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass through
// unchanged.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int ClampLength(std::size_t n)
{
    // Stops one below INT_MAX so that adding 1 for the terminator still fits an int.
    return n > static_cast<std::size_t>(INT_MAX - 1) ? INT_MAX - 1 : static_cast<int>(n);
}

} // namespace

// make_unique zeroes the single byte, so a new string is at once a valid empty text.
String::String() : m_pBuffer(std::make_unique<char[]>(1)), m_nSize(1) {}

String::String(const char* text) : String()
{
    if (text != nullptr)
        AssignBytes(text, std::strlen(text));
}

String::String(std::string_view text) : String()
{
    // Text stops at an embedded NUL, as it would for any C string.
    if (text.empty())
        return;
    const void* nul = std::memchr(text.data(), '\0', text.size());
    const std::size_t length = nul != nullptr
        ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    AssignBytes(text.data(), length);
}

// Copies the text, not the spare room of the other buffer.
String::String(const String& other) : String()
{
    AssignBytes(other.c_str(), static_cast<std::size_t>(other.Length()));
}

String::String(String&& other) noexcept
    : m_pBuffer(std::move(other.m_pBuffer)), m_nSize(other.m_nSize)
{
    // The moved-from string stays a valid empty string when it can; never throws.
    other.m_pBuffer.reset(new (std::nothrow) char[1]);
    if (other.m_pBuffer) {
        other.m_pBuffer[0] = '\0';
        other.m_nSize = 1;
    } else {
        other.m_nSize = 0;
    }
}

String::~String() = default;

String& String::operator=(const char* text)
{
    if (text == nullptr)
        AssignBytes("", 0);
    else
        AssignBytes(text, std::strlen(text));
    return *this;
}

String& String::operator=(const String& other)
{
    if (this != &other)
        AssignBytes(other.c_str(), static_cast<std::size_t>(other.Length()));
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other && other.m_pBuffer) {
        // Swapping needs no allocation, so nothing can throw. The other string receives this one's
        // old buffer and is emptied.
        std::swap(m_pBuffer, other.m_pBuffer);
        std::swap(m_nSize, other.m_nSize);
        if (other.m_pBuffer)
            other.m_pBuffer[0] = '\0';
    }
    return *this;
}

String& String::operator=(std::string_view text)
{
    // Reuses the buffer when the text fits, like every assignment; text stops at an
    // embedded NUL, as it does on construction.
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : text.size();
    AssignBytes(text.data(), length);
    return *this;
}

// Never shrinks. The whole old buffer is copied, terminator included, so the text stays valid
// until the caller writes behind it.
void String::Grow(std::size_t needed)
{
    if (m_pBuffer && needed <= static_cast<std::size_t>(m_nSize))
        return;
    auto buffer = std::make_unique<char[]>(needed);
    if (m_pBuffer)
        std::memcpy(buffer.get(), m_pBuffer.get(), static_cast<std::size_t>(m_nSize));
    m_pBuffer = std::move(buffer);
    m_nSize = ClampLength(needed - 1) + 1;
}

void String::AssignBytes(const char* text, std::size_t length)
{
    // The text may live inside our own buffer (a = a.PointerAt(2)); memmove handles that
    // as long as the buffer does not move, and it only moves when it has to grow.
    if (!m_pBuffer || length + 1 > static_cast<std::size_t>(m_nSize)) {
        // The new buffer is filled before the old one is released, because text may point into the
        // old one.
        auto buffer = std::make_unique<char[]>(length + 1);
        if (length != 0)
            std::memcpy(buffer.get(), text, length);
        m_pBuffer = std::move(buffer);
        m_nSize = ClampLength(length) + 1;
    } else if (length != 0) {
        std::memmove(m_pBuffer.get(), text, length);
    }
    m_pBuffer[length] = '\0';
}

int String::Length() const
{
    // Counts up to the terminator each time, so callers keep the result in a variable rather than
    // asking repeatedly.
    return ClampLength(std::strlen(m_pBuffer.get()));
}

bool String::Equals(const char* text) const
{
    return std::strcmp(c_str(), text != nullptr ? text : "") == 0;
}

bool String::EqualsNoCase(const char* text) const
{
    const char* a = c_str();
    const char* b = text != nullptr ? text : "";
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
    }
    // At least one text has ended here; they are equal only if both have.
    return *a == *b;
}

void String::Append(const char* text)
{
    if (text == nullptr || *text == '\0')
        return;
    const std::size_t length = static_cast<std::size_t>(Length());
    // Measured before any byte is written: if text is the tail of this string, the copy overwrites
    // the terminator that ends it.
    const std::size_t extra = std::strlen(text);
    if (length + extra + 1 > static_cast<std::size_t>(m_nSize)) {
        // Copy first: `text` may point into our own buffer.
        std::string copy(text, extra);
        Grow(length + extra + 1);
        std::memcpy(m_pBuffer.get() + length, copy.data(), extra);
    } else {
        std::memmove(m_pBuffer.get() + length, text, extra);
    }
    m_pBuffer[length + extra] = '\0';
}

void String::Append(const String& other)
{
    if (&other == this) {
        const String copy(other);
        Append(copy.c_str());
    } else {
        Append(other.c_str());
    }
}

void String::Append(char c)
{
    // A NUL character makes an empty text, so appending it changes nothing.
    const char text[2] = {c, '\0'};
    Append(text);
}

String operator+(const String& a, const String& b)
{
    String result(a);
    result.Append(b);
    return result;
}

String operator+(const String& a, const char* b)
{
    String result(a);
    result.Append(b);
    return result;
}

String operator+(const char* a, const String& b)
{
    String result(a);
    result.Append(b);
    return result;
}

void String::MakeLower()
{
    for (char* p = m_pBuffer.get(); *p != '\0'; ++p)
        *p = LowerAscii(*p);
}

String String::Left(int n) const
{
    const int length = Length();
    if (n <= 0)
        return String();
    // A count beyond the end is cut to the length, so the view never reaches past the text.
    return String(std::string_view(c_str(), static_cast<std::size_t>(std::min(n, length))));
}

String String::Right(int n) const
{
    const int length = Length();
    // Counts outside the text are pulled to its limits: a negative one gives an empty text, a
    // large one the whole.
    n = std::clamp(n, 0, length);
    return String(c_str() + (length - n));
}

int String::CountOf(const char* delimiter) const
{
    // An empty delimiter occurs nowhere (counting it would never advance).
    if (delimiter == nullptr || *delimiter == '\0')
        return 0;
    // Stepping over the full delimiter counts occurrences that do not overlap: "aa" occurs once in
    // "aaa".
    const std::size_t step = std::strlen(delimiter);
    int count = 0;
    for (const char* p = std::strstr(c_str(), delimiter); p != nullptr;
         p = std::strstr(p + step, delimiter))
        ++count;
    return count;
}

String String::Token(const char* delimiter, int n) const
{
    if (IsEmpty())
        return String();
    // A null or empty delimiter also counts 0 and ends here, so strlen below gets real text. The
    // whole string is then piece 1.
    if (CountOf(delimiter) == 0)
        return n == 1 ? String(*this) : String();
    const std::size_t step = std::strlen(delimiter);
    const char* pos = c_str();
    // For piece 2 of "a/b/c" one step moves pos to index 2, and the next delimiter at 3 ends the
    // piece "b". Two delimiters in a row enclose an empty piece.
    for (int i = 1; i < n; ++i) {
        const char* next = std::strstr(pos, delimiter);
        if (next == nullptr)
            return String();
        pos = next + step;
    }
    const char* end = std::strstr(pos, delimiter);
    if (end == nullptr)
        return String(pos);
    return String(std::string_view(pos, static_cast<std::size_t>(end - pos)));
}

void String::AddTrailingBackslash()
{
    const int length = Length();
    // An empty text also gets a separator, so callers who want it to stay empty must test first,
    // as FillRowTexts does.
    if (length == 0 || m_pBuffer[static_cast<std::size_t>(length - 1)] != kSeparator)
        Append(kSeparator);
}

// Cuts at the last separator and drops it too: "a/b/c" becomes "a/b", and "a/b/" also becomes
// "a/b". Without a separator the text stays and the result is false.
bool String::RemoveLastComponent()
{
    char* last = std::strrchr(m_pBuffer.get(), kSeparator);
    if (last == nullptr)
        return false;
    *last = '\0';
    return true;
}

void String::TrimTrailingBackslashes()
{
    int length = Length();
    int end = length;
    // Removes a whole run: "a/b//" becomes "a/b".
    while (end > 0 && m_pBuffer[static_cast<std::size_t>(end - 1)] == kSeparator)
        --end;
    // A text made only of separators (the root "/") stays as it is.
    if (end == 0)
        return;
    m_pBuffer[static_cast<std::size_t>(end)] = '\0';
}

void String::PrependModuleFolder()
{
    // The own text is saved first because the module path overwrites it. If that path is
    // /opt/k/app, "Tmp" becomes /opt/k/Tmp.
    const String kept(*this);
    *this = String(keldor::ModulePath());
    RemoveLastComponent();
    AddTrailingBackslash();
    Append(kept);
}

bool String::InsertCommaAfter(int pos)
{
    const int length = Length();
    // The false result for a position outside the text is what ends the loop in
    // InsertThousandsSeparators.
    if (pos < 0 || pos >= length)
        return false;
    const std::string text = ToStdString();
    const std::size_t at = static_cast<std::size_t>(pos) + 1;
    *this = String(text.substr(0, at) + "," + text.substr(at));
    return true;
}

void String::InsertThousandsSeparators()
{
    // Works from the right, so inserted commas do not shift the positions still to come. "1234567"
    // starts at 3 and gives "1234,567", then at 0 gives "1,234,567"; -3 ends it. Three digits
    // start at -1 and stay as they are. A minus sign would be counted as a digit.
    int pos = Length() - 4;
    while (InsertCommaAfter(pos))
        pos -= 3;
}

String String::FromInt(int n)
{
    char text[16];
    // The longest result, "-2147483648", has 11 characters and fits. to_chars writes no
    // terminator, so one byte is held back for it.
    const auto result = std::to_chars(text, text + sizeof text - 1, n);
    *result.ptr = '\0';
    return String(text);
}

int String::ToInt() const
{
    // Like the C library's atoi, but a number out of range saturates instead of being undefined.
    const char* p = c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capping at each digit keeps the sum far from overflow however long the number is. The
        // cap is 2147483648, one above INT_MAX, so that the negated value can still reach INT_MIN;
        // the final clamp handles the positive side.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

char* String::PointerAt(int index)
{
    const int length = Length();
    // Any index outside the text, negative ones included, gives the terminator's position, even if
    // the buffer has room beyond it.
    if (index < 0 || index > length)
        index = length;
    return m_pBuffer.get() + index;
}

const char* String::PointerAt(int index) const
{
    const int length = Length();
    if (index < 0 || index > length)
        index = length;
    return m_pBuffer.get() + index;
}

void String::Resize(int n)
{
    // A size below 1 leaves no room for the terminator; such a request changes nothing.
    if (n < 1 || n == m_nSize)
        return;
    // Without memory the string keeps its old buffer and size, and no exception is thrown.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(n)]);
    if (!buffer)
        return;
    const std::size_t size = static_cast<std::size_t>(n);
    // One byte is reserved for the terminator, so a smaller size cuts the text: "abcdef" resized
    // to 4 becomes "abc".
    const std::size_t keep = std::min(static_cast<std::size_t>(Length()), size - 1);
    std::memcpy(buffer.get(), m_pBuffer.get(), keep);
    // Zeroing the whole rest, not just one byte, lets a caller write raw bytes through PointerAt
    // and still find the text ended; Settings::Load relies on this.
    std::memset(buffer.get() + keep, 0, size - keep);
    m_pBuffer = std::move(buffer);
    m_nSize = n;
}

void String::Reserve(int n)
{
    // Only enlarges: the request is passed on when both the text with its terminator and the
    // present buffer are smaller than n.
    if (Length() + 1 < n && m_nSize < n)
        Resize(n);
}

void String::Compact()
{
    // Leaves exactly the text and its terminator, so the next longer assignment or any Append of
    // text needs a new buffer.
    Resize(Length() + 1);
}
