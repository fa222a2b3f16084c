#pragma once
// The engine's exception for damaged or unusable archive data. Thrown by value, caught by
// reference. The cause is derived from the engine code that was raised; nothing in Keldor
// branches on it, but reports and tests can show it.

#include <stdexcept>
#include <string>

class CZipException : public std::runtime_error {
public:
    // Engine codes (negative numbers are the engine's own, small ones zlib's).
    static constexpr int moveFailed = 1;
    static constexpr int needDict = 2;
    static constexpr int zlibErrno = -1;
    static constexpr int zlibStream = -2;
    static constexpr int zlibData = -3;
    static constexpr int zlibMem = -4;
    static constexpr int zlibBuf = -5;
    static constexpr int zlibVersion = -6;
    static constexpr int badZipFile = -101;
    static constexpr int badCrc = -102;
    static constexpr int noCallback = -103;
    static constexpr int aborted = -104;
    static constexpr int nonRemovable = -105;
    static constexpr int tooManyVolumes = -106;
    static constexpr int tooLongFileName = -107;
    static constexpr int badPassword = -108;
    static constexpr int cdirNotFound = -109;
    // An entry grew past 4 GiB after its local header was written without room for ZIP64 sizes.
    static constexpr int entryTooLarge = -110;
    // The entry's compression method or encryption is one the engine cannot decode.
    static constexpr int unsupported = -111;
    // A WinZip AES entry's data does not match its authentication code: damaged.
    static constexpr int badAuthCode = -112;
    static constexpr int dirWithData = 19;

    // Causes (1 = generic).
    static constexpr int generic = 1;

    CZipException(int code, std::string fileName);

    static int CauseFromCode(int code);

    std::string m_szFileName; // archive or volume path; empty when the archive was closed
    int m_iCause;
    int m_iCode; // the engine code raised, kept for messages
};
