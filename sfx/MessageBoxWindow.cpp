/*
 * Builds a modal box sized to its text and runs a nested event loop until "OK" or the window's
 * close button hides it. The widgets live on the stack, so they are gone when the function
 * returns.
 */
#include "sfx/MessageBoxWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace spindrel {

namespace {

void CloseBox(Fl_Widget* widget, void*)
{
    widget->window()->hide();
}

} // namespace

void ShowMessageBox(const MessageBox& box, int centreX, int centreY)
{
    constexpr int kMargin = 12;
    constexpr int kIcon = 44;
    constexpr int kButtonWidth = 86;
    constexpr int kButtonHeight = 26;

    // fl_measure works with the current font, so the label font has to be set first.
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int textW = 0;
    int textH = 0;
    fl_measure(box.text.c_str(), textW, textH, 0);
    // Short texts still get a box of 240 by 106: 12 + 44 + 12 + 160 + 12 across and 12 + 44 + 12 +
    // 26 + 12 down.
    textW = std::max(textW + 8, 160);
    textH = std::max(textH, kIcon);
    const int width = kMargin + kIcon + kMargin + textW + kMargin;
    const int height = kMargin + textH + kMargin + kButtonHeight + kMargin;

    Fl_Window window(width, height, box.caption.c_str());
    Fl_Box icon(kMargin, kMargin, kIcon, kIcon, box.icon == BoxIcon::Warning ? "!" : "i");
    icon.box(FL_THIN_UP_BOX);
    icon.color(FL_WHITE);
    icon.labelfont(FL_TIMES_BOLD);
    icon.labelsize(34);
    icon.labelcolor(box.icon == BoxIcon::Warning ? fl_rgb_color(200, 120, 0) : FL_BLUE);
    Fl_Box text(kMargin + kIcon + kMargin, kMargin, textW, textH);
    text.copy_label(box.text.c_str());
    text.align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
    Fl_Return_Button ok(width - kMargin - kButtonWidth, height - kMargin - kButtonHeight, kButtonWidth,
                        kButtonHeight, "OK");
    ok.callback(CloseBox);
    window.end();
    window.set_modal();
    window.position(centreX - width / 2, centreY - height / 2);
    window.show();
    ok.take_focus();
    // Fl::wait serves the whole program, so the owner keeps redrawing meanwhile.
    while (window.shown())
        Fl::wait();
}

} // namespace spindrel
