#pragma once
// A front end for tests: records message boxes and view updates, answers the password
// dialog from a script.

#include "operations/Frontend.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class ScriptedFrontend : public Frontend {
public:
    struct Box {
        std::string text;
        std::string caption;
        MessageIcon icon;
    };

    void ShowMessage(const String& text, const String& caption, MessageIcon icon,
                     bool ownerless) override;
    std::optional<String> AskPassword() override;
    void UpdateAllViews() override;
    void AddToRecentFiles(const String& path) override;
    bool OpenWithDefaultApp(const String& path) override;
    bool StartKeldorOn(const String& archivePath) override;

    // Answers for the password dialog in order; Cancel once they run out.
    void ScriptPasswords(std::vector<std::string> answers);

    std::vector<Box> Boxes() const;
    int PasswordPrompts() const;
    int ViewUpdates() const;
    std::vector<std::string> RecentFiles() const;
    std::vector<std::string> Opened() const;    // "default:" or "keldor:" + path

    // Run on every view update (a view would start the listing here).
    std::function<void()> onUpdate;

private:
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::deque<std::string> m_passwords;
    int m_prompts = 0;
    int m_updates = 0;
    std::vector<std::string> m_recent;
    std::vector<std::string> m_opened;
};
