#pragma once
// The document's questions and messages as Qt dialogs, and the desktop's type names for the
// list. Calls from a worker thread are carried over to the user-interface thread; message
// boxes block the worker until they are closed.

#include "operations/Frontend.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QtFrontend : public QObject, public Frontend, public ShellTypeLookup {
    Q_OBJECT
public:
    explicit QtFrontend(QObject* parent = nullptr);

    // The window that owns dialogs; none before the main window exists.
    void SetOwner(QWidget* owner) { m_owner = owner; }
    void SetUpdateHandler(std::function<void()> handler) { m_onUpdate = std::move(handler); }
    void SetRecentFileHandler(std::function<void(const String&)> handler) { m_onRecent = std::move(handler); }

    void ShowMessage(const String& text, const String& caption, MessageIcon icon, bool ownerless = false) override;
    std::optional<String> AskPassword() override;
    void UpdateAllViews() override;
    void AddToRecentFiles(const String& path) override;
    bool StartKeldorOn(const String& archivePath) override;
    bool OpenWithDefaultApp(const String& path) override;

    std::optional<ShellTypeAnswer> Query(const String& path) override;

    // For tests: message boxes are recorded instead of shown, and passwords come from here.
    void SetScripted(bool scripted) { m_scripted = scripted; }
    void SetScriptedPassword(std::optional<String> password) { m_scriptedPassword = std::move(password); }
    const QStringList& RecordedMessages() const { return m_recorded; }

private:
    void RunOnUiThread(const std::function<void()>& call);

    QPointer<QWidget> m_owner;
    std::function<void()> m_onUpdate;
    std::function<void(const String&)> m_onRecent;
    bool m_scripted = false;
    std::optional<String> m_scriptedPassword;
    QStringList m_recorded;
};

// "\r\n" line breaks as Qt shows them.
QString DisplayText(const String& text);
