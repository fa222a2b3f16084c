// keldor: the desktop program. One optional argument: the archive to open.

#include "app/RegKey.h"
#include "platform/SystemPaths.h"
#include "ui/KeldorApp.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUsage =
    "Usage: keldor [ARCHIVE]\n"
    "Open a ZIP archive, or a self-extracting file that carries one, in Keldor's window: list its\n"
    "entries even when the archive's end records or central directory are broken, then test,\n"
    "extract or repair it. Repair writes a new, well-formed archive with everything that can be\n"
    "salvaged and a report of what was corrupt or lost.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "The same operations from a terminal: keldor-cli --help.\n";

// Spindrel's "Open with Keldor" starts the program recorded here; every start keeps it current.
void RecordLocation()
{
    const std::string self = keldor::ModulePath();
    if (self.empty())
        return;
    RegKey key;
    if (key.Open("HKEY_CURRENT_USER\\Software\\Trevanne\\Keldor", true))
        key.SetValue("location", REG_SZ, self.c_str(), static_cast<std::uint32_t>(self.size() + 1));
}

} // namespace

int main(int argc, char* argv[])
{
    // Answered before any window system is needed (the manual page is made from these).
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("keldor 3.0");
            return 0;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keldor"));
    QApplication::setApplicationVersion(QStringLiteral("3.0"));
    QApplication::setDesktopFileName(QStringLiteral("keldor"));
    RecordLocation();

    CKeldorApp keldor;
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    if (!keldor.InitInstance(arguments))
        return 1;
    const int result = QApplication::exec();
    keldor.ExitInstance();
    return result;
}
