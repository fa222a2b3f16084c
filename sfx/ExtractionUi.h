#pragma once
// What the extraction needs from a front end. The extraction runs on its own thread and
// calls these from there; the FLTK front end carries each call over to its own thread (and
// blocks for the ones that return something), tests answer from a script.

#include <string>

namespace spindrel {

enum class BoxIcon { Information, Warning };

struct MessageBox {
    std::string caption;
    std::string text;
    BoxIcon icon = BoxIcon::Information;
};

// Answers of the overwrite question, numbered as its dialog returns them.
enum OverwriteAnswer : int {
    kOverwriteYes = 1,
    kOverwriteYesToAll = 2,
    kOverwriteNo = 3,
    kOverwriteCancel = 4,
};

class ExtractionUi {
public:
    virtual ~ExtractionUi() = default;

    // Shows the progress bar at 0 and disables "Extract", "Open with Keldor", the destination
    // edit and "...".
    virtual void BeginExtraction() = 0;
    virtual void SetProgress(int percent) = 0;
    virtual void HideProgress() = 0;
    // The destination edit's current text.
    virtual std::string Destination() = 0;
    // Blocks until answered; one of OverwriteAnswer.
    virtual int ConfirmOverwrite(const std::string& target) = 0;
    // Blocks until the box is closed.
    virtual void ShowBox(const MessageBox& box) = 0;
    // A silent run's failure, one line (on stderr).
    virtual void Log(const std::string& line) = 0;
    // Opens a file with the desktop's preferred program.
    virtual void OpenFile(const std::string& path) = 0;
    // Ends the program (closes the dialog).
    virtual void EndProgram() = 0;
};

} // namespace spindrel
