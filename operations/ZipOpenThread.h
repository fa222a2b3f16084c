#pragma once
// Opens an archive for the desktop program away from its user-interface thread: reading a
// directory of 65,535 entries, or any archive on a slow disk, never freezes the window. With
// another archive open it runs in two steps, each a job of its own: first it looks at the
// file (can it be read, does it hold a ZIP record at all), so that the archive already open
// stays open for a file that is none; then the document closes that one and the worker opens
// the new one into the document's archive object (and sees whether it is a volume of a split
// set). With none open, one job does both. What a job found is left in its outcome, which
// the document takes on the user-interface thread.

#include "app/String.h"
#include "operations/ArchiveProbe.h"
#include "operations/Jobs.h"
#include "platform/Thread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

struct OpenFindings {
    enum class Kind {
        Unreadable,  // the file cannot be opened for reading
        NotZip,      // it holds no ZIP record at all
        Probed,      // it may be opened (the first step's good answer)
        Opened,      // the archive object holds it now
        ReadError,   // the system could not read it (readError says why)
        Failed,      // the engine could not make an entry list of it
    };
    Kind kind = Kind::Failed;
    // The worker was told to stop: whatever the kind, the findings are for nobody.
    bool stopped = false;
    std::string readError;
    std::optional<SplitVolumeFacts> split;
    // Set when a text-mode transfer's damage was undone: the archive object reads that copy,
    // which the document keeps open as long as the archive.
    std::shared_ptr<keldor::TextModeRestoration> textMode;
};

// Where a step leaves its findings; shared by the job and the document, guarded by its lock.
class OpenOutcome {
public:
    void Put(OpenFindings findings)
    {
        std::lock_guard lock(m_mutex);
        m_findings = std::move(findings);
    }
    std::optional<OpenFindings> Take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_findings, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<OpenFindings> m_findings;
};

struct OpenJob : WorkerJob {
    enum class Step { Probe, Open, ProbeAndOpen };
    Step step = Step::Probe;
    String path;                 // absolute
    bool needsZipRecord = false; // another archive is open: a file without any ZIP record is refused
    bool readOnly = false;
    int lockWaitMs = 0;
    std::shared_ptr<OpenOutcome> outcome;
};

class ZipOpenThread : public Thread {
public:
    // The findings of either step, for the synchronous open as well.
    // stop is asked while a large file is searched for a ZIP record.
    static OpenFindings Probe(const String& path, bool needsZipRecord, const std::function<bool()>& stop = {});
    // Opens into the document's archive object, which must be closed and used by nobody else;
    // stop, when given, is asked before each read of the file.
    static OpenFindings Open(CZipDoc& doc, const String& path, bool readOnly, int lockWaitMs,
                             const std::function<bool()>& stop = {});

protected:
    int Run() override;
};
