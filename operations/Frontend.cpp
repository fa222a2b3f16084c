/*
 * Supplies the default desktop launches, which a front end may override; both return the platform
 * call's result unchanged.
 */
#include "operations/Frontend.h"

#include "platform/Shell.h"
#include "platform/SystemPaths.h"

bool Frontend::OpenWithDefaultApp(const String& path)
{
    return keldor::OpenWithShell(path.ToStdString());
}

bool Frontend::StartKeldorOn(const String& archivePath)
{
    return keldor::StartProgram({keldor::ModulePath(), archivePath.ToStdString()});
}
