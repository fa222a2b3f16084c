#pragma once
// The document's questions and messages on a terminal: message boxes become one line on
// stderr, the password comes from its source, and nothing is ever opened on a desktop.
// Workers may call ShowMessage from their own thread.

#include "operations/Frontend.h"
#include "cli/PasswordSource.h"

#include <atomic>
#include <mutex>
#include <string>

class TerminalUi;

class TerminalFrontend : public Frontend {
public:
    explicit TerminalFrontend(PasswordSource passwords) : m_passwords(std::move(passwords)) {}

    // The port whose progress bar is wiped before a message or the password prompt; not
    // owned, it lives as long as this front end.
    void ShareTerminalWith(TerminalUi& ui) { m_ui = &ui; }

    // Prefixed to every message, normally the archive's path.
    void SetContext(std::string context);

    void ShowMessage(const String& text, const String& caption, MessageIcon icon,
                     bool ownerless = false) override;
    std::optional<String> AskPassword() override;
    void UpdateAllViews() override {}
    bool OpenWithDefaultApp(const String& path) override;
    bool StartKeldorOn(const String& archivePath) override;

    // How many "Error" boxes were shown; each means the operation failed.
    int ErrorCount() const { return m_errors.load(); }
    bool PasswordAsked() const { return m_passwordAsked.load(); }

private:
    void WriteError(const std::string& line);

    PasswordSource m_passwords;
    TerminalUi* m_ui = nullptr;
    std::mutex m_mutex;
    std::string m_context;
    std::atomic<int> m_errors{0};
    std::atomic<bool> m_passwordAsked{false};
};
