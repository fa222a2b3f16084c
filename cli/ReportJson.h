#pragma once
// An operation report as JSON, written from the report's own lists (never from its text).

#include "operations/OperationReport.h"

#include <string>
#include <string_view>

// {"archive", "damaged", "queued", "corrupt": [...], "cut_short": [...], "failed": [...], then
// "extracted" or "repaired" and "target" for those two kinds}.
std::string ReportToJson(const ReportData& data);

// Writes text to the file; false with errno set when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);
