#pragma once
// Reads back the lists and counts of an operation report (the text the workers post), so
// that the terminal can set its exit status and write the report as JSON.

#include "operations/OperationReport.h"

#include <string>
#include <string_view>

// Fills data.corrupt, data.failed and data.completed from the report text; the rest of
// data is left as the caller set it. False when the text does not have the report's shape.
bool ReadReportLists(std::string_view text, ReportData& data);

// {"archive", "damaged", "queued", "corrupt": [...], "failed": [...], then "extracted" or
// "repaired" and "target" for those two kinds}.
std::string ReportToJson(const ReportData& data);

// Writes text to the file; false with errno set when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);
