/*
 * Pins down the rules of a string class that owns a zero-terminated buffer whose allocated size
 * counts the terminator and may exceed the text. Most tests walk a table of inputs and expected
 * results, with the edge cases as rows: empty text, missing delimiters, positions out of range and
 * numbers too large for an int. The remaining ones follow a single object through a series of
 * calls, where each step builds on the state left by the one before.
 */
#include "app/String.h"

#include "platform/SystemPaths.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

TEST(StringTest, DefaultIsEmptyWithOneByte)
{
    const String s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_FALSE(s.IsNotEmpty());
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.AllocatedSize(), 1);
    EXPECT_STREQ(s.c_str(), "");
}

TEST(StringTest, CopiesAreDeepAndAssignmentOnlyGrows)
{
    String a("hello world");
    String b(a);
    b.MakeLower();
    *b.PointerAt(0) = 'j';
    EXPECT_STREQ(a.c_str(), "hello world");
    EXPECT_STREQ(b.c_str(), "jello world");

    // Assigning a shorter text keeps the larger buffer, so AllocatedSize stays the same while
    // Length drops.
    const int size = a.AllocatedSize();
    a = "hi";
    EXPECT_STREQ(a.c_str(), "hi");
    EXPECT_EQ(a.AllocatedSize(), size);
    a = static_cast<const char*>(nullptr);
    EXPECT_TRUE(a.IsEmpty());

    // Assigning a piece of itself and appending itself.
    String c("abcdef");
    // The source lies inside the buffer being written, so the overlap has to be handled. Appending
    // is harder still: growing may move the buffer while the source points into it. PointerAt(6)
    // of "cdefcdef" is "ef".
    c = c.PointerAt(2);
    EXPECT_STREQ(c.c_str(), "cdef");
    c.Append(c);
    EXPECT_STREQ(c.c_str(), "cdefcdef");
    c.Append(c.PointerAt(6));
    EXPECT_STREQ(c.c_str(), "cdefcdefef");

    String moved(std::move(c));
    EXPECT_STREQ(moved.c_str(), "cdefcdefef");
}

TEST(StringTest, ComparisonAndConcatenation)
{
    const String s("Keldor.ZIP");
    EXPECT_TRUE(s.Equals("Keldor.ZIP"));
    EXPECT_FALSE(s.Equals("keldor.zip"));
    EXPECT_TRUE(s.EqualsNoCase("kELDOR.zip"));
    EXPECT_FALSE(s.EqualsNoCase("Keldor.ZI"));
    EXPECT_FALSE(s.EqualsNoCase("Keldor.ZIPS"));
    EXPECT_STREQ((s + ".bak").c_str(), "Keldor.ZIP.bak");
    EXPECT_STREQ(("a/" + s).c_str(), "a/Keldor.ZIP");
    EXPECT_STREQ((String("x") + String("y")).c_str(), "xy");
    EXPECT_TRUE(String("a") < String("b"));
    // The view holds five bytes, but the text ends at the first zero byte.
    EXPECT_EQ(String(std::string_view("ab\0cd", 5)), String("ab"));
    EXPECT_EQ(String("x").ToStdString(), std::string("x"));
}

TEST(StringTest, LeftAndRightClamp)
{
    const String s("abcdef");
    struct Case { int n; const char* left; const char* right; };
    const Case cases[] = {
        {0, "", ""}, {2, "ab", "ef"}, {6, "abcdef", "abcdef"}, {99, "abcdef", "abcdef"}, {-3, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(s.Left(c.n).c_str(), c.left) << c.n;
        EXPECT_STREQ(s.Right(c.n).c_str(), c.right) << c.n;
    }
}

TEST(StringTest, CountOfIsNonOverlappingFromTheStart)
{
    struct Case { const char* text; const char* delimiter; int count; };
    // The search goes on behind each match: in "aaa" the match at 0 uses up two letters and the
    // single one left cannot match again. TokenCount is one more than the count, so even an empty
    // text has one token.
    const Case cases[] = {
        {"//a", "/", 2},
        {"ababab", "ab", 3},
        {"aaa", "aa", 1},
        {"abc", "x", 0},
        {"", "/", 0},
        {"abc", "", 0}, // an empty delimiter occurs nowhere
    };
    for (const Case& c : cases) {
        EXPECT_EQ(String(c.text).CountOf(c.delimiter), c.count) << c.text << " / " << c.delimiter;
        EXPECT_EQ(String(c.text).TokenCount(c.delimiter), c.count + 1) << c.text;
    }
}

TEST(StringTest, TokenPieces)
{
    struct Case { const char* text; const char* delimiter; int n; const char* piece; };
    // Pieces are numbered from 1, and a number past the last piece gives an empty text. Numbers
    // below 1 act as 1 when the delimiter occurs, but give nothing when it does not.
    const Case cases[] = {
        {"a/b/c.txt", "/", 1, "a"},
        {"a/b/c.txt", "/", 2, "b"},
        {"a/b/c.txt", "/", 3, "c.txt"},
        {"a/b/c.txt", "/", 4, ""},
        {"a/b/c.txt", "/", 0, "a"},  // n = 0 is the same as n = 1
        {"a/b/c.txt", "/", -5, "a"},
        {"dir/", "/", 2, ""},
        {"dir/", "/", 1, "dir"},
        {"noext", ".", 1, "noext"},
        {"noext", ".", 0, ""},       // no delimiter: only n = 1 gives the text
        {"noext", ".", 2, ""},
        {"x.tar.gz", ".", 3, "gz"},
        {"", ".", 1, ""},
        {"a::b::c", "::", 2, "b"},
        {"a::b::c", "::", 3, "c"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(String(c.text).Token(c.delimiter, c.n).c_str(), c.piece)
            << c.text << " " << c.delimiter << " " << c.n;

    // The last piece is the file name of a path and the extension of a name.
    for (const char* text : {"a/b/c.txt", "dir/", "noext", "x.tar.gz"}) {
        const String s(text);
        const char* delimiter = s.CountOf("/") != 0 ? "/" : ".";
        // The expected piece is worked out independently with std::string. Without a delimiter
        // find_last_of returns npos, and npos + 1 wraps to 0, so "noext" is kept whole; for "dir/"
        // the cut falls at 4 and leaves nothing.
        EXPECT_EQ(s.Token(delimiter, s.TokenCount(delimiter)),
                  String(std::string(text).substr(std::string(text).find_last_of(delimiter) + 1)));
    }
}

TEST(StringTest, SeparatorRules)
{
    struct Case { const char* text; const char* added; const char* removed; bool removedResult;
                  const char* trimmed; };
    // Despite the method names the separator is a slash. Adding does nothing if the text already
    // ends in one. Removing cuts at the last slash and returns false if there is none, so "/dir/"
    // loses just its final slash.
    const Case cases[] = {
        {"/dir/file", "/dir/file/", "/dir", true, "/dir/file"},
        {"file", "file/", "file", false, "file"},
        {"/file", "/file/", "", true, "/file"},
        {"/dir/", "/dir/", "/dir", true, "/dir"},
        {"/dir//", "/dir//", "/dir/", true, "/dir"},
        {"//", "//", "/", true, "//"}, // only separators: trimming leaves it
        {"/", "/", "", true, "/"},
        {"", "/", "", false, ""},
    };
    for (const Case& c : cases) {
        String added(c.text);
        added.AddTrailingBackslash();
        EXPECT_STREQ(added.c_str(), c.added) << c.text;

        String removed(c.text);
        EXPECT_EQ(removed.RemoveLastComponent(), c.removedResult) << c.text;
        EXPECT_STREQ(removed.c_str(), c.removed) << c.text;

        String trimmed(c.text);
        trimmed.TrimTrailingBackslashes();
        EXPECT_STREQ(trimmed.c_str(), c.trimmed) << c.text;
    }
}

TEST(StringTest, PrependModuleFolder)
{
    String s("Tmp");
    s.PrependModuleFolder();
    std::string module = keldor::ModulePath();
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(s.ToStdString(), module.substr(0, module.rfind('/') + 1) + "Tmp");
}

TEST(StringTest, InsertCommaAfter)
{
    String s("1234");
    // Valid positions run from 0 to length - 1, since the comma goes behind the character at that
    // index. A refused call leaves the text unchanged.
    EXPECT_FALSE(s.InsertCommaAfter(4)); // pos == length
    EXPECT_FALSE(s.InsertCommaAfter(-1));
    EXPECT_STREQ(s.c_str(), "1234");
    EXPECT_TRUE(s.InsertCommaAfter(3));
    EXPECT_STREQ(s.c_str(), "1234,");
    EXPECT_TRUE(s.InsertCommaAfter(0));
    EXPECT_STREQ(s.c_str(), "1,234,");
}

TEST(StringTest, ThousandsSeparators)
{
    struct Case { const char* text; const char* grouped; };
    // Groups are counted from the right, and a comma needs a digit before it, so "123456" gets one
    // comma and not two.
    const Case cases[] = {
        {"", ""}, {"1", "1"}, {"123", "123"}, {"1234", "1,234"}, {"12345", "12,345"},
        {"123456", "123,456"}, {"1234567", "1,234,567"}, {"1000000000", "1,000,000,000"},
        {"4294967295", "4,294,967,295"},
    };
    for (const Case& c : cases) {
        String s(c.text);
        s.InsertThousandsSeparators();
        EXPECT_STREQ(s.c_str(), c.grouped) << c.text;
    }
}

TEST(StringTest, FromIntAndToInt)
{
    struct Case { int n; const char* text; };
    const Case cases[] = {{0, "0"}, {42, "42"}, {-7, "-7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(String::FromInt(c.n).c_str(), c.text);
        EXPECT_EQ(String(c.text).ToInt(), c.n) << c.text;
    }

    struct Parse { const char* text; int value; };
    // Parsing skips leading blanks and stops at the first character that is no digit, so grouped
    // text does not survive: "1,234" reads as 1. Values beyond int are clamped to its limits.
    const Parse parses[] = {
        {"1,234", 1}, {"  42abc", 42}, {"\t-15", -15}, {"+8", 8}, {"", 0}, {"abc", 0},
        {"- 5", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const Parse& p : parses)
        EXPECT_EQ(String(p.text).ToInt(), p.value) << p.text;
}

TEST(StringTest, PointerAt)
{
    String s("abc");
    EXPECT_EQ(*s.PointerAt(0), 'a');
    EXPECT_EQ(*s.PointerAt(2), 'c');
    // A position outside the text gives the terminator, not a null pointer, so the result can be
    // read in every case here.
    EXPECT_EQ(s.PointerAt(3), s.c_str() + 3);
    EXPECT_EQ(s.PointerAt(-1), s.c_str() + 3);
    EXPECT_EQ(s.PointerAt(100), s.c_str() + 3);
    EXPECT_EQ(*s.PointerAt(-1), '\0');
}

TEST(StringTest, ResizeReserveCompact)
{
    String s("abcdef");
    // The size counts the terminator, so 4 bytes hold three characters.
    s.Resize(4); // keeps three characters
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_EQ(s.AllocatedSize(), 4);

    s.Resize(10); // zero-filled beyond the text
    EXPECT_EQ(s.AllocatedSize(), 10);
    EXPECT_STREQ(s.c_str(), "abc");
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(s.c_str()[i], '\0');

    s.Resize(0); // no room for a terminator: nothing changes
    EXPECT_EQ(s.AllocatedSize(), 10);
    EXPECT_STREQ(s.c_str(), "abc");

    s.Reserve(5); // already large enough
    EXPECT_EQ(s.AllocatedSize(), 10);
    s.Reserve(64);
    EXPECT_EQ(s.AllocatedSize(), 64);
    EXPECT_STREQ(s.c_str(), "abc");

    // Shrinks the buffer to the text and its terminator, 3 + 1 = 4 bytes; doing it twice changes
    // nothing.
    s.Compact();
    EXPECT_EQ(s.AllocatedSize(), 4);
    EXPECT_STREQ(s.c_str(), "abc");
    s.Compact();
    EXPECT_EQ(s.AllocatedSize(), 4);

    // A text written through PointerAt into reserved room ends at its terminator.
    String buffer;
    // The text is still empty, so PointerAt(0) is the terminator at the start of the 16 bytes.
    // Length must notice text written behind the object's back.
    buffer.Resize(16);
    std::snprintf(buffer.PointerAt(0), 16, "%s", "written");
    EXPECT_EQ(buffer.Length(), 7);
}

TEST(StringTest, MakeLowerLeavesNonAsciiBytes)
{
    // The first letter is outside ASCII and must keep its bytes; changing them one by one could
    // break the character.
    String s("ÄBC.Zip");
    s.MakeLower();
    EXPECT_STREQ(s.c_str(), "Äbc.zip");
}

} // namespace
