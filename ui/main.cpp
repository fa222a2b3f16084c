// keldor: the desktop program. One optional argument: the archive to open.

#include "ui/KeldorApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Keldor"));
    QApplication::setApplicationVersion(QStringLiteral("3.0"));
    QApplication::setDesktopFileName(QStringLiteral("keldor"));

    CKeldorApp keldor;
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    if (!keldor.InitInstance(arguments))
        return 1;
    const int result = QApplication::exec();
    keldor.ExitInstance();
    return result;
}
