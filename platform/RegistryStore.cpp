/*
 * Keeps a tree of keys and typed values as text files, one per key, below a single folder. KeyFile
 * maps a key to its path; WriteKey turns a whole set of values into text through FormatKey and
 * FormatData, and ReadKey goes back through ParseKey and ParseData. Nothing is cached: a
 * RegistryKey query reads the file again, and a set reads, changes and rewrites it whole. The
 * formatting and parsing halves have to change together, or stored values no longer load.
 */
#include "platform/RegistryStore.h"

#include "platform/SmallFile.h"
#include "platform/SystemPaths.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keldor {

namespace {

constexpr const char* kStoreFolderName = "keldor-registry";
constexpr const char* kKeyFileSuffix = ".reg";
// A key file larger than this is not a key Keldor wrote; it reads as empty.
constexpr off_t kMaxKeyFileSize = 16 * 1024 * 1024;

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void AppendHexByte(std::string& out, unsigned char byte)
{
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size()
        && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Creates every missing folder of an absolute path, owner-only: the store is private.
bool MakeFolders(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // An existing folder is fine, but EEXIST comes for a plain file too, so the stat at the
        // end decides. For /a/b the loop makes /a and then, with slash at npos, the whole path.
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentFolder(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : file.substr(0, slash);
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    // write may take only part of the text or be interrupted by a signal; done marks where the
    // next call goes on.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Quoted text: backslash, quote and control characters are escaped; other bytes stay.
std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\x";
                AppendHexByte(out, byte);
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> Unquote(const std::string& text, std::size_t& pos)
{
    if (pos >= text.size() || text[pos] != '"')
        return std::nullopt;
    std::string out;
    // Text that ends before the closing quote gives nullopt, so a line cut short is not taken for
    // a shorter string.
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= text.size())
            return std::nullopt;
        switch (text[pos]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // pos stands on the x and both digits must be there; moving on by 2 leaves the last
            // digit to the loop's own step.
            if (pos + 2 >= text.size())
                return std::nullopt;
            const int hi = HexValue(text[pos + 1]);
            const int lo = HexValue(text[pos + 2]);
            // A NUL cannot be part of a quoted string; such strings are written as hex(1).
            if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// True for a string with exactly one NUL, at its end. Only that form survives the quoted notation,
// where ParseData adds the NUL back; data such as a, NUL, b, NUL has to go out as hex.
bool IsPlainString(const RegistryValue& value)
{
    if (value.type != kRegString || value.data.empty() || value.data.back() != 0)
        return false;
    for (std::size_t i = 0; i + 1 < value.data.size(); ++i) {
        if (value.data[i] == 0)
            return false;
    }
    return true;
}

// Picks a readable notation where it keeps the value exact. A dword whose data is not 4 bytes
// long, or a string that IsPlainString turns down, ends in the hex(type) form, which can hold any
// type and any bytes.
std::string FormatData(const RegistryValue& value)
{
    if (IsPlainString(value))
        return Quote(std::string(value.data.begin(), value.data.end() - 1));
    std::string out;
    if (value.type == kRegDword && value.data.size() == 4) {
        out = "dword:";
        // The data is little-endian while the text has the high byte first: 2a 00 00 00 becomes
        // dword:0000002a.
        for (int i = 3; i >= 0; --i)
            AppendHexByte(out, value.data[static_cast<std::size_t>(i)]);
        return out;
    }
    if (value.type == kRegBinary) {
        out = "hex:";
    } else {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        out = prefix;
    }
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        if (i != 0)
            out += ',';
        AppendHexByte(out, value.data[i]);
    }
    return out;
}

// Reads pairs of hex digits parted by single commas, from pos to the end. No text at all is valid
// and gives no bytes, which is how FormatData writes empty data; 41 with a comma after it fails,
// since another pair must follow.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string& text, std::size_t pos)
{
    std::vector<std::uint8_t> bytes;
    if (pos == text.size())
        return bytes;
    for (;;) {
        if (pos + 2 > text.size())
            return std::nullopt;
        const int hi = HexValue(text[pos]);
        const int lo = HexValue(text[pos + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        pos += 2;
        if (pos == text.size())
            return bytes;
        if (text[pos] != ',')
            return std::nullopt;
        ++pos;
    }
}

// Reverses FormatData. The notation must fill the rest of the line; trailing characters give
// nullopt, and ParseKey then drops the line.
std::optional<RegistryValue> ParseData(const std::string& text, std::size_t pos)
{
    RegistryValue value;
    if (pos < text.size() && text[pos] == '"') {
        std::optional<std::string> content = Unquote(text, pos);
        if (!content || pos != text.size())
            return std::nullopt;
        value.type = kRegString;
        value.data.assign(content->begin(), content->end());
        value.data.push_back(0);
        return value;
    }
    const std::string rest = text.substr(pos);
    if (rest.rfind("dword:", 0) == 0) {
        // Exactly eight digits: a line cut short must not read as a smaller number.
        if (rest.size() != 14)
            return std::nullopt;
        std::uint32_t number = 0;
        for (std::size_t i = 6; i < 14; ++i) {
            const int digit = HexValue(rest[i]);
            if (digit < 0)
                return std::nullopt;
            number = number * 16 + static_cast<std::uint32_t>(digit);
        }
        value.type = kRegDword;
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        return value;
    }
    if (rest.rfind("hex:", 0) == 0) {
        auto bytes = ParseHexBytes(rest, 4);
        if (!bytes)
            return std::nullopt;
        value.type = kRegBinary;
        value.data = std::move(*bytes);
        return value;
    }
    if (rest.rfind("hex(", 0) == 0) {
        // For hex(7):41,00 close is 5, the type is 7 and the bytes start at position 7. The limit
        // of 12 lets through at most 8 digits, so the type cannot overflow 32 bits; an empty type
        // is refused.
        const std::size_t close = rest.find("):");
        if (close == std::string::npos || close == 4 || close > 12)
            return std::nullopt;
        std::uint32_t type = 0;
        for (std::size_t i = 4; i < close; ++i) {
            const int digit = HexValue(rest[i]);
            if (digit < 0)
                return std::nullopt;
            type = type * 16 + static_cast<std::uint32_t>(digit);
        }
        auto bytes = ParseHexBytes(rest, close + 2);
        if (!bytes)
            return std::nullopt;
        value.type = type;
        value.data = std::move(*bytes);
        return value;
    }
    return std::nullopt;
}

} // namespace

// Without a configuration folder m_folder stays empty. KeyFile then returns an empty path, so
// reads find nothing and writes fail.
RegistryStore::RegistryStore()
{
    const std::string config = UserConfigFolder();
    if (!config.empty())
        m_folder = config + "/" + kStoreFolderName;
}

RegistryStore::RegistryStore(std::string folder) : m_folder(std::move(folder)) {}

// Splits at backslashes, so A\B gives A and B. An empty part, from an empty path, a backslash at
// either end or two in a row, makes the whole path invalid.
std::optional<std::vector<std::string>> RegistryStore::SplitKeyPath(const std::string& keyPath)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = keyPath.find('\\', start);
        std::string part = keyPath.substr(start, slash == std::string::npos ? std::string::npos
                                                                            : slash - start);
        if (part.empty())
            return std::nullopt;
        parts.push_back(std::move(part));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// Makes a key part usable as one file name; distinct parts stay distinct because % is escaped too.
// Escaping a leading dot rules out the names . and .. as path steps. The dot of a final .reg is
// escaped so that the folder for subkeys of a.reg cannot collide with the file of key a: a.reg has
// 5 characters, its dot at i = 1 meets i + 4 = 5, and the result is a%2Ereg.
std::string RegistryStore::EncodeComponent(const std::string& name)
{
    std::string out;
    const bool reservedSuffix = EndsWith(name, kKeyFileSuffix);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        const bool leadingDot = i == 0 && byte == '.';
        const bool suffixDot = reservedSuffix && i + 4 == name.size();
        if (byte == '%' || byte == '/' || byte < 0x20 || byte == 0x7F || leadingDot || suffixDot) {
            out += '%';
            out += static_cast<char>(std::toupper(kHexDigits[byte >> 4]));
            out += static_cast<char>(std::toupper(kHexDigits[byte & 0x0F]));
        } else {
            out += name[i];
        }
    }
    return out;
}

// Key A, B gives m_folder/A/B.reg, and the subkeys of B go below m_folder/A/B/. An empty key, an
// empty part or an unset folder gives an empty string, which callers must check for.
std::string RegistryStore::KeyFile(const std::vector<std::string>& key) const
{
    if (key.empty() || m_folder.empty())
        return std::string();
    std::string path = m_folder;
    for (const std::string& part : key) {
        if (part.empty())
            return std::string();
        path += '/';
        path += EncodeComponent(part);
    }
    return path + kKeyFileSuffix;
}

bool RegistryStore::KeyExists(const std::vector<std::string>& key) const
{
    const std::string file = KeyFile(key);
    if (file.empty())
        return false;
    // A one-part key is a root: it counts as present without a file, which is why CreateKey starts
    // at depth 2.
    if (key.size() == 1)
        return true;
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates missing keys from the top down, each without values, and leaves existing ones alone. For
// A, B, C it checks A, B and then A, B, C. Keys made before a failure stay.
bool RegistryStore::CreateKey(const std::vector<std::string>& key) const
{
    if (KeyFile(key).empty())
        return false;
    for (std::size_t depth = 2; depth <= key.size(); ++depth) {
        const std::vector<std::string> prefix(key.begin(), key.begin() + static_cast<long>(depth));
        if (!KeyExists(prefix) && !WriteKey(prefix, RegistryValues()))
            return false;
    }
    return true;
}

RegistryValues RegistryStore::ReadKey(const std::vector<std::string>& key) const
{
    const std::string file = KeyFile(key);
    if (file.empty())
        return {};
    const std::optional<std::string> text = ReadSmallFile(file, kMaxKeyFileSize);
    if (!text)
        return {};
    return ParseKey(*text);
}

// Replaces the key's file as a whole. The text goes to a temporary file in the same folder, is
// flushed with fsync and is then renamed over the old file; rename is atomic within a file system,
// so a reader finds either the old text or the new one.
bool RegistryStore::WriteKey(const std::vector<std::string>& key, const RegistryValues& values) const
{
    const std::string file = KeyFile(key);
    if (file.empty() || file.front() != '/')
        return false;
    const std::string folder = ParentFolder(file);
    if (!MakeFolders(folder))
        return false;
    // The temporary name starts with '.', which no encoded key name does.
    std::string temp = folder + "/." + file.substr(folder.size() + 1) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, FormatKey(key, values)) && fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and an error from close counts as
    // failure. The temporary file is then removed and the old key file stays as it was.
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string RegistryStore::FormatKey(const std::vector<std::string>& key, const RegistryValues& values)
{
    std::string path;
    for (const std::string& part : key) {
        if (!path.empty())
            path += '\\';
        path += part;
    }
    // The header only names the key for a human reader and is never read back; control
    // characters are escaped so that no key name can break the line structure.
    std::string header;
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            header += "\\x";
            AppendHexByte(header, byte);
        } else {
            header += c;
        }
    }
    std::string text = "REGEDIT4\n\n[" + header + "]\n";
    for (const auto& [name, value] : values) {
        // The value with the empty name is written as a bare @, which ParseKey turns back into an
        // empty name.
        text += name.empty() ? std::string("@") : Quote(name);
        text += '=';
        text += FormatData(value);
        text += '\n';
    }
    return text;
}

// Goes line by line and skips what it cannot read, so a damaged line costs only its own value. Of
// two lines with the same name the later one wins.
RegistryValues RegistryStore::ParseKey(const std::string& text)
{
    RegistryValues values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        std::size_t pos = 0;
        std::string name;
        if (line.rfind("@=", 0) == 0) {
            // Leaves pos on the equals sign, where Unquote also stops after a well-formed quoted
            // name, so one check serves both.
            pos = 1;
        } else if (!line.empty() && line.front() == '"') {
            std::optional<std::string> quoted = Unquote(line, pos);
            if (!quoted)
                continue;
            name = std::move(*quoted);
        } else {
            continue; // header, key line, comment, blank or damaged line
        }
        if (pos >= line.size() || line[pos] != '=')
            continue;
        std::optional<RegistryValue> value = ParseData(line, pos + 1);
        if (value)
            values[name] = std::move(*value);
    }
    return values;
}

std::optional<RegistryValue> RegistryKey::Query(const std::string& name) const
{
    const RegistryValues values = m_store.ReadKey(m_key);
    const auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

// Stores one value by rewriting the whole key, so the others are read first and written back with
// it.
bool RegistryKey::Set(const std::string& name, const RegistryValue& value) const
{
    RegistryValues values = m_store.ReadKey(m_key);
    values[name] = value;
    return m_store.WriteKey(m_key, values);
}

} // namespace keldor
