#pragma once
// One command's run: the terminal front end, the terminal port and the document over them,
// destroyed in the order that lets the document stop its workers first.

#include "operations/ZipDoc.h"
#include "cli/Commands.h"
#include "cli/TerminalFrontend.h"
#include "cli/TerminalUi.h"

#include <functional>
#include <string>
#include <vector>

enum class WorkerOutcome { Done, Cancelled, NotAvailable, NotStarted };

class Session {
public:
    Session(const CommonOptions& common, OverwritePolicy overwrite, bool showProgress);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What to do with a file that is one volume of a split archive: refuse it with how to
    // join the set when the other volumes lie beside it (testing or extracting it alone
    // would call sound entries corrupt), or say so and go on (list: its directory is whole;
    // a volume without its set: what it holds is all there is).
    enum class Volume { Refuse, Warn };

    // Opens the archive as the document; false (the reason already printed) when it cannot.
    bool Open(const std::string& path, Volume volume = Volume::Refuse);

    // Starts a worker through the document and waits for it, passing Ctrl+C on as Cancel.
    WorkerOutcome RunWorker(const std::function<bool()>& start);

    // The names of every file entry (folders left out), in directory order.
    std::vector<String> FileEntryNames();
    // How many names of `wanted` the archive's look-up does not find; each is reported on
    // stderr. fromArchive: the names were read from the archive, not given by the user.
    int ReportMissing(const std::vector<String>& wanted, bool fromArchive = false);

    TerminalFrontend& Frontend() { return m_frontend; }
    TerminalUi& Ui() { return m_ui; }
    CZipDoc& Doc() { return m_doc; }

private:
    TerminalFrontend m_frontend;
    TerminalUi m_ui;
    CZipDoc m_doc;
};

// "keldor-cli: " + message on stderr.
void PrintError(const std::string& message);

// True once Ctrl+C was pressed.
bool Interrupted();
