#pragma once
// The self-extractor's dialog: destination, Extract/Cancel, Open with Keldor, Help, About,
// and the progress of the extraction. It is the FLTK front end of the extraction thread.

#include "sfx/Extraction.h"
#include "sfx/ExtractionUi.h"
#include "sfx/UiBridge.h"

#include <memory>
#include <mutex>
#include <string>

class Fl_Button;
class Fl_Input;
class Fl_Progress;
class Fl_Return_Button;
class Fl_Widget;
class Fl_Window;

namespace spindrel {

struct StartOptions {
    std::string selfPath;    // the running file's path: the "Open with Keldor" argument
    std::string archivePath; // where the running file is read (/proc/self/exe)
    std::string keldorPath; // empty: Keldor's location is unknown
    std::string destination;
    std::string openAfter;
    bool silent = false;
};

class SpindrelWindow : public ExtractionUi {
public:
    explicit SpindrelWindow(StartOptions options);
    ~SpindrelWindow() override;

    // Shows the dialog (and starts extracting when silent), then runs the event loop until
    // the dialog is closed. Returns once any extraction has stopped, with the program's exit
    // status (see ExitStatus).
    int Run();

    // ExtractionUi, called from the extraction thread.
    void BeginExtraction() override;
    void SetProgress(int percent) override;
    void HideProgress() override;
    std::string Destination() override;
    int ConfirmOverwrite(const std::string& target) override;
    void ShowBox(const MessageBox& box) override;
    void Log(const std::string& line) override;
    void OpenFile(const std::string& path) override;
    void EndProgram() override;

private:
    void Build();
    void StartExtraction();
    void Close();
    void OpenWithKeldor();
    void Browse();
    void ShowOwnedBox(const MessageBox& box);

    static void OnExtract(Fl_Widget*, void* self);
    static void OnCancel(Fl_Widget*, void* self);
    static void OnOpenWithKeldor(Fl_Widget*, void* self);
    static void OnHelp(Fl_Widget*, void* self);
    static void OnAbout(Fl_Widget*, void* self);
    static void OnBrowse(Fl_Widget*, void* self);

    StartOptions m_options;
    UiBridge m_bridge;
    ExtractionThread m_thread;

    std::unique_ptr<Fl_Window> m_window;
    Fl_Button* m_openKeldor = nullptr;
    Fl_Input* m_destination = nullptr;
    Fl_Button* m_browse = nullptr;
    Fl_Progress* m_progress = nullptr;
    Fl_Return_Button* m_extract = nullptr;

    // The destination as last read on the FLTK thread, for a worker asking after close.
    std::mutex m_destinationMutex;
    std::string m_lastDestination;
};

} // namespace spindrel
