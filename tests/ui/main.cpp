// Runs every Qt test class of the desktop program with settings kept in a temporary folder,
// so a developer's own settings are never read or written.

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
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

namespace {

struct TestClass {
    const char* name;
    std::function<int(int, char**)> run;
};

const std::vector<TestClass>& TestClasses()
{
    static const std::vector<TestClass> classes{
        {"List", RunListTests},         {"Frame", RunFrameTests},
        {"Persistence", RunPersistenceTests}, {"Operation", RunOperationTests},
        {"Dialogs", RunDialogTests},    {"MergeWizard", RunMergeWizardTests},
        {"Export", RunExportTests},     {"Commands", RunCommandTests},
        {"DragDrop", RunDragDropTests}, {"NewArchive", RunNewArchiveTests},
    };
    return classes;
}

} // namespace

// With no argument every class runs. "--classes" names them; "--class NAME" runs one, and what
// follows goes to Qt Test (a slot name runs that slot alone: ctest gets one entry a slot).
int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--classes") == 0) {
        for (const auto& c : TestClasses())
            std::printf("%s\n", c.name);
        return 0;
    }
    std::string only;
    std::vector<char*> args(argv, argv + argc);
    if (argc >= 3 && std::strcmp(argv[1], "--class") == 0) {
        only = argv[2];
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    int qtArgc = static_cast<int>(args.size());
    char** qtArgv = args.data();

    QTemporaryDir home;
    QTemporaryDir scratch;
    // Without them (a full disk) the tests would write and remove files where they run.
    if (!home.isValid() || !scratch.isValid()) {
        std::fprintf(stderr, "cannot make the tests' temporary folders: %s\n",
                     qPrintable(home.isValid() ? scratch.errorString() : home.errorString()));
        return 2;
    }
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("TMPDIR", scratch.path().toLocal8Bit());
    qputenv("KELDOR_UI_SCRATCH", scratch.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(qtArgc, qtArgv);
    int failures = 0;
    bool found = only.empty();
    for (const auto& c : TestClasses()) {
        if (!only.empty() && only != c.name)
            continue;
        found = true;
        failures += c.run(qtArgc, qtArgv);
    }
    if (!found) {
        std::fprintf(stderr, "ui_tests: no test class \"%s\"\n", only.c_str());
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
