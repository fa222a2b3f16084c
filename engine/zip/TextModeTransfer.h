#pragma once
// Archives that went through a text-mode transfer (an FTP download in ASCII mode). Such a
// transfer widens every LF byte to CR LF wherever it stands, in headers, sizes and compressed
// data alike, so nothing lines up any more. Taking out each CR that stands right before an LF
// undoes it byte for byte (an LF that had a CR already came out as CR CR LF, and goes back to
// CR LF). Whether that is what happened is decided by the records alone: a file whose end
// record, directory and local headers line up as it is was not widened, whatever CR LF pairs
// its data holds; a file with an LF that has no CR in front cannot have been; otherwise the
// narrowed copy must line up where the file does not.
//
// The other way round (every CR LF lost its CR) cannot be undone byte for byte, since which
// LFs had a CR is written nowhere; an entry's CRC tells where they were in its data (see
// LostCarriageReturns.h), and the walk by local headers salvages what is left.
//
// Only reads the file it is given; failures of the file raise keldor::FileError.

#include "platform/SafeCreate.h"

#include <cstdint>
#include <optional>
#include <string>

class CZipBigFile;

namespace keldor {

// Whether the records of the archive in file line up: the end record (its comment reaching
// the end of the file, on disk 0) has its directory end right at the end record, or at the
// ZIP64 end record its locator points at, which then must sit right there; each directory
// entry is whole and their count is the one stated; the local headers of the first and the
// last entry (of every entry, with everyLocalHeader) start where the entries say and carry
// their names. The offsets may all count from a point further on, as a self-extractor's do
// when they leave its program out, but the directory's own offset must agree with them.
bool RecordsLineUp(CZipBigFile& file, bool everyLocalHeader);

// Copies from, from its start, to the descriptor to with each CR that stands right before an
// LF taken out. Nothing (to partly written) as soon as an LF without a CR in front is met, or
// when from holds no CR LF at all (nothing to undo); else how many bytes were written.
std::optional<std::uint64_t> NarrowLineEnds(CZipBigFile& from, int to);

// When file is an archive widened by a text-mode transfer, a copy with every CR before an LF
// taken out, in a new unnamed owner-only file in folder (see CreateUnlinkedFile; the system's
// temporary folder when folder cannot take one), positioned at its start. Invalid otherwise:
// the records line up as the file is, or an LF has no CR in front, or the narrowed copy
// lines up no better. A copy whose records are not all there (the transfer broke off) serves
// when its local headers follow one another where the file's do not. Costs a few small reads
// for an archive that lines up.
UniqueFd RestoreWidenedArchive(CZipBigFile& file, const std::string& folder);

// When file is an archive whose CR LF pairs all lost their CR (it holds next to none, and its
// records do not line up), a copy in the same kind of file in which every entry whose data
// can be told to have lost CRs has them put back (see PutBackLostCrs), with how many entries
// that is; invalid, with 0, when there is none. A local header that lost a CR itself gets it back
// where the entry's data then check out. Entries that cannot be checked (encrypted, another
// method) or that run to the end of the file (cut short) stay as they are. The search is
// bounded by bytes decoded, so that the same file always gives the same copy.
struct LostCrRestoration {
    UniqueFd copy;
    std::uint64_t entries = 0;
};
LostCrRestoration RestoreLostCrs(CZipBigFile& file, const std::string& folder);

enum class TextModeDamage { None, Widened, CrsLost };
struct TextModeRestoration {
    TextModeDamage damage = TextModeDamage::None;
    UniqueFd copy;               // the archive to read in place of the file; invalid for None
    std::uint64_t entries = 0;   // CrsLost: how many entries had theirs put back
};
// Both in turn: the widened copy, else the one with lost CRs put back.
TextModeRestoration RestoreTextModeTransfer(CZipBigFile& file, const std::string& folder);

} // namespace keldor
