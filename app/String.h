#pragma once
// Keldor's own text class: an owned, NUL-terminated buffer of ANSI (here UTF-8) characters
// for paths, entry names, report lines and list texts. It carries the few text rules the
// rest of the program relies on: pieces split at a delimiter, the folder-separator rules
// (named after the backslash, applied to the native '/'), and thousands separators.

#include <compare>
#include <memory>
#include <string>
#include <string_view>

class String {
public:
    // The separator that the "backslash" rules work with: the native one.
    static constexpr char kSeparator = '/';

    String();
    String(const char* text); // NOLINT: plain text converts implicitly, as everywhere in the program
    explicit String(std::string_view text);
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    String& operator=(const char* text);
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(std::string_view text);

    int Length() const;
    bool IsEmpty() const { return m_pBuffer[0] == '\0'; }
    bool IsNotEmpty() const { return !IsEmpty(); }
    bool Equals(const char* text) const;
    bool EqualsNoCase(const char* text) const;

    void Append(const char* text);
    void Append(const String& other);
    void Append(char c);
    String& operator+=(const char* text) { Append(text); return *this; }
    String& operator+=(const String& other) { Append(other); return *this; }
    String& operator+=(char c) { Append(c); return *this; }

    void MakeLower();
    String Left(int n) const;
    String Right(int n) const;

    int CountOf(const char* delimiter) const;
    int TokenCount(const char* delimiter) const { return CountOf(delimiter) + 1; }
    String Token(const char* delimiter, int n) const;

    void AddTrailingBackslash();
    bool RemoveLastComponent();
    void TrimTrailingBackslashes();
    void PrependModuleFolder();

    bool InsertCommaAfter(int pos);
    void InsertThousandsSeparators();

    static String FromInt(int n);
    int ToInt() const;

    // Position of character `index`, or of the terminator when index is negative or past the end.
    char* PointerAt(int index);
    const char* PointerAt(int index) const;

    void Resize(int n);
    void Reserve(int n);
    void Compact();
    // Allocated size in bytes (at least Length() + 1).
    int AllocatedSize() const { return m_nSize; }

    const char* c_str() const { return m_pBuffer.get(); }
    const char* Str() const { return m_pBuffer.get(); }
    std::string_view View() const { return std::string_view(m_pBuffer.get()); }
    std::string ToStdString() const { return std::string(View()); }

    friend bool operator==(const String& a, const String& b) { return a.View() == b.View(); }
    friend bool operator==(const String& a, const char* b) { return a.Equals(b); }
    friend std::strong_ordering operator<=>(const String& a, const String& b)
    {
        return a.View() <=> b.View();
    }

private:
    void AssignBytes(const char* text, std::size_t length);
    // Makes room for `needed` bytes in total, keeping the current text.
    void Grow(std::size_t needed);

    std::unique_ptr<char[]> m_pBuffer;
    int m_nSize = 0;
};

String operator+(const String& a, const String& b);
String operator+(const String& a, const char* b);
String operator+(const char* a, const String& b);
