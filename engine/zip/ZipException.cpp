/*
 * Turns an engine error code into an exception that carries a readable message, a cause number and
 * the code itself. The constructor puts the same code through both mappings, so text and cause
 * cannot drift apart for one exception. Neither mapping rejects an unknown code: one falls back to
 * a numbered text, the other to the generic cause.
 */
#include "engine/zip/ZipException.h"

namespace {
std::string Describe(int code, const std::string& file)
{
    std::string what;
    switch (code) {
    case CZipException::badZipFile: what = "not a valid archive or damaged"; break;
    case CZipException::badCrc: what = "CRC mismatch"; break;
    case CZipException::badAuthCode: what = "authentication code mismatch"; break;
    case CZipException::noCallback: what = "spanned archive needs a volume callback"; break;
    case CZipException::tooLongFileName: what = "name, extra field or comment too long"; break;
    case CZipException::badPassword: what = "wrong password"; break;
    case CZipException::cdirNotFound: what = "end of central directory not found"; break;
    case CZipException::entryTooLarge: what = "entry grew past 4 GiB while it was written"; break;
    case CZipException::unsupported: what = "compression method or encryption not supported"; break;
    case CZipException::zlibData: what = "corrupt compressed data"; break;
    // Codes without a text of their own show their number: moveFailed gives "archive error 1".
    default: what = "archive error " + std::to_string(code); break;
    }
    return file.empty() ? what : what + " (" + file + ")";
}
} // namespace

// The base class is initialised before the members, so Describe still sees fileName before it is
// moved away.
CZipException::CZipException(int code, std::string fileName)
    : std::runtime_error(Describe(code, fileName)), m_szFileName(std::move(fileName)),
      m_iCause(CauseFromCode(code)), m_iCode(code)
{
}

int CZipException::CauseFromCode(int code)
{
    switch (code) {
    case moveFailed: return 2;
    case needDict: return 3;
    case zlibErrno: return 4;
    case zlibStream: return 5;
    case zlibData: return 6;
    case zlibMem: return 7;
    case zlibBuf: return 8;
    case zlibVersion: return 9;
    case badZipFile: return 10;
    case badCrc: return 11;
    case noCallback: return 12;
    case aborted: return 13;
    case nonRemovable: return 14;
    case tooManyVolumes: return 15;
    case tooLongFileName: return 16;
    case badPassword: return 17;
    case cdirNotFound: return 18;
    // badAuthCode, entryTooLarge and unsupported land here too; only m_iCode tells them apart.
    default: return generic;
    }
}
