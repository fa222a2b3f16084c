/*
 * Turns the document's messages into prefixed lines on stderr and fetches its password from
 * m_passwords. ShowMessage and AskPassword both count failures in m_errors and call WriteError
 * with m_mutex held, so lines from several threads come out one at a time. WriteError must
 * therefore not lock m_mutex itself.
 */
#include "cli/TerminalFrontend.h"

#include "cli/TerminalUi.h"

#include <cstdio>

void TerminalFrontend::WriteError(const std::string& line)
{
    if (m_ui != nullptr) {
        m_ui->WriteError(line);
        return;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void TerminalFrontend::SetContext(std::string context)
{
    std::lock_guard lock(m_mutex);
    m_context = std::move(context);
}

void TerminalFrontend::ShowMessage(const String& text, const String& caption, MessageIcon icon,
                                   bool /*ownerless*/)
{
    std::lock_guard lock(m_mutex);
    const bool error = caption.ToStdString() == "Error" || icon == MessageIcon::Error;
    if (error)
        ++m_errors;
    // With the context a.zip and the caption Warning, the line reads "keldor-cli: a.zip: Warning:
    // text"; an error leaves its caption out.
    std::string line = "keldor-cli: ";
    if (!m_context.empty())
        line += m_context + ": ";
    if (!error && !caption.IsEmpty())
        line += caption.ToStdString() + ": ";
    line += text.ToStdString() + "\n";
    WriteError(line);
}

std::optional<String> TerminalFrontend::AskPassword()
{
    // Set before the source is tried, so it records the request even when no password comes back.
    m_passwordAsked = true;
    std::string error;
    if (m_ui != nullptr)
        m_ui->ClearProgress();
    auto password = m_passwords.Get(error);
    if (!error.empty()) {
        std::lock_guard lock(m_mutex);
        ++m_errors;
        WriteError("keldor-cli: " + error + "\n");
    }
    if (!password)
        return std::nullopt;
    return String(std::string_view(*password));
}

// A terminal run never opens windows: the command's own output says where things are.
bool TerminalFrontend::OpenWithDefaultApp(const String& /*path*/)
{
    return false;
}

bool TerminalFrontend::StartKeldorOn(const String& /*archivePath*/)
{
    return false;
}
