/*
 * Plays the application's front end without showing or starting anything. Calls from an operation
 * are logged or counted under m_mutex, and the accessors return copies taken under the same lock.
 * Passwords come from a queue the test fills beforehand. UpdateAllViews also runs a callback, so a
 * test can respond as a view would.
 */
#include "support/ScriptedFrontend.h"

void ScriptedFrontend::ShowMessage(const String& text, const String& caption, MessageIcon icon, bool)
{
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text.ToStdString(), caption.ToStdString(), icon});
}

std::optional<String> ScriptedFrontend::AskPassword()
{
    std::lock_guard lock(m_mutex);
    // Counted even when the answer is a cancel. With one scripted password, two calls give that
    // password, then nullopt, and PasswordPrompts() returns 2.
    ++m_prompts;
    if (m_passwords.empty())
        return std::nullopt;
    String answer(m_passwords.front());
    m_passwords.pop_front();
    return answer;
}

void ScriptedFrontend::UpdateAllViews()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_updates;
    }
    // Called outside the lock, so the callback may use this object's other methods without
    // deadlocking.
    if (onUpdate)
        onUpdate();
}

void ScriptedFrontend::AddToRecentFiles(const String& path)
{
    std::lock_guard lock(m_mutex);
    m_recent.push_back(path.ToStdString());
}

bool ScriptedFrontend::OpenWithDefaultApp(const String& path)
{
    std::lock_guard lock(m_mutex);
    // Nothing is launched: the path is logged with a prefix telling it apart from StartKeldorOn,
    // and success is reported.
    m_opened.push_back("default:" + path.ToStdString());
    return true;
}

bool ScriptedFrontend::StartKeldorOn(const String& archivePath)
{
    std::lock_guard lock(m_mutex);
    m_opened.push_back("keldor:" + archivePath.ToStdString());
    return true;
}

void ScriptedFrontend::ScriptPasswords(std::vector<std::string> answers)
{
    std::lock_guard lock(m_mutex);
    // Replaces unused answers; the prompt count is not reset.
    m_passwords.assign(answers.begin(), answers.end());
}

std::vector<ScriptedFrontend::Box> ScriptedFrontend::Boxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

int ScriptedFrontend::PasswordPrompts() const
{
    std::lock_guard lock(m_mutex);
    return m_prompts;
}

int ScriptedFrontend::ViewUpdates() const
{
    std::lock_guard lock(m_mutex);
    return m_updates;
}

std::vector<std::string> ScriptedFrontend::RecentFiles() const
{
    std::lock_guard lock(m_mutex);
    return m_recent;
}

std::vector<std::string> ScriptedFrontend::Opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}
