/*
 * Draws a merge's progress as a bar, prints its messages on stderr and keeps the count text, error
 * count and damage flag for reading afterwards. The bar and the count text are touched only under
 * m_mutex.
 */
#include "cli/TerminalMergeDialog.h"

#include <cstdio>
#include <cstdlib>

void TerminalMergeDialog::OperationStarted()
{
    std::lock_guard lock(m_mutex);
    m_progress.Start();
}

void TerminalMergeDialog::OperationEnded()
{
    std::lock_guard lock(m_mutex);
    m_progress.End();
}

void TerminalMergeDialog::SetProgress(std::uint64_t done, std::uint64_t total)
{
    std::lock_guard lock(m_mutex);
    m_progress.Show(done, total);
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
    // Text that does not begin with a number counts as 0.
    return std::atoi(m_countText.c_str());
}

void TerminalMergeDialog::ShowMessage(const String& text, const String& caption, MessageIcon icon)
{
    std::lock_guard lock(m_mutex);
    m_progress.Clear();
    // Only the start of the text is compared. A match sets m_damaged and leaves m_errors alone,
    // whatever the caption or icon.
    if (text.View().rfind("The merged Zip File is damaged", 0) == 0)
        m_damaged = true; // the merge is done; the result wants a repair
    else if (caption.ToStdString() == "Error" || icon == MessageIcon::Error)
        ++m_errors;
    std::fprintf(stderr, "keldor-cli: %s\n", text.c_str());
    std::fflush(stderr);
}
