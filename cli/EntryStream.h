#pragma once
// extract -p: the bytes of entries on standard output, one entry after another in archive
// order, as unzip -p gives them, and nothing else there; what went wrong goes to stderr.
// The data is read through the engine straight to the output, so nothing decrypted ever
// reaches the disk.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CZipArchive;
struct PasswordSource;

struct StreamOutcome {
    int written = 0;           // entries given whole
    int failed = 0;            // entries given in part (damaged) or not at all
    bool outputFailed = false; // the output refused the bytes: nothing more was tried
    bool cancelled = false;
};

// Every file entry of zip whose name is in names (each entry of a duplicated name), in
// archive order, to out. A damaged entry gives its bytes as far as they decode; an encrypted
// one is first tested with the password from passwords (asked once, when the first
// encrypted entry comes) and gives nothing unless the password is right. label starts each
// error line; stop is asked between pieces.
StreamOutcome StreamEntries(CZipArchive& zip, const std::vector<std::string>& names, const PasswordSource& passwords,
                            const std::string& label, std::FILE* out, const std::function<bool()>& stop);
