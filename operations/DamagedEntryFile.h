#pragma once
// What becomes of the file a damaged entry left behind. The plain extraction writes the bytes
// before the first damaged spot; when the user asked for deep recovery, the entry is decoded
// again on past its damage over that file. Either way the file gets the entry's modification
// time, and the figures for the report come back.

#include "engine/zip/DeepRecovery.h"
#include "operations/OperationReport.h"
#include "platform/SafeCreate.h"

#include <optional>
#include <string>

class CZipArchive;
class CZipFileHeader;

struct DamagedFileOutcome {
    DamagedEntry figures;
    // Set when writing the recovered data failed: the file no longer holds a clean salvage
    // and is to be treated like any failed write.
    std::string writeFailure;
    // Set when the deep recovery was stopped on request (the options' shouldStop): the file
    // holds neither the plain salvage nor the recovery, and is to be removed.
    bool cancelled = false;
};

// An entry's deep recovery made ahead, on another thread (DeepAhead.h): its figures and the
// file that holds its output.
struct DeepRecovered {
    DeepRecoveryResult result;
    keldor::UniqueFd data;
};

// The deep recovery options the settings ask for; nothing when deep recovery is off.
std::optional<DeepRecoveryOptions> DeepRecoveryFromSettings();

// The same for the file open as fd (read and write), which may have no name. With the entry's
// recovery made ahead (ready), that is taken instead of running it here: the outcome is the same.
DamagedFileOutcome FinishDamagedData(const CZipArchive& zip, const CZipFileHeader& header, const String& name, int fd,
                                     const std::optional<DeepRecoveryOptions>& deep,
                                     std::optional<DeepRecovered> ready = std::nullopt);

// The file lies at relative below folder (never reached through a link below folder).
DamagedFileOutcome FinishDamagedFile(const CZipArchive& zip, const CZipFileHeader& header, const String& name,
                                     const std::string& folder, const std::string& relative,
                                     const std::optional<DeepRecoveryOptions>& deep);
