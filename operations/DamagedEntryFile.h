#pragma once
// What becomes of the file a damaged entry left behind. The plain extraction writes the bytes
// before the first damaged spot; when the user asked for deep recovery, the entry is decoded
// again on past its damage over that file. Either way the file gets the entry's modification
// time, and the figures for the report come back.

#include "engine/zip/DeepRecovery.h"
#include "operations/OperationReport.h"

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

// The deep recovery options the settings ask for; nothing when deep recovery is off.
std::optional<DeepRecoveryOptions> DeepRecoveryFromSettings();

// The same for the file open as fd (read and write), which may have no name.
DamagedFileOutcome FinishDamagedData(const CZipArchive& zip, const CZipFileHeader& header, const String& name, int fd,
                                     const std::optional<DeepRecoveryOptions>& deep);

// The file lies at relative below folder (never reached through a link below folder).
DamagedFileOutcome FinishDamagedFile(const CZipArchive& zip, const CZipFileHeader& header, const String& name,
                                     const std::string& folder, const std::string& relative,
                                     const std::optional<DeepRecoveryOptions>& deep);
