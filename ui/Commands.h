#pragma once
// Command ids, menu and toolbar layouts and command descriptions of the desktop program.
// The ids are fixed numbers: settings, tests and the menus all refer to them.

#include <vector>

namespace cmd {
constexpr int FileNew = 57600;
constexpr int FileOpen = 57601;
constexpr int FileClose = 57602;
constexpr int FileMru = 57616;
constexpr int AppExit = 57665;
constexpr int AppAbout = 57664;
constexpr int OpenSpanned = 32799;
constexpr int ExportSfx = 32800;
constexpr int AddFile = 161;
constexpr int AddFolder = 162;
constexpr int NewPassword = 171;
constexpr int ExtractAll = 163;
constexpr int TestAll = 164;
constexpr int Repair = 167;
constexpr int Refresh = 169;
constexpr int ClearTemp = 170;
constexpr int SettingsDlg = 154;
constexpr int ViewToolbar = 59392;
constexpr int ViewStatusBar = 59393;
constexpr int LookClassic = 205;
constexpr int LookBlue = 215;
constexpr int LookBlack = 216;
constexpr int LookSilver = 217;
constexpr int LookAqua = 218;
constexpr int Help = 131;
constexpr int HomePage = 1025;
constexpr int Support = 1026;
constexpr int Suggestion = 1027;
constexpr int ReportBug = 1028;
constexpr int CancelOperation = 138;
constexpr int PreviewSelected = 157;
constexpr int ExtractSelected = 158;
constexpr int TestSelected = 159;
constexpr int RemoveSelected = 160;
constexpr int ModeLargeIcons = 143;
constexpr int ModeSmallIcons = 144;
constexpr int ModeTable = 146;
constexpr int ModeList = 59410;
constexpr int SortByName = 148;
constexpr int SortByType = 149;
constexpr int SortBySize = 150;
constexpr int SortByRate = 151;
constexpr int SortByPacked = 152;
constexpr int SortByPath = 153;
} // namespace cmd

// One menu item: a command (id > 0), a separator (id 0, no text) or a popup (id 0, text and
// children).
struct MenuItemSpec {
    int id = 0;
    const char* text = nullptr;
    std::vector<MenuItemSpec> popup;
};

// Menu 128, the menu bar: one popup per top-level item.
const std::vector<MenuItemSpec>& MainMenu();
// Menu 140, over a row.
const std::vector<MenuItemSpec>& RowContextMenu();
// Menu 142, over empty space.
const std::vector<MenuItemSpec>& SpaceContextMenu();
// Toolbar 129 from left to right; 0 is a separator.
const std::vector<int>& ToolbarCommands();

// The command's description (status bar) and tooltip; nullptr parts when it has none.
struct CommandDescription {
    const char* description = nullptr;
    const char* tooltip = nullptr;
};
CommandDescription DescribeCommand(int id);

// The display-mode command of a "view" value (0..3) and back; -1 when there is none.
int ModeCommandOfView(int view);
int ViewOfModeCommand(int id);
