#pragma once
// Deep recovery of one damaged entry: its deflated data are read straight from the archive
// file and decoded with the tolerant inflater, which picks decoding up again after a damaged
// spot instead of stopping there. Bytes the resumed stream copies from the lost part of the
// window come out as a placeholder byte, so the result has gaps where data was lost.
//
// A bzip2 entry is decoded block by block instead (Bzip2Blocks.h): every block that checks
// out is kept at its place, a lost one is a gap as long as it most likely was.
//
// Only deflated and bzip2, unencrypted entries of a one-file archive are taken: a stored entry already
// keeps everything after a bad byte, and an encrypted one is left to the normal extraction
// (its cipher stream cannot be picked up again at an arbitrary byte). The caller decides when
// an entry is damaged; a clean entry is never meant to come here.

#include "engine/deflate/TolerantInflate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

class CZipArchive;
class CZipFileHeader;

struct DeepRecoveryOptions {
    std::uint8_t placeholder = 0;
    // Compressed bytes searched past each damaged spot before giving up on the rest.
    std::uint64_t searchLimit = 4u << 20;
    // Asked often while the entry is decoded; true ends the decoding at once (see cancelled).
    std::function<bool()> shouldStop = nullptr;
    // Work the search past damage may do (see budgetCut and TolerantInflateOptions::searchWork;
    // 0: no limit); without it, the default, in proportion to the entry's size, so that a
    // pathological entry cannot hold the repair up. A count of work, not of seconds: the same
    // archive gets the same output however loaded the machine is.
    std::optional<std::uint64_t> searchWork = std::nullopt;
    // Told the bytes written so far of the entry's stated size, as the decoding goes on (a
    // progress bar's deep phase).
    std::function<void(std::uint64_t total, std::uint64_t done)> progress = nullptr;
};

// The default search work for an entry of that many bytes (the larger of its sizes).
std::uint64_t DeepSearchBudget(std::uint64_t entryBytes);

// The inflater's figures (cancelled: shouldStop ended the decoding, and what the sink got
// is not the result), and whether the entry was decoded at all.
struct DeepRecoveryResult : keldor::recovery::TolerantInflateResult {
    bool ran = false; // the entry was decoded (else whyNot says why not)
    std::string whyNot;
};

// Whether the entry is one deep recovery can work on; empty when it is, else why not.
std::string DeepRecoveryRefusal(const CZipArchive& zip, const CZipFileHeader& header);

// Whether a ZIP record (a data descriptor, the next entry's local header, the central
// directory) starts within a few bytes after bit endBit of data, the entry's data as read
// from the file (all the rest of the file when no size is stated): where a deflate stream
// that ends there may truly end.
bool ZipRecordFollows(std::span<const std::uint8_t> data, std::uint64_t endBit);

// Decodes the entry that header describes (as the archive's list holds it) into sink. Never
// gives more than the entry's stated size (when it states one). The archive object is only
// looked at: its file is read through a descriptor of our own.
DeepRecoveryResult RecoverDeflatedEntry(const CZipArchive& zip, const CZipFileHeader& header,
                                        const keldor::recovery::InflateSink& sink, const DeepRecoveryOptions& options = {});
