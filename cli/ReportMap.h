#pragma once
// --report-map FILE: the map of the archive file (ArchiveMap) written beside the report of a
// test or repair, as PNG or SVG by FILE's extension. Only FILE is written: never the archive,
// never the repaired copy.

#include "app/String.h"

#include <string>
#include <vector>

class CZipArchive;
struct ReportData;

// Whether FILE can take the map, asked before the run: an extension that names an image
// format, and neither the archive nor the target (either may be spelled another way). Empty
// when it can, else what to tell the user.
std::string ReportMapRefusal(const std::string& file, const std::string& archive, const std::string& target = {});

// Writes the map of zip's file with the run's report; covered: the entries the run was asked
// for (nullptr: all). False once it has said on stderr why it could not.
bool WriteReportMap(const std::string& file, const CZipArchive& zip, const ReportData& data,
                    const std::vector<String>* covered);
