// Runs every Qt test class of the desktop program with settings kept in a temporary folder,
// so a developer's own settings are never read or written.

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

int RunListTests(int argc, char** argv);
int RunFrameTests(int argc, char** argv);
int RunPersistenceTests(int argc, char** argv);
int RunOperationTests(int argc, char** argv);
int RunDialogTests(int argc, char** argv);
int RunMergeWizardTests(int argc, char** argv);
int RunExportTests(int argc, char** argv);
int RunCommandTests(int argc, char** argv);
int RunDragDropTests(int argc, char** argv);
int RunNewArchiveTests(int argc, char** argv);

int main(int argc, char** argv)
{
    QTemporaryDir home;
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("TMPDIR", scratch.path().toLocal8Bit());
    qputenv("KELDOR_UI_SCRATCH", scratch.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    int failures = 0;
    for (const auto& run : std::vector<std::function<int(int, char**)>>{RunListTests, RunFrameTests,
                                                                         RunPersistenceTests, RunOperationTests,
                                                                         RunDialogTests, RunMergeWizardTests, RunExportTests,
                                                                         RunCommandTests, RunDragDropTests,
                                                                         RunNewArchiveTests})
        failures += run(argc, argv);
    return failures == 0 ? 0 : 1;
}
