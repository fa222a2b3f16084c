// keldor-cli: every operation of Keldor from a terminal, over the same document and
// workers as the desktop program.

#include "app/FileHelpers.h"
#include "app/Settings.h"
#include "cli/Commands.h"
#include "cli/Scan.h"
#include "cli/TerminalText.h"
#include "platform/PrivateFolder.h"

#include <CLI/CLI.hpp>

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One paragraph a line: the help is wrapped to the terminal when it is shown.
constexpr const char* kFooter =
    "ENTRY may name a stored file, a folder (everything below it) or a shell-style pattern such as "
    "'docs/*' or '*.txt' (quote it from the shell); each one must match something.\n"
    "Passwords are never taken as arguments: they come from --password-file, the environment "
    "variable KELDOR_PASSWORD, or are asked on the terminal without echo.\n"
    "Test, extract, repair, add and scan use every core; KELDOR_THREADS=N limits them to N.\n"
    "Exit status: 0 everything was good; 1 done, but some entries were corrupt, could not be "
    "written or were not found (for test also: the directory had to be rebuilt); 2 usage error, an "
    "archive that cannot be opened, an I/O failure, a cancelled run, or a test that found no damage "
    "but could not check every entry (a wrong or missing password, a method it cannot decode).";

// One line a command shows after a usage mistake: the commonest correct use.
const std::map<std::string, std::string, std::less<>> kExamples = {
    {"list", "keldor-cli list archive.zip"},
    {"test", "keldor-cli test archive.zip"},
    {"extract", "keldor-cli extract archive.zip -d folder"},
    {"repair", "keldor-cli repair damaged.zip -o repaired.zip"},
    {"create", "keldor-cli create new.zip"},
    {"add", "keldor-cli add archive.zip notes.txt photos"},
    {"remove", "keldor-cli remove archive.zip 'docs/*.bak'"},
    {"merge", "keldor-cli merge joined.zip split.z01 split.z02 split.zip"},
    {"sfx", "keldor-cli sfx archive.zip -o archive.run --open readme.txt"},
    {"unsfx", "keldor-cli unsfx archive.run -o archive.zip"},
    {"scan", "keldor-cli scan /media/backup"},
};

// CLI11 pads descriptions into a column but never breaks them: the whole help is wrapped
// at spaces to the width of the terminal it is shown on.
class WrappingFormatter : public CLI::Formatter {
public:
    // CLI11 calls this whenever it shows help, for the program or for one command. The base class
    // lays out the text first, and only the finished text is wrapped, because WrapText finds the
    // description column by its run of two spaces.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        // A floor of 20 columns keeps the help readable in a tiny window: a terminal 8 columns
        // wide still gets lines wrapped at 20.
        const std::size_t width = std::max<std::size_t>(TerminalWidth(), 20);
        return WrapText(CLI::Formatter::make_help(app, std::move(name), mode), width);
    }
};

// Counts the single-character insertions, deletions and replacements that turn a into b, comparing
// bytes and minding case. Only one row of the usual table is kept: before round i, row[j] is the
// distance from the first i - 1 characters of a to the first j of b. For "ad" and "add" the row
// goes from 0 1 2 3 to 1 0 1 2 and then to 2 1 0 1, so the result is 1.
std::size_t EditDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's row[j - 1], which the loop is about to overwrite; it has to
        // be read before row[0] changes.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are dropping a character of a, inserting one of b, and moving
            // on from the diagonal, which is free when the two characters are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The first word that is not an option of the program itself: the command.
const char* CommandWord(int argc, char** argv)
{
    // Skipping every word with a leading '-' works because the program's own options are flags
    // without a value. If one took its value as a separate word, that value would be mistaken for
    // the command. For "-q list a.zip" the result is "list".
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            return argv[i];
        // After "--" nothing is an option any more, so the next word is the command even if it
        // starts with '-'.
        if (std::strcmp(argv[i], "--") == 0)
            return i + 1 < argc ? argv[i + 1] : nullptr;
    }
    return nullptr;
}

// CLI11 would call a mistyped command an unexpected argument; say what it is and what the
// commands are.
bool ReportUnknownCommand(const char* word)
{
    // A null word means no command was typed, as in "keldor-cli --help"; that is left to CLI11. A
    // command missing from kExamples is refused here before CLI11 sees it, so a new command needs
    // an entry there as well as its add_subcommand.
    if (word == nullptr || kExamples.count(word) != 0)
        return false;
    std::string message = std::string("keldor-cli: unknown command \"") + word + "\"";
    std::string closest;
    // Starting at 3 lets only distances 1 and 2 through: "extrct" is 1 away from "extract" and
    // gets a suggestion, while a word unlike all the commands gets none.
    std::size_t best = 3;
    for (const auto& [command, example] : kExamples) {
        const std::size_t distance = EditDistance(word, command);
        // The strict comparison keeps the first of several equally close commands, in the map's
        // alphabetical order. "lest" is 1 away from both "list" and "test", and "list" is
        // suggested.
        if (distance < best) {
            best = distance;
            closest = command;
        }
    }
    if (!closest.empty())
        message += "; did you mean \"" + closest + "\"?";
    message += "\nThe commands are:";
    // Written out by hand to keep the order of the help, since kExamples is sorted by name. A new
    // command has to be added here too.
    for (const char* command : {"list", "test", "extract", "repair", "create", "add", "remove", "merge", "sfx", "unsfx",
                                "scan"})
        message += std::string(" ") + command;
    message += "\nRun keldor-cli --help for what each one does.\n";
    std::fputs(message.c_str(), stderr);
    return true;
}

// Names take their display width from the locale's character set; a plain C locale would
// count every non-ASCII byte as one column.
void UseUtf8CharacterSet()
{
    // Only the character type category follows the environment; numbers and the other categories
    // stay as in the C locale.
    std::setlocale(LC_CTYPE, "");
    // The fallback is for an environment with another character set or none. If the system does
    // not have C.UTF-8, the call fails and the locale chosen above stays in force.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Only the file's path is stored here; main checks after the parse that it can be opened.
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
                       "names, the count done and the target; extract and repair add per corrupt entry its "
                       "size and the bytes salvaged, with --deep also those that came back after the damage and the gap "
                       "bytes (corrupt_entries)")
        ->type_name("FILE");
}

void AddMapOption(CLI::App& command, CommonOptions& common)
{
    command.add_option("--report-map", common.reportMap,
                       "Also write a map of the archive file as a picture, PNG or SVG by FILE's extension: a strip "
                       "from its first byte to its last, each entry coloured by its state (intact, corrupt, salvaged "
                       "in part, lost, not checked), the bytes no entry claims, the directory (or where a damaged one "
                       "is), with a legend; the archive is never changed")
        ->type_name("FILE");
}

// The program declares the same flag on the same variable. Repeating it on a command shows it in
// that command's own help; a command without it, such as create, still accepts -q by passing it up
// to the program.
void AddQuietOption(CLI::App& command, CommonOptions& common)
{
    command.add_flag("-q,--quiet", common.quiet, "No progress bar on stderr, and no report when all went well");
}

// Bound to the same variable as the program's -v. The list and scan commands declare the flag
// themselves instead, because their output changes in another way and needs its own description.
void AddVerboseOption(CLI::App& command, CommonOptions& common)
{
    command.add_flag("-v,--verbose", common.verbose, "One line per entry with what was done to it");
}

void AddExcludeOption(CLI::App& command, CommonOptions& common)
{
    // An option stored in a vector would by default take all the words that follow it. With
    // allow_extra_args(false) each -x takes just one, so in "test -x '*.bak' a.zip" the word a.zip
    // is still the archive.
    command.add_option("-x", common.excluded,
                       "Leave out the entries PATTERN matches, read as an ENTRY is (repeat -x for more)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
}

// Takes a plain bool rather than the common options, as the choice reaches the workers through
// theSettings, which main changes after the parse.
void AddDeepOption(CLI::App& command, bool& deep)
{
    command.add_flag("--deep", deep,
                     "Recover data after damaged spots inside a compressed entry (the file will contain gaps, "
                     "filled with the placeholder byte of the settings); such entries are still reported as corrupt");
}

} // namespace

// Declares the commands, parses the arguments, checks what the parser cannot, prepares the
// settings and the temporary folder, then hands over to one Run function, whose result becomes the
// exit status. Usage mistakes return before the settings are loaded or the temporary folder is
// prepared.
int main(int argc, char** argv)
{
    // A file-size limit must surface as the write error EFBIG, reported like any other,
    // rather than end the program half-way through a file.
    keldor::IgnoreFileSizeSignal();
    // Has to come before the parse, since showing the help already measures and wraps text.
    UseUtf8CharacterSet();

    CLI::App app{"keldor-cli: list, test, extract and repair ZIP archives, damaged ones included, "
                 "and create, change and merge them.",
                 "keldor-cli"};
    // A CLI11 subcommand copies the formatter, footer and fallthrough setting of its parent when
    // it is created, so all three are set before the first add_subcommand. Set later, they would
    // apply to the program's own help and options only.
    app.formatter(std::make_shared<WrappingFormatter>());
    app.footer(kFooter);
    // Exactly one command must be given; the tests at the end of main rely on it.
    app.require_subcommand(1);
    // Options of the program itself (--quiet) may also follow the command.
    app.fallthrough();
    app.set_version_flag("--version", "keldor-cli 3.0");

    // The flags here and the commands' own flags write into this one object. An option that is not
    // given leaves its variable alone, so "-q test a.zip" and "test -q a.zip" have the same
    // effect.
    CommonOptions common;
    app.add_flag("-q,--quiet", common.quiet, "No progress bar, and no report when all went well");
    app.add_flag("-v,--verbose", common.verbose, "One line per entry with what was done to it");

    // The commands share these variables, which cannot clash because only one command is parsed.
    // The variable archive is also the FILE of unsfx, and names takes the ENTRY, PATH or VOLUME
    // words in the order typed. All of them must outlive the parse, as CLI11 keeps references to
    // them.
    std::string archive;
    std::string target;
    std::string folder;
    std::vector<std::string> names;
    bool json = false;
    bool all = false;
    bool skipDamaged = false;
    bool force = false;
    bool deep = false;
    std::string overwrite;

    // The app owns the subcommand. The pointer is kept because, after the parse, it tells whether
    // this command was the one given.
    auto* list = app.add_subcommand("list", "List the entries: size, date, time and the full stored name "
                                            "('*' marks an encrypted one), with totals, after a line saying "
                                            "whether the archive's directory was intact or rebuilt");
    list->add_option("ARCHIVE", archive, "The Zip File")->required();
    list->add_flag("--json", json,
                   "Print {\"damaged\", \"entries\": [{\"name\", \"size\", \"packed\", \"method\", "
                   "\"method_name\" (the data's own method, also under AES), \"encryption\" (\"ZipCrypto\", "
                   "\"AES-256 (WinZip AE-2)\"... or null), \"crc\" (8 hex digits), \"encrypted\", \"directory\", "
                   "\"modified\"}]} with every entry, folders included");
    list->add_flag("-a,--all", all, "Also list the folder entries");
    AddExcludeOption(*list, common);
    list->add_flag("-v,--verbose", common.verbose,
                   "The detailed table of unzip -v: length, method, packed size, ratio, date, time, CRC-32, "
                   "attributes and name");

    auto* test = app.add_subcommand("test", "Test entries (all files when none are named) and print the report");
    AddQuietOption(*test, common);
    AddVerboseOption(*test, common);
    test->add_option("ARCHIVE", archive, "The Zip File")->required();
    test->add_option("ENTRY", names, "Entries as stored ('/' between folders), folders or patterns");
    AddExcludeOption(*test, common);
    AddPasswordOption(*test, common);
    AddReportOption(*test, common);
    AddMapOption(*test, common);

    auto* extract = app.add_subcommand("extract", "Extract entries (all files when none are named) into DIR (the "
                                                  "current folder when -d is not given), keeping what can be "
                                                  "decompressed of damaged ones");
    AddQuietOption(*extract, common);
    AddVerboseOption(*extract, common);
    extract->add_option("ARCHIVE", archive, "The Zip File")->required();
    extract->add_option("ENTRY", names, "Entries as stored ('/' between folders), folders or patterns");
    AddExcludeOption(*extract, common);
    extract->add_option("-d", folder, "Folder to extract into (created when missing; default: the current folder)")
        ->type_name("DIR");
    bool toStdout = false;
    extract->add_flag("-p,--stdout", toStdout,
                      "Write the entries' bytes to standard output, one after another in archive order, and "
                      "nothing else (errors go to stderr); a damaged entry gives what decodes (not with -d)");
    bool withoutFolders = false;
    extract->add_flag("-j,--junk-paths", withoutFolders,
                      "Write every file into DIR under its name alone, making no folders; a name met twice "
                      "follows --overwrite as any existing file does");
    extract->add_flag("--skip-damaged", skipDamaged, "Do not write entries that fail their test");
    AddDeepOption(*extract, deep);
    // The check refuses any other word during the parse, so further down the string is one of
    // these three or, when the option was not given, empty.
    extract->add_option("--overwrite", overwrite,
                        "What to do with files that exist: ask (Yes / Yes to all / No / None, that is no to "
                        "all / Rename, asking for a new name below DIR / Cancel; the default "
                        "when stdin is a terminal), all (replace them), none (keep them; the default otherwise)")
        ->check(CLI::IsMember({"ask", "all", "none"}));
    AddPasswordOption(*extract, common);
    AddReportOption(*extract, common);

    auto* repair = app.add_subcommand("repair", "Salvage every file entry into a new, well-formed archive TARGET "
                                                "and print the report");
    AddQuietOption(*repair, common);
    AddVerboseOption(*repair, common);
    repair->add_option("ARCHIVE", archive, "The damaged Zip File (only read)")->required();
    repair->add_option("-o", target, "The repaired archive to write; never the archive itself")
        ->required()
        ->type_name("TARGET");
    repair->add_flag("--skip-damaged", skipDamaged, "Leave out entries that fail their test");
    AddDeepOption(*repair, deep);
    repair->add_flag("--force", force, "Replace TARGET when it exists");
    AddPasswordOption(*repair, common);
    AddReportOption(*repair, common);
    AddMapOption(*repair, common);

    auto* create = app.add_subcommand("create", "Create an empty archive (refused when the file exists)");
    create->add_option("ARCHIVE", archive, "The Zip File to create")->required();

    // Filled in during the parse: --encrypt writes its string, the callbacks below write mode and
    // level. Those callbacks hold a reference to it, so it has to stay alive until the parse is
    // over. Each level flag copies its own level, as the loop variable changes. With
    // trigger_on_parse they run in the order typed, so "-9 -0" ends at 0; otherwise they would run
    // in the order declared and 9 would win.
    AddOptions addOptions;
    auto* add = app.add_subcommand("add", "Add files and folders (the archive is created when missing); a file is "
                                          "stored under its path as typed (without a leading '/', and without "
                                          "anything up to a '..'), a folder under its own name with everything "
                                          "below it");
    AddQuietOption(*add, common);
    AddVerboseOption(*add, common);
    add->add_option("ARCHIVE", archive, "The Zip File")->required();
    add->add_option("PATH", names, "Files and folders to add; a stored name that exists is replaced")->required();
    add->add_option("--encrypt", addOptions.encrypt,
                    "Encrypt the files added: aes256 or aes128 (WinZip AES, read by 7-Zip, bsdtar and WinZip), "
                    "or zipcrypto (the traditional cipher, weak, for old unzip tools); the password comes from "
                    "--password-file, KELDOR_PASSWORD or the terminal")
        ->check(CLI::IsMember({"aes256", "aes128", "zipcrypto"}))
        ->type_name("KIND");
    AddPasswordOption(*add, common);
    auto* update = add->add_flag_callback(
        "-u,--update", [&addOptions] { addOptions.mode = AddMode::Update; },
        "Add new files, and replace an entry only when its file is newer");
    // Both flags set the same mode, so giving the two together is made a usage error instead of
    // letting one silently win. With neither, the mode keeps the default of AddOptions.
    add->add_flag_callback(
           "-f,--freshen", [&addOptions] { addOptions.mode = AddMode::Freshen; },
           "Only replace entries whose file is newer; add nothing new")
        ->excludes(update);
    // zip's -0 (store) to -9 (smallest): one flag each, the last one given counts.
    for (int level = 0; level <= 9; ++level)
        add->add_flag_callback(
               "-" + std::to_string(level), [&addOptions, level] { addOptions.level = level; },
               level == 0 ? "Store the files without compression"
                          : level == 9 ? "Compress the most (the default), -1 the fastest"
                                       : "Compress at this level")
            ->trigger_on_parse()
            ->group(level == 0 || level == 9 ? "Options" : "");

    auto* remove = app.add_subcommand("remove", "Remove entries");
    AddVerboseOption(*remove, common);
    remove->add_option("ARCHIVE", archive, "The Zip File")->required();
    remove->add_option("ENTRY", names, "Entry names as stored, with '/' between folders")->required();

    auto* merge = app.add_subcommand("merge", "Join the volumes of a split archive into one archive TARGET");
    AddQuietOption(*merge, common);
    // Positionals are filled in the order they are declared: the first word is the target and all
    // the others are volumes. Declared the other way round, the first volume would no longer be
    // told apart from the target.
    merge->add_option("TARGET", target, "The merged archive to write")->required();
    merge->add_option("VOLUME", names, "The volumes in order: .z01 .z02 ... .zip")->required();

    std::string destination;
    std::string openAfter;
    auto* sfx = app.add_subcommand("sfx", "Write a self-extracting archive: a program that shows a destination "
                                          "folder and extracts the archive there, on a desktop without Keldor");
    sfx->add_option("ARCHIVE", archive, "The Zip File")->required();
    sfx->add_option("-o", target, "The self-extracting file to write (executable; .run by custom)")
        ->required()
        ->type_name("FILE");
    // Left empty when not given, and passed on like that to RunSfx, as is the name of --open.
    sfx->add_option("--destination", destination,
                    "The folder it proposes (default: its own name without the extension, beside it)")
        ->type_name("DIR");
    sfx->add_option("--open", openAfter, "A file of the archive to open once extracted")->type_name("NAME");
    sfx->add_flag("--force", force, "Replace FILE when it exists");

    auto* unsfx = app.add_subcommand("unsfx", "Write the archive inside a self-extracting file as a plain Zip File");
    unsfx->add_option("FILE", archive, "The self-extracting file")->required();
    unsfx->add_option("-o", target, "The Zip File to write")->required()->type_name("ARCHIVE");
    unsfx->add_flag("--force", force, "Replace ARCHIVE when it exists");

    // scan: every archive below folders, found by content and tested.
    std::vector<std::string> scanFolders;
    bool scanJson = false;
    auto* scan = app.add_subcommand("scan", "Find every ZIP archive below the folders (by content, whatever the name: "
                                            ".zip, .jar, .docx, .odt, .epub, self-extractors...), test each one and "
                                            "name those that are damaged or cannot be opened; nothing is changed");
    AddQuietOption(*scan, common);
    scan->add_flag("-v,--verbose", common.verbose, "Also a line per good archive, and the names of corrupt entries");
    scan->add_option("FOLDER", scanFolders, "Folders to search (symbolic links below them are not followed, other "
                                            "file systems not entered); a file is checked as it is")
        ->required();
    scan->add_flag("--json", scanJson,
                   "Print {\"archives\": [{\"path\", \"verdict\" (good, damaged, unreadable or not_checked), "
                   "\"entries\", \"directory_rebuilt\", \"corrupt\": [...], \"not_checked\": [{\"name\", "
                   "\"reason\"}], \"reason\"}], \"summary\": {...}} instead of the lines");
    AddPasswordOption(*scan, common);
    scan->footer("Encrypted entries are checked with the password of --password-file or KELDOR_PASSWORD; a scan never "
                 "asks for one.\nExit status: 0 no archive needs repair (entries that could not be checked are not "
                 "damage); 1 some archives are damaged or cannot be opened; 2 the scan itself failed: a folder that "
                 "does not exist or cannot be read, a cancelled run.");

    // Found from the raw arguments, before the parse, because the unknown-command check comes
    // first and the error message below needs the name even when the parse has failed.
    const char* command = CommandWord(argc, argv);
    if (ReportUnknownCommand(command))
        return kExitFailure;
    try {
        // CLI11 also throws for --help and --version, with an exit code of 0, so the handler below
        // deals with them as well as with mistakes.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version texts, and mistakes made without a command, are printed by CLI11
        // itself. Its own error codes are turned into kExitFailure, so that scripts see only the
        // statuses the help describes.
        if (e.get_exit_code() == 0 || command == nullptr)
            return app.exit(e) == 0 ? 0 : kExitFailure;
        // The lookup always finds its entry: command is not null here, and ReportUnknownCommand
        // has already returned for any word that is not in kExamples.
        std::fprintf(stderr, "keldor-cli %s: %s\nExample: %s\nRun keldor-cli %s --help for every option.\n", command,
                     e.what(), kExamples.find(command)->second.c_str(), command);
        return kExitFailure;
    }

    // Said here rather than by CLI11, whose note on excluded options would not wrap in the help.
    if (*extract && toStdout && !folder.empty()) {
        std::fputs("keldor-cli extract: -p writes to standard output, so -d has no use with it\n"
                   "Example: keldor-cli extract archive.zip readme.txt -p\n",
                   stderr);
        return kExitFailure;
    }

    // A password file that cannot be read is a mistake whether or not a password is needed.
    if (!common.passwords.file.empty() && !std::ifstream(common.passwords.file, std::ios::binary)) {
        std::fprintf(stderr, "keldor-cli: cannot read the password file %s: %s\n", common.passwords.file.c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }

    // Loaded before the assignments below, which override single values for this run; in the other
    // order the stored settings would replace them.
    theSettings.Load();
    // A terminal run never starts another program when it is done, and always reports: the
    // report decides the exit status.
    theSettings.m_nOpenWhenDone = 3;
    theSettings.m_bShowReport = true;
    // The flag can only switch deep recovery on. Without it the stored setting decides, so a run
    // may be deep although --deep was not typed. RunExtract and RunRepair get no argument for it.
    if (deep)
        theSettings.m_bDeepRecovery = true;
    String why;
    // On failure the text in why is the reason, and the run stops before any command has started.
    if (!PrepareTempFolder(theSettings.m_strTempFolder, why)) {
        std::fprintf(stderr, "keldor-cli: %s\n", why.c_str());
        return kExitFailure;
    }
    // A folder that was prepared may still come with a remark; it is printed and the run goes on.
    if (why.IsNotEmpty())
        std::fprintf(stderr, "keldor-cli: %s\n", why.c_str());
    // Set up once the early returns are past and before any Run function, so it is in place for
    // the whole of a command's work.
    InstallInterruptHandler();

    // A subcommand converts to true when it was parsed. Since exactly one was, the order of these
    // tests does not matter.
    if (*list)
        return RunList(common, archive, json, all);
    if (*test)
        return RunTest(common, archive, names);
    if (*extract) {
        // Decided ahead of the overwrite policy, which has no meaning when the bytes go to
        // standard output and not to files.
        if (toStdout)
            return RunExtractToStdout(common, archive, names);
        // The default depends on whether someone can answer: with stdin from a pipe or /dev/null
        // it is None, and existing files are kept. An explicit --overwrite ask still asks then,
        // reads its answers from that stream, and takes its end as No.
        OverwritePolicy policy = ::isatty(STDIN_FILENO) != 0 ? OverwritePolicy::Ask : OverwritePolicy::None;
        if (overwrite == "ask")
            policy = OverwritePolicy::Ask;
        else if (overwrite == "all")
            policy = OverwritePolicy::All;
        else if (overwrite == "none")
            policy = OverwritePolicy::None;
        // As unzip does, no -d extracts into the current folder.
        return RunExtract(common, archive, names, folder.empty() ? std::string(".") : folder, skipDamaged, policy,
                          withoutFolders);
    }
    if (*repair)
        return RunRepair(common, archive, target, skipDamaged, force);
    if (*create)
        return RunCreate(common, archive);
    if (*add)
        return RunAdd(common, archive, names, addOptions);
    if (*remove)
        return RunRemove(common, archive, names);
    if (*merge)
        return RunMerge(common, target, names);
    if (*sfx)
        return RunSfx(common, archive, target, destination, openAfter, force);
    if (*unsfx)
        return RunUnsfx(common, archive, target, force);
    if (*scan)
        return RunScan(common, scanFolders, scanJson);
    // The parse has already refused a command line without a command, so this is only reached if a
    // command is declared above but has no test here.
    return kExitFailure;
}
