#pragma once
// The plain-text report of a test, extract or repair run: "\r\n" line breaks, numbers in
// decimal. The wording is part of the program's interface (users and scripts read it).

#include "app/String.h"

#include <vector>

enum class ReportKind { Test, Extract, Repair };

struct ReportData {
    ReportKind kind = ReportKind::Test;
    String archivePath;
    bool headerDamaged = false;
    int queued = 0;
    std::vector<String> corrupt;  // failed their test, in processing order
    std::vector<String> failed;   // could not be written (extract, repair)
    std::vector<String> failedReasons; // why, parallel to failed (empty text when unknown)
    int completed = 0;            // files extracted or repaired
    int skipped = 0;              // extract: files the user chose to keep as they were
    String target;                // repair: where the repaired archive is
};

String BuildReport(const ReportData& data);
