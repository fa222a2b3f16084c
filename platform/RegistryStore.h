#pragma once
// The per-user registry: keys with typed values, kept as one human-readable text file per key
// below the user's configuration folder:
//
//   <config>/keldor-registry/HKEY_CURRENT_USER/Software/Trevanne/Keldor 3.0/Settings.reg
//
// The file holds REGEDIT4-like lines:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Trevanne\Keldor 3.0\Settings]
//   "tmpfolder"="/tmp/Trevanne Keldor"
//   "showreport"=dword:00000002
//   "blob"=hex:01,02,ff
//   "other"=hex(7):61,00,00
//
// Strings escape '\\', '"' and control characters (\n, \r, \t, \xHH) so that every value
// round-trips. A key is always rewritten whole through a temporary file that is renamed over
// the old one, so a crash never leaves half a key. A line that cannot be read is skipped; an
// unreadable file reads as an empty key. This file depends on nothing but the standard
// library and POSIX, so the self-extractor can compile it in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace keldor {

inline constexpr std::uint32_t kRegString = 1; // text with its terminating NUL
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;  // 32-bit little-endian number

struct RegistryValue {
    std::uint32_t type = kRegBinary;
    std::vector<std::uint8_t> data;
    bool operator==(const RegistryValue&) const = default;
};

using RegistryValues = std::map<std::string, RegistryValue>;

// Key paths are given as their components: the root name ("HKEY_CURRENT_USER") followed by
// each subkey name. A component may hold any character except NUL; '/', '%', control
// characters, a leading '.' and a trailing ".reg" are percent-encoded in the file name, so
// no key name can reach outside the store or collide with another key.
class RegistryStore {
public:
    // The store below the user's configuration folder.
    RegistryStore();
    // A store rooted at an explicit folder (tests, tools).
    explicit RegistryStore(std::string folder);

    const std::string& Folder() const { return m_folder; }

    // Splits "ROOT\\a\\b" into components; nullopt when a component is empty.
    static std::optional<std::vector<std::string>> SplitKeyPath(const std::string& keyPath);
    static std::string EncodeComponent(const std::string& name);

    // The file that holds a key's values; empty for an empty component list.
    std::string KeyFile(const std::vector<std::string>& key) const;

    // A root key (one component) always exists; any other key exists when its file does.
    bool KeyExists(const std::vector<std::string>& key) const;
    // Creates the key and every missing parent. True when the key exists afterwards.
    bool CreateKey(const std::vector<std::string>& key) const;

    // All values of a key; empty when the key is missing or unreadable.
    RegistryValues ReadKey(const std::vector<std::string>& key) const;
    // Replaces the key's file atomically. The key must exist or be creatable.
    bool WriteKey(const std::vector<std::string>& key, const RegistryValues& values) const;

    // Text form of a key's file, and its reading; exposed for tests.
    static std::string FormatKey(const std::vector<std::string>& key, const RegistryValues& values);
    static RegistryValues ParseKey(const std::string& text);

private:
    std::string m_folder;
};

// An open key: reads and writes single values of one key of a store.
class RegistryKey {
public:
    RegistryKey(RegistryStore store, std::vector<std::string> key)
        : m_store(std::move(store)), m_key(std::move(key)) {}

    std::optional<RegistryValue> Query(const std::string& name) const;
    bool Set(const std::string& name, const RegistryValue& value) const;

private:
    RegistryStore m_store;
    std::vector<std::string> m_key;
};

} // namespace keldor
