/*
 * Keeps the count text, the errors and the damage flag of a merge for its command to read
 * afterwards, and passes progress and messages to the terminal, with one mutex over the progress
 * line, the count text and stderr.
 */
#include "cli/TerminalMergeDialog.h"


#include "operations/UiMessages.h"

#include <cstdio>
#include <cstdlib>

void TerminalMergeDialog::ShowProgress(bool visible)
{
    std::lock_guard lock(m_mutex);
    if (visible)
        m_progress.Start();
    else
        m_progress.End();
}

std::int64_t TerminalMergeDialog::SendProgress(unsigned msg, std::int64_t wParam, std::int64_t lParam)
{
    std::lock_guard lock(m_mutex);
    m_progress.Apply(msg, wParam, lParam);
    return 0;
}

String TerminalMergeDialog::GetMergedCountText()
{
    std::lock_guard lock(m_mutex);
    return m_countText;
}

void TerminalMergeDialog::SetMergedCountText(const String& text)
{
    std::lock_guard lock(m_mutex);
    m_countText = text;
}

int TerminalMergeDialog::MergedCount()
{
    std::lock_guard lock(m_mutex);
    // atoi takes the leading digits only: "3 volumes" gives 3, and a text that starts with a word
    // gives 0.
    return std::atoi(m_countText.c_str());
}

void TerminalMergeDialog::ShowMessage(const String& text, const String& caption, MessageIcon icon)
{
    std::lock_guard lock(m_mutex);
    m_progress.Clear();
    // Matches at the start of the text only, so rewording the message where it is sent would break
    // this. It is tested before the error case, which keeps a damaged result out of m_errors.
    if (text.View().rfind("The merged Zip File is damaged", 0) == 0)
        m_damaged = true; // the merge is done; the result wants a repair
    else if (caption.ToStdString() == "Error" || icon == MessageIcon::Error)
        ++m_errors;
    std::fprintf(stderr, "keldor-cli: %s\n", text.c_str());
    std::fflush(stderr);
}
