// keldor-cli: every operation of Keldor from a terminal, over the same document and
// workers as the desktop program.

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "cli/Commands.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kFooter =
    "Passwords are never taken as arguments: they come from --password-file, the environment\n"
    "variable KELDOR_PASSWORD, or are asked on the terminal without echo.\n"
    "Exit status: 0 everything was good; 1 done, but some entries were corrupt or could not be\n"
    "written; 2 usage error, an archive that cannot be opened, an I/O failure or a cancelled run.";

void AddPasswordOption(CLI::App& command, CommonOptions& common)
{
    command.add_option("--password-file", common.passwords.file,
                       "Read the password of an encrypted archive from the first line of FILE")
        ->type_name("FILE");
}

void AddReportOption(CLI::App& command, CommonOptions& common)
{
    command.add_option("--report-json", common.reportJson,
                       "Also write the report as JSON: archive, damaged, queued, corrupt and failed "
                       "names, the count done and the target")
        ->type_name("FILE");
}

void AddQuietOption(CLI::App& command, CommonOptions& common)
{
    command.add_flag("-q,--quiet", common.quiet, "No progress bar on stderr");
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"keldor-cli: list, test, extract and repair ZIP archives, damaged ones included, "
                 "and create, change and merge them.",
                 "keldor-cli"};
    app.footer(kFooter);
    app.require_subcommand(1);
    // Options of the program itself (--quiet) may also follow the command.
    app.fallthrough();
    app.set_version_flag("--version", "keldor-cli 3.0");

    CommonOptions common;
    app.add_flag("-q,--quiet", common.quiet, "No progress bar");

    std::string archive;
    std::string target;
    std::string folder;
    std::vector<std::string> names;
    bool json = false;
    bool skipDamaged = false;
    bool force = false;
    std::string overwrite;

    auto* list = app.add_subcommand("list", "List the entries, one row per file, after a line saying whether "
                                            "the archive's directory was intact or rebuilt");
    list->add_option("ARCHIVE", archive, "The Zip File")->required();
    list->add_flag("--json", json,
                   "Print {\"damaged\", \"entries\": [{\"name\", \"size\", \"packed\", \"method\", \"crc\" "
                   "(8 hex digits), \"encrypted\", \"directory\"}]} with every entry, folders included");

    auto* test = app.add_subcommand("test", "Test entries (all files when none are named) and print the report");
    AddQuietOption(*test, common);
    test->add_option("ARCHIVE", archive, "The Zip File")->required();
    test->add_option("ENTRY", names, "Entry names as stored, with '/' between folders");
    AddPasswordOption(*test, common);
    AddReportOption(*test, common);

    auto* extract = app.add_subcommand("extract", "Extract entries (all files when none are named) into DIR, "
                                                  "keeping what can be decompressed of damaged ones");
    AddQuietOption(*extract, common);
    extract->add_option("ARCHIVE", archive, "The Zip File")->required();
    extract->add_option("ENTRY", names, "Entry names as stored, with '/' between folders");
    extract->add_option("-d", folder, "Folder to extract into (created when missing)")->required()->type_name("DIR");
    extract->add_flag("--skip-damaged", skipDamaged, "Do not write entries that fail their test");
    extract->add_option("--overwrite", overwrite,
                        "What to do with files that exist: ask (Yes / Yes to all / No / Cancel; the default "
                        "when stdin is a terminal), all (replace them), none (keep them; the default otherwise)")
        ->check(CLI::IsMember({"ask", "all", "none"}));
    AddPasswordOption(*extract, common);
    AddReportOption(*extract, common);

    auto* repair = app.add_subcommand("repair", "Salvage every file entry into a new, well-formed archive TARGET "
                                                "and print the report");
    AddQuietOption(*repair, common);
    repair->add_option("ARCHIVE", archive, "The damaged Zip File (only read)")->required();
    repair->add_option("-o", target, "The repaired archive to write; never the archive itself")
        ->required()
        ->type_name("TARGET");
    repair->add_flag("--skip-damaged", skipDamaged, "Leave out entries that fail their test");
    repair->add_flag("--force", force, "Replace TARGET when it exists");
    AddPasswordOption(*repair, common);
    AddReportOption(*repair, common);

    auto* create = app.add_subcommand("create", "Create an empty archive (refused when the file exists)");
    create->add_option("ARCHIVE", archive, "The Zip File to create")->required();

    auto* add = app.add_subcommand("add", "Add files and folders; a folder is stored under its own name with "
                                          "everything below it, a file under its name alone");
    AddQuietOption(*add, common);
    add->add_option("ARCHIVE", archive, "The Zip File")->required();
    add->add_option("PATH", names, "Files and folders to add")->required();

    auto* remove = app.add_subcommand("remove", "Remove entries");
    remove->add_option("ARCHIVE", archive, "The Zip File")->required();
    remove->add_option("ENTRY", names, "Entry names as stored, with '/' between folders")->required();

    auto* merge = app.add_subcommand("merge", "Join the volumes of a split archive into one archive TARGET");
    AddQuietOption(*merge, common);
    merge->add_option("TARGET", target, "The merged archive to write")->required();
    merge->add_option("VOLUME", names, "The volumes in order: .z01 .z02 ... .zip")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kExitFailure;
    }

    theSettings.Load();
    // A terminal run never starts another program when it is done, and always reports: the
    // report decides the exit status.
    theSettings.m_nOpenWhenDone = 3;
    theSettings.m_bShowReport = true;
    CreateDirectoryChain(theSettings.m_strTempFolder, 0700);
    InstallInterruptHandler();

    if (*list)
        return RunList(common, archive, json);
    if (*test)
        return RunTest(common, archive, names);
    if (*extract) {
        OverwritePolicy policy = ::isatty(STDIN_FILENO) != 0 ? OverwritePolicy::Ask : OverwritePolicy::None;
        if (overwrite == "ask")
            policy = OverwritePolicy::Ask;
        else if (overwrite == "all")
            policy = OverwritePolicy::All;
        else if (overwrite == "none")
            policy = OverwritePolicy::None;
        return RunExtract(common, archive, names, folder, skipDamaged, policy);
    }
    if (*repair)
        return RunRepair(common, archive, target, skipDamaged, force);
    if (*create)
        return RunCreate(common, archive);
    if (*add)
        return RunAdd(common, archive, names);
    if (*remove)
        return RunRemove(common, archive, names);
    if (*merge)
        return RunMerge(common, target, names);
    return kExitFailure;
}
