/*
 * Gives registry-style access to a key of the settings store. Open splits the path into a root and
 * a subkey, rebuilds the full key path from these, and keeps a handle only when the key exists or
 * could be created. QueryValue and SetValue work through that handle and fail while no key is
 * open.
 */
#include "app/RegKey.h"

#include "platform/RegistryStore.h"

#include <cstring>
#include <string>

namespace {

struct RootEntry {
    const char* name;
    RegKey::Root root;
};

// Serves both directions: ParsePath looks up the name, RootName the enumerator. Root::None has no
// row, so its name is the empty text.
constexpr RootEntry kRoots[] = {
    {"HKEY_CLASSES_ROOT", RegKey::Root::ClassesRoot},
    {"HKEY_CURRENT_CONFIG", RegKey::Root::CurrentConfig},
    {"HKEY_CURRENT_USER", RegKey::Root::CurrentUser},
    {"HKEY_LOCAL_MACHINE", RegKey::Root::LocalMachine},
    {"HKEY_USERS", RegKey::Root::Users},
    {"HKEY_PERFORMANCE_DATA", RegKey::Root::PerformanceData},
    {"HKEY_DYN_DATA", RegKey::Root::DynData},
};

} // namespace

RegKey::RegKey() = default;

// Defined here because the header only declares RegistryKey; the unique_ptr needs the complete
// type to delete it.
RegKey::~RegKey()
{
    Close();
}

const char* RegKey::RootName(Root root)
{
    for (const RootEntry& entry : kRoots) {
        if (entry.root == root)
            return entry.name;
    }
    return "";
}

bool RegKey::ParsePath(const char* path)
{
    if (path == nullptr)
        return false;
    const std::size_t length = std::strlen(path);
    // The buffer holds 2051 characters; a longer path is refused rather than cut.
    if (length >= static_cast<std::size_t>(kSubKeyBufferSize))
        return false;
    std::memcpy(m_szSubKey, path, length + 1);

    const char* slash = std::strchr(path, '\\');
    // For "HKEY_CURRENT_USER\Software" the root length is 17 and the subkey "Software"; without a
    // backslash the whole path is the root and the subkey is empty.
    const std::size_t rootLength = slash != nullptr ? static_cast<std::size_t>(slash - path) : length;
    if (rootLength > static_cast<std::size_t>(kMaxRootNameLength))
        return false;
    const std::string rootName(path, rootLength);
    const char* subKey = slash != nullptr ? slash + 1 : path + length;
    std::memmove(m_szSubKey, subKey, std::strlen(subKey) + 1);

    for (const RootEntry& entry : kRoots) {
        // Root names must match exactly, including case. On a mismatch the root stays, but the
        // buffer already holds the new subkey.
        if (rootName == entry.name) {
            m_hRoot = entry.root;
            return true;
        }
    }
    return false;
}

bool RegKey::Open(const char* path, bool create)
{
    // The old key is closed before the new path is examined, so a failed Open leaves no key open.
    Close();
    if (!ParsePath(path))
        return false;
    std::string keyPath = RootName(m_hRoot);
    if (m_szSubKey[0] != '\0') {
        keyPath += '\\';
        keyPath += m_szSubKey;
    }
    const auto key = keldor::RegistryStore::SplitKeyPath(keyPath);
    if (!key)
        return false;
    const keldor::RegistryStore store;
    const bool ok = create ? store.CreateKey(*key) : store.KeyExists(*key);
    if (!ok)
        return false;
    m_hKey = std::make_unique<keldor::RegistryKey>(store, *key);
    return true;
}

bool RegKey::Close()
{
    const bool wasOpen = m_hKey != nullptr;
    m_hKey.reset();
    return wasOpen;
}

bool RegKey::QueryValue(const char* name, std::uint32_t* type, void* data, std::uint32_t* size) const
{
    if (!m_hKey || size == nullptr)
        return false;
    const auto value = m_hKey->Query(name != nullptr ? name : "");
    // Sizes are reported in 32 bits, so a larger value is refused rather than cut.
    if (!value || value->data.size() > 0xFFFFFFFFu)
        return false;
    // Passing REG_NONE in *type accepts a value of any type; *type then receives the stored one.
    if (type != nullptr && *type != REG_NONE && *type != value->type)
        return false;
    if (type != nullptr)
        *type = value->type;
    const std::uint32_t needed = static_cast<std::uint32_t>(value->data.size());
    if (data == nullptr) {
        *size = needed;
        return true;
    }
    if (*size < needed) {
        *size = needed;
        return false;
    }
    if (needed != 0)
        std::memcpy(data, value->data.data(), needed);
    *size = needed;
    return true;
}

bool RegKey::SetValue(const char* name, std::uint32_t type, const void* data, std::uint32_t size)
{
    if (!m_hKey || (data == nullptr && size != 0))
        return false;
    keldor::RegistryValue value;
    value.type = type;
    // An empty value is stored as such, and data may then be null.
    if (size != 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        value.data.assign(bytes, bytes + size);
    }
    return m_hKey->Set(name != nullptr ? name : "", value);
}
