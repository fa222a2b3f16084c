/*
 * Asks whether to overwrite a file and returns the answer as a number. Each button carries a
 * pointer to its own ButtonChoice; Choose copies that number into the shared Answer and hides the
 * window, which ends the nested event loop.
 */
#include "sfx/OverwriteDialog.h"

#include "sfx/ExtractionUi.h"
#include "sfx/SpindrelText.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>

namespace spindrel {

namespace {

struct Answer {
    Fl_Window* window = nullptr;
    // Cancel until a button says otherwise, so a window hidden some other way does not overwrite
    // anything.
    int result = kOverwriteCancel;
};

struct ButtonChoice {
    Answer* answer;
    int result;
};

void Choose(Fl_Widget*, void* data)
{
    auto* choice = static_cast<ButtonChoice*>(data);
    choice->answer->result = choice->result;
    choice->answer->window->hide();
}

void CloseAsCancel(Fl_Widget* window, void* data)
{
    static_cast<Answer*>(data)->result = kOverwriteCancel;
    window->hide();
}

} // namespace

int AskOverwrite(const std::string& target, int centreX, int centreY)
{
    constexpr int kWidth = 420;
    constexpr int kHeight = 112;
    Fl_Window window(kWidth, kHeight, kOverwriteCaption);
    Answer answer;
    answer.window = &window;

    Fl_Output path(12, 12, kWidth - 24, 24);
    path.value(target.c_str());
    // Keeps the start of a path too long for the field in view.
    path.position(0);
    Fl_Box question(12, 42, kWidth - 24, 22, kOverwriteQuestion);
    question.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);

    constexpr int kButtonWidth = 90;
    constexpr int kGap = 8;
    // Right-aligns the row: 420 - 12 - 360 - 24 puts "Yes" at 24, and "Cancel" then ends at 408,
    // 12 short of the edge.
    int x = kWidth - 12 - 4 * kButtonWidth - 3 * kGap;
    const int y = kHeight - 12 - 26;
    Fl_Return_Button yes(x, y, kButtonWidth, 26, "Yes");
    x += kButtonWidth + kGap;
    Fl_Button yesToAll(x, y, kButtonWidth, 26, "Yes to all");
    x += kButtonWidth + kGap;
    Fl_Button no(x, y, kButtonWidth, 26, "No");
    x += kButtonWidth + kGap;
    Fl_Button cancel(x, y, kButtonWidth, 26, "Cancel");
    window.end();

    // The callbacks keep pointers into this array and to answer, so both must outlive the event
    // loop below.
    ButtonChoice choices[] = {{&answer, kOverwriteYes}, {&answer, kOverwriteYesToAll},
                              {&answer, kOverwriteNo}, {&answer, kOverwriteCancel}};
    yes.callback(Choose, &choices[0]);
    yesToAll.callback(Choose, &choices[1]);
    no.callback(Choose, &choices[2]);
    cancel.callback(Choose, &choices[3]);
    window.callback(CloseAsCancel, &answer);

    window.set_modal();
    window.position(centreX - kWidth / 2, centreY - kHeight / 2);
    window.show();
    yes.take_focus();
    while (window.shown())
        Fl::wait();
    return answer.result;
}

} // namespace spindrel
