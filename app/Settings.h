#pragma once
// The user's persistent preferences. One global object, theSettings, holds them for the
// whole run: it is loaded from the registry at start-up and saved at exit; in between, the
// settings dialog, the list view and the workers read and change the fields directly.

#include "app/String.h"

class Settings {
public:
    // Loads every value; what cannot be read takes its default. Always true.
    bool Load();
    // Writes every value; false only when the key cannot be created or opened.
    bool Save();
    // Puts the default in every field except m_strKeyPath.
    void SetDefaults();
    // Composes m_strKeyPath the first time it is needed.
    void BuildKeyPath();

    String m_strKeyPath;
    String m_strTempFolder;
    bool m_bShowReport = true;
    bool m_bSkipDamaged = false;
    int m_nOpenWhenDone = 1;
    bool m_bRateAsSaving = true;
    int m_nView = 1;
    int m_nSorting = 6;
    // Deep recovery: decode past damaged spots of a compressed entry (off unless asked for),
    // and the byte that stands for what could not be recovered there.
    bool m_bDeepRecovery = false;
    int m_nPlaceholder = 0;
};

extern Settings theSettings;
