#include "sfx/SpindrelWindow.h"

#include "platform/Shell.h"
#include "sfx/MessageBoxWindow.h"
#include "sfx/OverwriteDialog.h"
#include "sfx/SpindrelIcon.h"
#include "sfx/SpindrelText.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_File_Chooser.H>

#include <cstdio>

namespace spindrel {

namespace {

constexpr int kWidth = 460;
constexpr int kHeight = 186;
constexpr int kTopBand = 64;
constexpr int kBottomBand = 48;
constexpr int kMargin = 12;
constexpr int kButtonHeight = 26;

Fl_Box* Band(int y, int h)
{
    auto* band = new Fl_Box(0, y, kWidth, h);
    band->box(FL_FLAT_BOX);
    band->color(FL_WHITE);
    return band;
}

Fl_Box* EtchedLine(int y)
{
    auto* line = new Fl_Box(0, y, kWidth, 2);
    line->box(FL_ENGRAVED_FRAME);
    return line;
}

void Deactivate(Fl_Widget* widget)
{
    if (widget != nullptr)
        widget->deactivate();
}

} // namespace

// m_lastDestination is read from m_options, so m_options has to be declared before it in the
// class.
SpindrelWindow::SpindrelWindow(StartOptions options)
    : m_options(std::move(options)), m_lastDestination(m_options.destination)
{
}

SpindrelWindow::~SpindrelWindow()
{
    // The bridge goes first: a worker blocked in Send waits for this thread, which is about to
    // block in Wait.
    m_bridge.Shutdown();
    m_thread.SetCancel(true);
    m_thread.Wait();
}

void SpindrelWindow::Build()
{
    m_window = std::make_unique<Fl_Double_Window>(kWidth, kHeight, kMainCaption);
    // Widgets created between begin and end become children of the window and are deleted with it,
    // so the raw pointers kept here are valid as long as m_window lives.
    m_window->begin();

    Band(0, kTopBand);
    auto* picture = new Fl_Box(kMargin, 8, 48, 48);
    picture->image(const_cast<Fl_RGB_Image*>(SpindrelIcon(48)));
    // The buttons are laid out from the right edge, x moving left by each width and a gap of 6:
    // "About" lands at 372, "Help" at 290 and "Open with Keldor" at 148.
    int x = kWidth - kMargin;
    auto* about = new Fl_Button(x -= 76, 19, 76, kButtonHeight, "About");
    auto* help = new Fl_Button(x -= 76 + 6, 19, 76, kButtonHeight, "Help");
    m_openKeldor = new Fl_Button(x -= 136 + 6, 19, 136, kButtonHeight, "Open with Keldor");
    EtchedLine(kTopBand);

    const int rowY = kTopBand + 14;
    m_destination = new Fl_Input(kMargin, rowY, kWidth - 2 * kMargin - 36, kButtonHeight);
    m_destination->value(m_options.destination.c_str());
    m_browse = new Fl_Button(kWidth - kMargin - 30, rowY, 30, kButtonHeight, "...");
    m_progress = new Fl_Progress(kMargin, rowY + kButtonHeight + 8, kWidth - 2 * kMargin, 14);
    m_progress->minimum(0);
    m_progress->maximum(100);
    m_progress->selection_color(fl_rgb_color(38, 112, 200));
    m_progress->hide();

    EtchedLine(kHeight - kBottomBand - 2);
    Band(kHeight - kBottomBand, kBottomBand);
    const int bottomY = kHeight - kBottomBand + (kBottomBand - kButtonHeight) / 2;
    auto* cancel = new Fl_Button(kWidth - kMargin - 86, bottomY, 86, kButtonHeight, "Cancel");
    m_extract = new Fl_Return_Button(kWidth - kMargin - 86 - 8 - 86, bottomY, 86, kButtonHeight, "Extract");
    m_window->end();

    m_extract->callback(OnExtract, this);
    cancel->callback(OnCancel, this);
    m_openKeldor->callback(OnOpenWithKeldor, this);
    help->callback(OnHelp, this);
    about->callback(OnAbout, this);
    m_browse->callback(OnBrowse, this);
    m_window->callback(OnCancel, this); // closing the window is Cancel
    if (m_options.keldorPath.empty())
        m_openKeldor->deactivate();

    m_window->xclass("spindrel");
    m_window->icon(SpindrelIcon(32));
    m_window->position((Fl::w() - kWidth) / 2, (Fl::h() - kHeight) / 2);
}

int SpindrelWindow::Run()
{
    Fl::lock(); // lets the extraction thread wake the loop
    Build();
    m_window->show();
    m_extract->take_focus();
    if (m_options.silent)
        StartExtraction();
    while (m_window->shown())
        Fl::wait();
    // Whatever the worker still wants from the window is dropped; it stops at its next check.
    m_bridge.Shutdown();
    m_thread.SetCancel(true);
    m_thread.Wait();
    return m_thread.Status();
}

void SpindrelWindow::StartExtraction()
{
    // "Extract" is disabled by a posted call, so a second click can arrive before that takes
    // effect.
    if (m_thread.IsRunning())
        return;
    auto job = std::make_unique<ExtractionJob>();
    job->archivePath = m_options.archivePath;
    job->openAfter = m_options.openAfter;
    job->silent = m_options.silent;
    // The thread uses this pointer until it ends, which is why the destructor waits for it.
    job->ui = this;
    m_thread.Start(std::move(job));
}

// Sets the flag before hiding, so the worker can stop at its next entry or chunk while Run is
// still leaving its loop.
void SpindrelWindow::Close()
{
    m_thread.SetCancel(true);
    m_window->hide();
}

void SpindrelWindow::OpenWithKeldor()
{
    keldor::StartProgram({m_options.keldorPath, m_options.selfPath});
    Close();
}

void SpindrelWindow::Browse()
{
    const char* chosen = fl_dir_chooser(kBrowseTitle, m_destination->value(), 0);
    if (chosen == nullptr)
        return;
    std::string folder = chosen;
    // Trailing slashes go, but a lone "/" stays: "/home/x/" becomes "/home/x", while the root is
    // not reduced to an empty text.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    m_destination->value(folder.c_str());
}

void SpindrelWindow::OnExtract(Fl_Widget*, void* self)
{
    static_cast<SpindrelWindow*>(self)->StartExtraction();
}

void SpindrelWindow::OnCancel(Fl_Widget*, void* self)
{
    static_cast<SpindrelWindow*>(self)->Close();
}

void SpindrelWindow::OnOpenWithKeldor(Fl_Widget*, void* self)
{
    static_cast<SpindrelWindow*>(self)->OpenWithKeldor();
}

void SpindrelWindow::OnHelp(Fl_Widget*, void*)
{
    keldor::OpenWithShell(kUserGuideUrl);
}

void SpindrelWindow::ShowOwnedBox(const MessageBox& box)
{
    // Boxes belong to the dialog: they open over it, not wherever the pointer is.
    ShowMessageBox(box, m_window->x() + m_window->w() / 2, m_window->y() + m_window->h() / 2);
}

void SpindrelWindow::OnAbout(Fl_Widget*, void* self)
{
    static_cast<SpindrelWindow*>(self)->ShowOwnedBox({kAboutCaption, kAboutText, BoxIcon::Information});
}

void SpindrelWindow::OnBrowse(Fl_Widget*, void* self)
{
    static_cast<SpindrelWindow*>(self)->Browse();
}

// --- called from the extraction thread ---

void SpindrelWindow::BeginExtraction()
{
    // Widgets belong to the FLTK thread, so the changes are queued for it. The controls are not
    // enabled again when extraction ends.
    m_bridge.Post([this] {
        m_progress->value(0);
        m_progress->show();
        Deactivate(m_extract);
        Deactivate(m_openKeldor);
        Deactivate(m_destination);
        Deactivate(m_browse);
    });
}

void SpindrelWindow::SetProgress(int percent)
{
    // percent is captured by value because Post may return before the lambda runs.
    m_bridge.Post([this, percent] { m_progress->value(static_cast<float>(percent)); });
}

void SpindrelWindow::HideProgress()
{
    m_bridge.Post([this] { m_progress->hide(); });
}

std::string SpindrelWindow::Destination()
{
    // The mutex is taken inside the lambda and again after Send, not around it; holding it across
    // Send would leave both threads waiting. If the bridge has been shut, the last text read is
    // returned.
    m_bridge.Send([this] {
        std::lock_guard lock(m_destinationMutex);
        m_lastDestination = m_destination->value();
    });
    std::lock_guard lock(m_destinationMutex);
    return m_lastDestination;
}

int SpindrelWindow::ConfirmOverwrite(const std::string& target)
{
    // Stays Cancel if the question is dropped because the window is closing, which makes Extract
    // end as Aborted. The lambda can use references to these locals because Send waits for the
    // answer.
    int answer = kOverwriteCancel;
    m_bridge.Send([this, &answer, &target] {
        answer = AskOverwrite(target, m_window->x() + m_window->w() / 2, m_window->y() + m_window->h() / 2);
    });
    return answer;
}

void SpindrelWindow::ShowBox(const MessageBox& box)
{
    m_bridge.Send([this, &box] { ShowOwnedBox(box); });
}

void SpindrelWindow::Log(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void SpindrelWindow::OpenFile(const std::string& path)
{
    // Touches no widget, so it runs directly on the extraction thread.
    keldor::OpenWithShell(path);
}

void SpindrelWindow::EndProgram()
{
    // Hiding the window is enough to end the program, as Run's loop lasts while it is shown.
    m_bridge.Post([this] { m_window->hide(); });
}

} // namespace spindrel
