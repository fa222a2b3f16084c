/*
 * Loads and saves the user's preferences under one registry key and supplies their defaults.
 * Numbers are stored so that a missing value can be told from a real one: the query helpers leave
 * their preset untouched on failure, and Load replaces that preset with the default. Where a
 * setting's own range includes the preset, as with flags and the placeholder byte, the stored
 * number is shifted away from it. A change to one side of this encoding needs the matching change
 * on the other.
 */
#include "app/Settings.h"

#include "app/AppConstants.h"
#include "app/RegKey.h"
#include "platform/SystemPaths.h"

#include <cstdint>

Settings theSettings;

namespace {

constexpr const char* kTempFolderValue = "tmpfolder";
constexpr const char* kShowReportValue = "showreport";
constexpr const char* kSkipDamagedValue = "skipdamaged";
constexpr const char* kOpenWhenDoneValue = "openwhendone";
constexpr const char* kRateValue = "winziprate";
constexpr const char* kViewValue = "view";
constexpr const char* kSortingValue = "sorting";
constexpr const char* kDeepRecoveryValue = "deeprecovery";
constexpr const char* kPlaceholderValue = "placeholder";

// The classic temp-path buffer: a longer system path is not used.
constexpr std::size_t kMaxTempPathLength = 260;
// One less than the 1024-byte buffer that Load prepares, so that a terminator fits behind the
// longest value.
constexpr int kMaxTempFolderLength = 1023;
// View 0 can be a stored choice, so a number with all bits set marks the missing value instead.
constexpr std::uint32_t kUnsetView = 0xFFFFFFFFu;

bool QueryNumber(const RegKey& key, const char* name, std::uint32_t& number)
{
    std::uint32_t type = REG_DWORD;
    std::uint32_t size = sizeof number;
    std::uint32_t value = 0;
    // The size is checked too: a shorter value of the right type would fill just part of the
    // number. On failure number keeps what the caller put there.
    if (!key.QueryValue(name, &type, &value, &size) || size != sizeof value)
        return false;
    number = value;
    return true;
}

// The three flags are stored as 2 (true) or 1 (false); 0 or no value selects the default.
bool ReadFlag(const RegKey& key, const char* name, bool fallback)
{
    std::uint32_t number = 0;
    QueryNumber(key, name, number);
    if (number == 0)
        return fallback;
    return number != 1;
}

void WriteNumber(RegKey& key, const char* name, std::uint32_t number)
{
    key.SetValue(name, REG_DWORD, &number, sizeof number);
}

void WriteFlag(RegKey& key, const char* name, bool flag)
{
    WriteNumber(key, name, flag ? 2u : 1u);
}

} // namespace

void Settings::BuildKeyPath()
{
    // An already filled path is kept, so a path set beforehand is used by both Load and Save.
    if (m_strKeyPath.IsNotEmpty())
        return;
    m_strKeyPath = "HKEY_CURRENT_USER\\";
    m_strKeyPath.Append(keldor::kApplicationKey);
    m_strKeyPath.Append("\\Settings");
}

void Settings::SetDefaults()
{
    const std::string tempPath = keldor::SystemTempPath();
    if (tempPath.empty() || tempPath.size() > kMaxTempPathLength) {
        m_strTempFolder = "Tmp";
        // Turns "Tmp" into a folder beside the program.
        m_strTempFolder.PrependModuleFolder();
    } else {
        m_strTempFolder = String(tempPath);
        m_strTempFolder.Append("Trevanne Keldor");
    }
    m_bShowReport = true;
    m_bSkipDamaged = false;
    m_nOpenWhenDone = 1;
    m_bRateAsSaving = true;
    m_nView = 1;
    m_nSorting = 6;
    m_bDeepRecovery = false;
    m_nPlaceholder = 0;
}

bool Settings::Load()
{
    BuildKeyPath();
    RegKey key;
    // A missing key is the normal state before the first Save; the defaults then count as a
    // successful load.
    if (!key.Open(m_strKeyPath.c_str(), false)) {
        SetDefaults();
        return true;
    }
    // A separate object supplies the fallbacks, so that each field can be replaced on its own
    // while this one is being filled.
    Settings defaults;
    defaults.SetDefaults();

    m_strTempFolder = "";
    // The query writes straight into the string's buffer, so room is made first. Resize fills it
    // with zeros, which ends the text even if the stored value has no terminator.
    m_strTempFolder.Resize(kMaxTempFolderLength + 1);
    std::uint32_t type = REG_SZ;
    std::uint32_t size = kMaxTempFolderLength;
    if (key.QueryValue(kTempFolderValue, &type, m_strTempFolder.PointerAt(0), &size))
        *m_strTempFolder.PointerAt(static_cast<int>(size)) = '\0';
    else
        *m_strTempFolder.PointerAt(0) = '\0';
    // Covers a missing value, one of another type, one longer than 1023 bytes and a stored empty
    // text alike.
    if (m_strTempFolder.IsEmpty())
        m_strTempFolder = defaults.m_strTempFolder;
    // Gives back the unused part of the 1024-byte buffer.
    m_strTempFolder.Compact();

    m_bShowReport = ReadFlag(key, kShowReportValue, defaults.m_bShowReport);
    m_bSkipDamaged = ReadFlag(key, kSkipDamagedValue, defaults.m_bSkipDamaged);
    m_bRateAsSaving = ReadFlag(key, kRateValue, defaults.m_bRateAsSaving);

    std::uint32_t openWhenDone = 0;
    QueryNumber(key, kOpenWhenDoneValue, openWhenDone);
    // Here 0 stands for "not stored", so a stored 0 also selects the default.
    m_nOpenWhenDone = openWhenDone == 0 ? defaults.m_nOpenWhenDone : static_cast<int>(openWhenDone);

    std::uint32_t view = kUnsetView;
    QueryNumber(key, kViewValue, view);
    m_nView = view == kUnsetView ? defaults.m_nView : static_cast<int>(view);

    std::uint32_t sorting = 0;
    QueryNumber(key, kSortingValue, sorting);
    m_nSorting = sorting == 0 ? defaults.m_nSorting : static_cast<int>(sorting);

    m_bDeepRecovery = ReadFlag(key, kDeepRecoveryValue, defaults.m_bDeepRecovery);
    // Stored as the byte + 1, so that 0 (or no value) keeps the default.
    std::uint32_t placeholder = 0;
    QueryNumber(key, kPlaceholderValue, placeholder);
    // Stored 1 to 256 become the bytes 0 to 255; 257 and above cannot come from Save and select
    // the default.
    m_nPlaceholder = placeholder == 0 || placeholder > 256 ? defaults.m_nPlaceholder
                                                           : static_cast<int>(placeholder - 1);

    key.Close();
    return true;
}

bool Settings::Save()
{
    BuildKeyPath();
    RegKey key;
    if (!key.Open(m_strKeyPath.c_str(), true))
        return false;
    // The length includes the terminator, as is usual for REG_SZ.
    key.SetValue(kTempFolderValue, REG_SZ, m_strTempFolder.c_str(),
                 static_cast<std::uint32_t>(m_strTempFolder.Length()) + 1);
    WriteFlag(key, kShowReportValue, m_bShowReport);
    WriteFlag(key, kSkipDamagedValue, m_bSkipDamaged);
    WriteFlag(key, kRateValue, m_bRateAsSaving);
    WriteNumber(key, kOpenWhenDoneValue, static_cast<std::uint32_t>(m_nOpenWhenDone));
    WriteNumber(key, kViewValue, static_cast<std::uint32_t>(m_nView));
    WriteNumber(key, kSortingValue, static_cast<std::uint32_t>(m_nSorting));
    WriteFlag(key, kDeepRecoveryValue, m_bDeepRecovery);
    // The mask keeps the byte within 0 to 255, so the stored number is 1 to 256 and never the 0
    // that means "default".
    WriteNumber(key, kPlaceholderValue, static_cast<std::uint32_t>(m_nPlaceholder & 0xFF) + 1);
    key.Close();
    return true;
}
