/*
 * Copies the data of the wanted entries to a stdio stream in one pass over the directory. For each
 * entry StreamEntries looks at the header, has PasswordTrouble test it first if it is encrypted,
 * then opens it, moves its data piece by piece and closes it. Trouble with one entry is printed,
 * counted and left behind, while a refused output or a stop request ends the loop. An entry still
 * open after trouble is closed through CloseAfterError before the loop moves on.
 */
#include "cli/EntryStream.h"

#include "app/VisibleText.h"
#include "cli/PasswordSource.h"
#include "cli/Session.h"
#include "engine/zip/EntryMethods.h"
#include "engine/zip/ZipArchive.h"
#include "engine/zip/ZipException.h"

#include <cerrno>
#include <cstring>
#include <set>

namespace {

// 65536 bytes per read, which is also how much can pass between two calls of stop.
constexpr std::uint32_t kPiece = 1u << 16;

void CloseAfterError(CZipArchive& zip)
{
    // Whatever the close throws is dropped, since the callers already hold the result they will
    // report.
    try {
        zip.CloseEntry(std::string(), true);
    } catch (...) {
    }
}

// Why an encrypted entry gives nothing, or empty when it tests clean. Behind a traditional
// password whose check byte matched by chance (1 in 256 for a wrong one) the data would come
// out as noise, and a terminal or pipe cannot take bytes back: an encrypted entry that does
// not check out writes nothing here. Extraction to a folder still keeps what decodes.
std::string PasswordTrouble(CZipArchive& zip, std::uint32_t index)
{
    // A test that throws leaves this false and is treated like one that fails: the reason comes
    // from GetLastFailure, not from the exception.
    bool clean = false;
    try {
        clean = zip.TestEntry(index);
    } catch (...) {
    }
    CloseAfterError(zip);
    if (clean)
        return {};
    switch (zip.GetLastFailure()) {
    case EntryFailure::PasswordMissing: return "it is encrypted and no password was given; nothing was written";
    case EntryFailure::PasswordWrong: return "the password is wrong; nothing was written";
    default:
        return "its data do not check out behind this password (a wrong password, or damage); nothing was "
               "written (extract it to a folder to keep what decodes)";
    }
}

} // namespace

StreamOutcome StreamEntries(CZipArchive& zip, const std::vector<std::string>& names, const PasswordSource& passwords,
                            const std::string& label, std::FILE* out, const std::function<bool()>& stop)
{
    // The loop below runs over the directory and only looks names up here, so neither the order of
    // names nor a repeated name changes the output.
    const std::set<std::string> wanted(names.begin(), names.end());
    StreamOutcome outcome;
    bool passwordAsked = false;
    std::vector<std::uint8_t> piece(kPiece);
    const int count = zip.GetEntryCount();
    for (int i = 0; i < count && !outcome.outputFailed && !outcome.cancelled; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        CZipFileHeader header;
        try {
            if (!zip.GetEntryInfo(header, index) || zip.IsEntryDirectory(index))
                continue;
        } catch (const std::exception&) {
            continue;
        }
        const std::string name = header.GetName();
        if (wanted.count(name) == 0)
            continue;
        auto fail = [&](const std::string& why) {
            PrintError(label + ": " + VisibleName(name) + ": " + why);
            ++outcome.failed;
        };
        // Checked before the encryption branch, so an entry that could not be decoded anyway does
        // not cause a password prompt.
        if (const std::string why = keldor::UndecodableReason(header); !why.empty()) {
            fail(why + "; nothing was written");
            continue;
        }
        if (header.IsEncrypted()) {
            if (!passwordAsked) {
                // Set before asking, so a source that gives nothing is not asked again at the next
                // encrypted entry.
                passwordAsked = true;
                std::string error;
                const auto password = passwords.Get(error);
                if (!error.empty())
                    PrintError(error);
                // Without a password the run still goes on: plain entries are written, and each
                // encrypted one goes through PasswordTrouble for its own message.
                if (password)
                    zip.SetPassword(*password);
            }
            // Tested first, so noise never reaches the output.
            if (const std::string why = PasswordTrouble(zip, index); !why.empty()) {
                fail(why);
                continue;
            }
        }

        std::uint64_t given = 0;
        std::string damage;
        // Tells the code after the try block whether the entry still has to be closed.
        bool open = false;
        try {
            open = zip.OpenEntry(index);
            if (!open) {
                fail("the entry cannot be read; nothing was written");
                continue;
            }
            for (;;) {
                if (stop && stop()) {
                    outcome.cancelled = true;
                    break;
                }
                const std::uint32_t got = zip.ReadEntryData(piece.data(), kPiece);
                if (got == 0)
                    break;
                // A short count means the output refused bytes. The flag also stops the outer
                // loop, so no later entry is tried.
                if (std::fwrite(piece.data(), 1, got, out) != got) {
                    outcome.outputFailed = true;
                    PrintError(std::string("the output cannot be written: ") + std::strerror(errno));
                    break;
                }
                given += got;
            }
            if (!outcome.cancelled && !outcome.outputFailed) {
                // Cleared before the call because this is the regular close. If CloseEntry throws,
                // the damage text still leads to CloseAfterError below.
                open = false;
                // The bytes are already out by now, so a negative result can only turn the entry
                // from written into failed.
                if (zip.CloseEntry(std::string(), false) < 0)
                    damage = "the data ends before the entry's stated size";
            }
        } catch (const CZipException& e) {
            damage = e.what();
            // The archive is named at the start of the line already.
            const std::string where = " (" + e.m_szFileName + ")";
            // With m_szFileName "a.zip", the message "bad data (a.zip)" becomes "bad data". The
            // strict size comparison keeps a message that is nothing but the suffix, so damage
            // cannot become empty here and pass for success.
            if (!e.m_szFileName.empty() && damage.size() > where.size() &&
                damage.compare(damage.size() - where.size(), where.size(), where) == 0)
                damage.resize(damage.size() - where.size());
        } catch (const std::exception& e) {
            damage = e.what();
        } catch (...) {
            damage = "the data cannot be read";
        }
        // A stop request or a refused output leaves open set with no damage text, so both
        // conditions are needed.
        if (open || !damage.empty())
            CloseAfterError(zip);
        // An entry cut off by a stop request or a refused output counts neither as failed nor as
        // written.
        if (!damage.empty()) {
            fail("damaged: " + damage + "; " + std::to_string(given) + " of " +
                 std::to_string(header.m_uncompressedSize) + " bytes were written");
        } else if (!outcome.cancelled && !outcome.outputFailed) {
            ++outcome.written;
        }
    }
    // fwrite may only have filled the buffer, so a full disk can first show here, after entries
    // were counted as written.
    if (std::fflush(out) != 0 && !outcome.outputFailed) {
        outcome.outputFailed = true;
        PrintError(std::string("the output cannot be written: ") + std::strerror(errno));
    }
    return outcome;
}
