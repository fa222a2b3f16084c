#pragma once
// The name, path, size, rate and packed texts of a list row, from an entry's header.

#include "operations/EntryRow.h"
#include "engine/zip/ZipFileHeader.h"

// rateAsSaving: the rate is "percent compressed" (100 - packed * 100 / size) rather than
// "percent left" (packed * 100 / size). Rates are truncated toward zero.
void FillRowTexts(EntryRow& row, const CZipFileHeader& header, bool rateAsSaving);
