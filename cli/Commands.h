#pragma once
// One function per keldor-cli command. Each returns the process exit status:
// 0 everything queued was good, 1 done but some entries were corrupt or could not be
// written, 2 usage errors, an archive that cannot be opened, I/O failures, a cancelled run.

#include "cli/OverwritePolicy.h"
#include "cli/PasswordSource.h"

#include <string>
#include <vector>

constexpr int kExitOk = 0;
constexpr int kExitPartial = 1;
constexpr int kExitFailure = 2;

struct CommonOptions {
    bool quiet = false;
    bool verbose = false; // one line per entry
    PasswordSource passwords;
    std::string reportJson; // test, extract, repair: where to write the JSON report
    std::string reportMap;  // test, repair: where to write the map of the archive file (.png, .svg)
    std::vector<std::string> excluded; // list, test, extract: -x patterns of entries left out
};

// With common.verbose the detailed table of unzip -v.
int RunList(const CommonOptions& common, const std::string& archive, bool json, bool withFolders);
int RunTest(const CommonOptions& common, const std::string& archive,
            const std::vector<std::string>& entries);
// withoutFolders (-j): every file straight into folder under its name alone.
int RunExtract(const CommonOptions& common, const std::string& archive,
               const std::vector<std::string>& entries, const std::string& folder, bool skipDamaged,
               OverwritePolicy overwrite, bool withoutFolders = false);
// extract -p: the entries' bytes on stdout, in archive order, and nothing else there.
int RunExtractToStdout(const CommonOptions& common, const std::string& archive,
                       const std::vector<std::string>& entries);
int RunRepair(const CommonOptions& common, const std::string& archive, const std::string& target,
              bool skipDamaged, bool force);
int RunCreate(const CommonOptions& common, const std::string& archive);
// What add does with a file whose stored name exists or not, as zip's -u and -f.
enum class AddMode {
    All,     // add every file, replacing an entry of the same name
    Update,  // add new files, replace an entry only by a newer file
    Freshen, // replace an entry only by a newer file, add nothing new
};

struct AddOptions {
    AddMode mode = AddMode::All;
    int level = 9; // 0 stores, 1 to 9 deflate
    // --encrypt: "aes256", "aes128" or "zipcrypto"; empty adds the files unencrypted. The
    // password comes from the usual sources (PasswordSource).
    std::string encrypt;
};

int RunAdd(const CommonOptions& common, const std::string& archive, const std::vector<std::string>& paths,
           const AddOptions& options);
int RunRemove(const CommonOptions& common, const std::string& archive,
              const std::vector<std::string>& entries);
int RunMerge(const CommonOptions& common, const std::string& target, const std::vector<std::string>& volumes);
// A self-extracting archive: the Spindrel stub, the archive, and what it extracts to and opens.
// An existing target is replaced only with force; the archive itself never.
int RunSfx(const CommonOptions& common, const std::string& archive, const std::string& target,
           const std::string& destination, const std::string& openAfter, bool force);
// The plain archive inside a self-extracting one; the target as for RunSfx.
int RunUnsfx(const CommonOptions& common, const std::string& sfx, const std::string& target, bool force);

// Ctrl+C asks the running worker to stop at its next entry; a second one ends the program.
void InstallInterruptHandler();
