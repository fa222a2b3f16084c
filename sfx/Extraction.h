#pragma once
// Extracting the appended archive into the destination folder: the extraction thread's job.
// It knows nothing of the toolkit; it talks to the front end through ExtractionUi.

#include "platform/Thread.h"
#include "sfx/ExtractionUi.h"

#include <string>
#include <vector>

namespace spindrel {

struct ExtractionJob : ThreadJob {
    std::string archivePath; // the running file
    std::string openAfter;   // relative to the destination; empty: nothing
    // Nothing waits for an answer: no box, no closing message, and the overwrite question
    // takes its safe answer (the existing file is kept). Failures go to ExtractionUi::Log.
    bool silent = false;
    ExtractionUi* ui = nullptr;
};

enum class ExtractionEnd {
    Finished,  // every entry handled; the program ends
    NoArchive, // the "CRC32 Error" box was shown; the dialog stays, disabled
    Cancelled, // the cancel flag was seen; the partly written file is gone
    Aborted,   // Cancel in the overwrite question; the program ends at once
};

// The program's exit status: what a script running "/s" learns of the extraction.
enum ExitStatus : int {
    kExitExtracted = 0,   // every entry was extracted
    kExitKept = 1,        // nothing failed, but existing files were kept (the question's "No")
    kExitNotExtracted = 2, // some entries were not extracted, or not whole
    kExitNoArchive = 3,   // no archive that may be extracted: nothing was
    kExitStopped = 4,     // stopped before the end (Cancel, the window closed, never started)
};

MessageBox CorruptArchiveBox();
MessageBox CorruptFileBox(const std::string& name);
MessageBox ExtractedBox();
// The closing box when something was not extracted: each failure's text again, one a line.
MessageBox NotAllExtractedBox(const std::vector<std::string>& failures);
// A file whose folders or file could not be made, or whose data could not be written whole;
// why is the system's word for it (strerror).
MessageBox NotCreatedBox(const std::string& name, int error);
MessageBox WriteFailedBox(const std::string& name, int error);
MessageBox FolderNotCreatedBox(const std::string& name, int error);
MessageBox RefusedLinkBox(const std::string& name, const std::string& why);
// An entry that cannot be read here is not damaged: no file is made, and the box says why.
MessageBox UnreadableFileBox(const std::string& name, const std::string& why);

// The file openAfter names below the destination folder.
std::string OpenAfterPath(const std::string& destination, const std::string& openAfter);

class ExtractionThread : public Thread {
public:
    // How the last run ended; valid once the thread is no longer running.
    ExtractionEnd LastEnd() const { return m_end; }
    // The texts of what was not extracted in the last run, in order (shown or logged).
    const std::vector<std::string>& Failures() const { return m_failures; }
    // One of ExitStatus for the last run; kExitStopped when none ran.
    int Status() const;

protected:
    int Run() override;

private:
    ExtractionEnd Extract(const ExtractionJob& job);
    void Fail(const ExtractionJob& job, const MessageBox& box);
    // A file or folder the disk refused: a box for the first such failure only, since a full
    // disk refuses every file after it; the closing box lists them all.
    void DiskFail(const ExtractionJob& job, const MessageBox& box);

    ExtractionEnd m_end = ExtractionEnd::Finished;
    bool m_ran = false;
    bool m_diskFailureShown = false;
    std::size_t m_kept = 0;
    std::vector<std::string> m_failures;
};

} // namespace spindrel
