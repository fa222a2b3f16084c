#pragma once
// The program's own per-user state beside the settings, in the same registry store: the
// application look, the window placement and the recent-file list.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace profile {

// Key paths below HKEY_CURRENT_USER\Software\Trevanne\Keldor 3.0.
QString ApplicationKey();
QString SettingsKey();      // "...\\Settings", where "wstatus" lives beside the preferences
QString RecentFilesKey();   // "...\\Recent File List"

std::optional<int> ReadInt(const QString& key, const char* name);
bool WriteInt(const QString& key, const char* name, int value);
std::optional<QByteArray> ReadBinary(const QString& key, const char* name);
bool WriteBinary(const QString& key, const char* name, const QByteArray& value);
std::optional<QString> ReadText(const QString& key, const char* name);
bool WriteText(const QString& key, const char* name, const QString& value);

constexpr int kRecentFileCount = 4;
QStringList ReadRecentFiles();
void WriteRecentFiles(const QStringList& files);

} // namespace profile
