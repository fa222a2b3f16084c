#pragma once
// The questions and messages that the document and the workers put to the user. The GUI
// answers with dialogs, the terminal front end with prompts or its flags, tests from a
// script. Calls come from the user-interface thread unless a method says otherwise.

#include "app/String.h"

#include <optional>

enum class MessageIcon { Warning, Information, Error };

class Frontend {
public:
    virtual ~Frontend() = default;

    // A modal message box; ownerless boxes have no main window behind them. Workers call it
    // too: a front end hands such a call to its user-interface thread and blocks the worker
    // until the box is closed.
    virtual void ShowMessage(const String& text, const String& caption, MessageIcon icon,
                             bool ownerless = false) = 0;

    // The password dialog. Nothing on Cancel.
    virtual std::optional<String> AskPassword() = 0;

    // The document asks its views to show the archive again (after open, add, remove).
    virtual void UpdateAllViews() = 0;

    // The recent-files list gained a path.
    virtual void AddToRecentFiles(const String& path) { (void)path; }

    // Opens a file with the desktop's default application, or starts this program again
    // on an archive. Called from worker threads; must not block on the user.
    virtual bool OpenWithDefaultApp(const String& path);
    virtual bool StartKeldorOn(const String& archivePath);
};

// The desktop's file type name and icon for a file, asked once per extension.
struct ShellTypeAnswer {
    String typeName;
    String iconName; // what the front end needs to draw the icon (an icon-theme name)
};

class ShellTypeLookup {
public:
    virtual ~ShellTypeLookup() = default;
    // Describes the file at path; nothing when the desktop cannot say. May be called from
    // the list worker's thread.
    virtual std::optional<ShellTypeAnswer> Query(const String& path) = 0;
};
