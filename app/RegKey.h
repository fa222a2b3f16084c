#pragma once
// A key of the per-user registry store, opened by its full path
// ("HKEY_CURRENT_USER\\Software\\Trevanne\\Keldor 3.0\\Settings"). Key paths keep "\\" between
// key names: they are names, not file paths.

#include <cstdint>
#include <memory>

namespace keldor {
class RegistryKey;
}

// Value types, numbered as the classic registry numbers them.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

class RegKey {
public:
    enum class Root {
        None,
        ClassesRoot,
        CurrentConfig,
        CurrentUser,
        LocalMachine,
        Users,
        PerformanceData,
        DynData,
    };

    // The subkey buffer holds at most this many characters and its terminator.
    static constexpr int kSubKeyBufferSize = 2052;
    static constexpr int kMaxRootNameLength = 1024;

    RegKey();
    ~RegKey();
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Parses the path and opens the key; with create true, the key and its missing parents
    // are created first. True when the key is open.
    bool Open(const char* path, bool create);
    // Closes the key; the handle is cleared either way.
    bool Close();
    bool IsOpen() const { return m_hKey != nullptr; }

    // Reads a value of the open key. *type names the type asked for: a value of another type
    // (or a missing value) fails. *size gives the room at data and receives the value's size;
    // with data null only the size is returned. When the room is too small the call fails and
    // *size receives the size needed.
    bool QueryValue(const char* name, std::uint32_t* type, void* data, std::uint32_t* size) const;
    // Writes a value of the open key (the whole key is replaced atomically).
    bool SetValue(const char* name, std::uint32_t type, const void* data, std::uint32_t size);

    // Splits the path at its first "\\" and maps the root name; false for an unknown root
    // name (the root stays as it was) or a path longer than the subkey buffer holds.
    bool ParsePath(const char* path);

    Root GetRoot() const { return m_hRoot; }
    const char* GetSubKey() const { return m_szSubKey; }
    static const char* RootName(Root root);

private:
    char m_szSubKey[kSubKeyBufferSize] = {};
    Root m_hRoot = Root::None;
    std::unique_ptr<keldor::RegistryKey> m_hKey;
};
