#pragma once
// Every text Spindrel shows, one definition each, so the dialogs and the extraction logic
// cannot drift apart.

namespace spindrel {

// The maker's web site; the one place the stub knows it.
inline constexpr const char* kWebSite = "https://www.trevanne.example/";
inline constexpr const char* kUserGuideUrl = "https://www.trevanne.example/userGuide.asp?id=6";

inline constexpr const char* kMainCaption = "Keldor Self-Extracting Zip File";
inline constexpr const char* kBoxCaption = "Keldor SFX Zip File";
inline constexpr const char* kCorruptArchiveCaption = "CRC32 Error";
inline constexpr const char* kCorruptArchiveText =
    "This Self-Extracting Zip File is corrupt.\n\nYou could use Keldor to repair it.\n"
    "For more information on Keldor, visit https://www.trevanne.example/";
inline constexpr const char* kExtractedText = "The file(s) have been extracted";
inline constexpr const char* kNotAllExtractedText = "Not all file(s) have been extracted:";
// The first line of kCorruptArchiveText, for a silent run's log.
inline constexpr const char* kCorruptArchiveLine = "This Self-Extracting Zip File is corrupt";
inline constexpr const char* kOverwriteCaption = "Confirm overwrite";
inline constexpr const char* kOverwriteQuestion = "This file already exists. Overwrite it?";
inline constexpr const char* kBrowseTitle = "Select destination path";
inline constexpr const char* kAboutCaption = "About Keldor Self-Extracting Zip File";
inline constexpr const char* kAboutText =
    "Keldor Self-Extracting Zip File\nSpindrel 3.0\n\n"
    "Made with Keldor, the Zip tool for damaged archives.\nhttps://www.trevanne.example/";

// The registry value that tells where Keldor is installed.
inline constexpr const char* kKeldorKey = "HKEY_CURRENT_USER\\Software\\Trevanne\\Keldor";
inline constexpr const char* kKeldorLocationValue = "location";

} // namespace spindrel
