#pragma once
// Extracting the appended archive into the destination folder: the extraction thread's job.
// It knows nothing of the toolkit; it talks to the front end through ExtractionUi.

#include "platform/Thread.h"
#include "sfx/ExtractionUi.h"

#include <string>

namespace spindrel {

struct ExtractionJob : ThreadJob {
    std::string archivePath; // the running file
    std::string openAfter;   // relative to the destination; empty: nothing
    bool silent = false;     // no closing message
    ExtractionUi* ui = nullptr;
};

enum class ExtractionEnd {
    Finished,  // every entry handled; the program ends
    NoArchive, // the "CRC32 Error" box was shown; the dialog stays, disabled
    Cancelled, // the cancel flag was seen; the partly written file is gone
    Aborted,   // Cancel in the overwrite question; the program ends at once
};

MessageBox CorruptArchiveBox();
MessageBox CorruptFileBox(const std::string& name);
MessageBox ExtractedBox();
MessageBox RefusedLinkBox(const std::string& name, const std::string& why);
// An entry that cannot be read here is not damaged: no file is made, and the box says why.
MessageBox UnreadableFileBox(const std::string& name, const std::string& why);

// The file openAfter names below the destination folder.
std::string OpenAfterPath(const std::string& destination, const std::string& openAfter);

class ExtractionThread : public Thread {
public:
    // How the last run ended; valid once the thread is no longer running.
    ExtractionEnd LastEnd() const { return m_end; }

protected:
    int Run() override;

private:
    ExtractionEnd Extract(const ExtractionJob& job);
    ExtractionEnd m_end = ExtractionEnd::Finished;
};

} // namespace spindrel
