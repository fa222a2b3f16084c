/*
 * Stores and reads the application's values in the per-user part of the registry. The typed
 * functions turn integers, text and bytes into raw data and pass it through one common read and
 * one common write, which open the key anew for each value, so no handle or other state is kept
 * between calls. A value that cannot be read comes back as an empty optional, leaving the choice
 * of a default to the caller. The recent files are built on the text functions, one numbered value
 * per position.
 */
#include "ui/AppProfile.h"

#include "app/AppConstants.h"
#include "app/RegKey.h"

#include <cstdint>
#include <string>

namespace profile {

QString ApplicationKey()
{
    return QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromLatin1(keldor::kApplicationKey);
}

QString SettingsKey()
{
    return ApplicationKey() + QStringLiteral("\\Settings");
}

QString RecentFilesKey()
{
    return ApplicationKey() + QStringLiteral("\\Recent File List");
}

namespace {

bool OpenKey(RegKey& key, const QString& path, bool create)
{
    return key.Open(path.toUtf8().constData(), create);
}

std::optional<QByteArray> Read(const QString& path, const char* name, std::uint32_t type)
{
    RegKey key;
    if (!OpenKey(key, path, false))
        return std::nullopt;
    // Two queries: the first passes no buffer and just learns the size, the second fetches the
    // data. kind is set again in between because the call receives it by pointer and may change
    // it.
    std::uint32_t size = 0;
    std::uint32_t kind = type;
    if (!key.QueryValue(name, &kind, nullptr, &size))
        return std::nullopt;
    QByteArray data(static_cast<qsizetype>(size), '\0');
    kind = type;
    if (!key.QueryValue(name, &kind, data.data(), &size))
        return std::nullopt;
    // Trims the buffer to the size reported with the data, which may differ from the first answer.
    data.resize(static_cast<qsizetype>(size));
    return data;
}

bool Write(const QString& path, const char* name, std::uint32_t type, const void* data, std::uint32_t size)
{
    RegKey key;
    // Passes true so that a missing key is created; reading passes false and leaves the registry
    // as it is.
    if (!OpenKey(key, path, true))
        return false;
    return key.SetValue(name, type, data, size);
}

} // namespace

std::optional<int> ReadInt(const QString& key, const char* name)
{
    const auto data = Read(key, name, REG_DWORD);
    if (!data || data->size() != 4)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(data->constData());
    // Lowest byte first, so FE FF FF FF gives -2. The top byte is cast before the shift because
    // 0x80 or more shifted by 24 does not fit a signed int.
    const std::uint32_t value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return static_cast<int>(value);
}

bool WriteInt(const QString& key, const char* name, int value)
{
    const auto number = static_cast<std::uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(number & 0xFF),
                                    static_cast<unsigned char>((number >> 8) & 0xFF),
                                    static_cast<unsigned char>((number >> 16) & 0xFF),
                                    static_cast<unsigned char>((number >> 24) & 0xFF)};
    return Write(key, name, REG_DWORD, bytes, 4);
}

std::optional<QByteArray> ReadBinary(const QString& key, const char* name)
{
    return Read(key, name, REG_BINARY);
}

bool WriteBinary(const QString& key, const char* name, const QByteArray& value)
{
    return Write(key, name, REG_BINARY, value.constData(), static_cast<std::uint32_t>(value.size()));
}

std::optional<QString> ReadText(const QString& key, const char* name)
{
    auto data = Read(key, name, REG_SZ);
    if (!data)
        return std::nullopt;
    // The stored size counts the terminator.
    while (!data->isEmpty() && data->back() == '\0')
        data->chop(1);
    return QString::fromUtf8(*data);
}

bool WriteText(const QString& key, const char* name, const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    // The + 1 includes the terminator, which QByteArray keeps behind its data, so even an empty
    // text writes one byte.
    return Write(key, name, REG_SZ, bytes.constData(), static_cast<std::uint32_t>(bytes.size() + 1));
}

QStringList ReadRecentFiles()
{
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const std::string name = "File" + std::to_string(i);
        // Empty positions are skipped, so a gap closes up and the order of the rest is kept.
        if (auto file = ReadText(RecentFilesKey(), name.c_str()); file && !file->isEmpty())
            files.push_back(*file);
    }
    return files;
}

void WriteRecentFiles(const QStringList& files)
{
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const std::string name = "File" + std::to_string(i);
        // Positions beyond the list are overwritten with empty text. Otherwise a list shortened
        // from four files to two would get its old third and fourth back at the next read.
        WriteText(RecentFilesKey(), name.c_str(), i <= files.size() ? files[i - 1] : QString());
    }
}

} // namespace profile
