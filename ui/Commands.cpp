/*
 * Builds the menus and the toolbar order as plain data and answers lookups on command ids. Small
 * helpers make the entries, and the three menu functions nest them into trees whose leaves carry
 * the ids. Each table is a function-local static, built on the first call and handed out by const
 * reference, so callers may keep the reference but not change the entries. DescribeCommand gives
 * the texts for an id, and the last two functions translate between mode commands and view numbers
 * through one array, so both directions agree.
 */
#include "ui/Commands.h"

#include <array>
#include <utility>

namespace {

MenuItemSpec Item(int id, const char* text)
{
    return MenuItemSpec{id, text, {}};
}

MenuItemSpec Separator()
{
    return MenuItemSpec{};
}

// A submenu has id 0, so it is known by its children and not by a command. The items come by value
// and are moved on, which spares another copy of the subtree.
MenuItemSpec Popup(const char* text, std::vector<MenuItemSpec> items)
{
    return MenuItemSpec{0, text, std::move(items)};
}

// Shared by both context menus. The View menu lists the same commands itself, since there S and T
// already belong to Status Bar and Toolbar, so Small Icons and Table take M and B.
std::vector<MenuItemSpec> ViewPopupItems()
{
    return {Item(cmd::ModeLargeIcons, "Large &Icons"), Item(cmd::ModeSmallIcons, "&Small Icons"),
            Item(cmd::ModeList, "&List"), Item(cmd::ModeTable, "&Table")};
}

// The text of the packed entry comes from the caller because the menus mark different letters in
// it: C in the row menu, P in the other.
std::vector<MenuItemSpec> ArrangePopupItems(const char* packedText)
{
    return {Item(cmd::SortByName, "by &name"), Item(cmd::SortByType, "by &type"),
            Item(cmd::SortBySize, "by &size"), Item(cmd::SortByRate, "by &rate"),
            Item(cmd::SortByPacked, packedText), Item(cmd::SortByPath, "by &path")};
}

} // namespace

const std::vector<MenuItemSpec>& MainMenu()
{
    // An & marks the letter to press, and the text after a tab is the shortcut shown beside the
    // entry.
    static const std::vector<MenuItemSpec> menu = {
        Popup("&File", {Item(cmd::FileNew, "&New Zip File...\tCtrl+N"),
                        Item(cmd::FileOpen, "&Open Zip File...\tCtrl+O"),
                        Item(cmd::OpenSpanned, "Open S&panned Zip File..."),
                        Item(cmd::FileClose, "&Close Zip File\tCtrl+W"), Separator(),
                        Item(cmd::FileMru, "Recent File"), Separator(), Item(cmd::AppExit, "E&xit\tCtrl+Q")}),
        Popup("&Actions", {Item(cmd::AddFile, "&Add File"), Item(cmd::AddFolder, "Add Fol&der"),
                           Item(cmd::NewPassword, "Set &Password for New Files..."), Separator(),
                           Item(cmd::ExtractAll, "&Extract Zip File\tCtrl+E"),
                           Item(cmd::TestAll, "&Test Zip File\tCtrl+T"),
                           Item(cmd::Repair, "&Repair Zip File\tCtrl+R"),
                           Item(cmd::ExportSfx, "Export to &Self-Extracting Zip File")}),
        Popup("&Tools", {Item(cmd::ClearTemp, "&Clear Temporary Folder"), Item(cmd::SettingsDlg, "&Settings")}),
        // The display modes as on the list's own menu, with mnemonics of their own here.
        Popup("&View", {Item(cmd::ViewToolbar, "&Toolbar"), Item(cmd::ViewStatusBar, "&Status Bar"), Separator(),
                        Item(cmd::ModeLargeIcons, "Large &Icons\tCtrl+1"), Item(cmd::ModeSmallIcons, "S&mall Icons\tCtrl+2"),
                        Item(cmd::ModeList, "&List\tCtrl+3"), Item(cmd::ModeTable, "Ta&ble\tCtrl+4"), Separator(),
                        Popup("&Application Look",
                              {Item(cmd::LookClassic, "&Classic"), Item(cmd::LookBlue, "&Blue"),
                               Item(cmd::LookBlack, "B&lack"), Item(cmd::LookSilver, "&Silver"),
                               Item(cmd::LookAqua, "&Aqua")})}),
        Popup("&Help", {Item(cmd::Help, "Keldor &Help\tF1"), Separator(), Item(cmd::HomePage, "Trevanne Home&page"),
                        Item(cmd::Support, "Support"), Item(cmd::Suggestion, "Make a Suggestion"),
                        Item(cmd::ReportBug, "Report a Bug"), Separator(),
                        Item(cmd::AppAbout, "&About Keldor...")}),
    };
    return menu;
}

const std::vector<MenuItemSpec>& RowContextMenu()
{
    static const std::vector<MenuItemSpec> menu = {
        Item(cmd::PreviewSelected, "Preview Selected"), Item(cmd::ExtractSelected, "Extract Selected"),
        Item(cmd::TestSelected, "Test Selected"), Item(cmd::RemoveSelected, "Remove Selected"), Separator(),
        Item(cmd::AddFile, "Add File"), Item(cmd::AddFolder, "Add Fol&der"), Item(cmd::Refresh, "Refresh"),
        Separator(), Item(cmd::ExtractAll, "Extract Zip File"), Item(cmd::TestAll, "Test  Zip File"),
        Item(cmd::Repair, "Repair  Zip File"), Separator(), Popup("View", ViewPopupItems()),
        Popup("Arrange", ArrangePopupItems("by pa&cked")),
    };
    return menu;
}

const std::vector<MenuItemSpec>& SpaceContextMenu()
{
    // The same commands as the row menu without its four for selected files, so a change to the
    // common part has to be made in both.
    static const std::vector<MenuItemSpec> menu = {
        Item(cmd::AddFile, "Add File"), Item(cmd::AddFolder, "Add Fol&der"), Item(cmd::Refresh, "Refresh"),
        Separator(), Item(cmd::ExtractAll, "Extract  Zip File"), Item(cmd::TestAll, "Test  Zip File"),
        Item(cmd::Repair, "Repair  Zip File"), Separator(), Popup("View", ViewPopupItems()),
        Popup("Arrange", ArrangePopupItems("by &packed")),
    };
    return menu;
}

const std::vector<int>& ToolbarCommands()
{
    // The zeros part the commands into groups and are no commands themselves, so a caller has to
    // tell them apart.
    static const std::vector<int> order = {cmd::FileNew, cmd::FileOpen, cmd::ExtractAll, cmd::TestAll,
                                           cmd::Repair, cmd::FileClose, 0, cmd::SettingsDlg, 0,
                                           cmd::Help, cmd::AppAbout};
    return order;
}

// The two texts are not interchangeable: they differ for the password, exit, toolbar and status
// bar commands.
CommandDescription DescribeCommand(int id)
{
    switch (id) {
    case cmd::FileNew:
        return {"Create a new Zip File", "Create a new Zip File"};
    case cmd::FileOpen:
        return {"Open an existing Zip File", "Open an existing Zip File"};
    case cmd::FileClose:
        return {"Close the active Zip File", "Close the active Zip File"};
    case cmd::ExtractAll:
        return {"Extract the whole Zip File", "Extract the whole Zip File"};
    case cmd::TestAll:
        return {"Test the whole Zip File", "Test the whole Zip File"};
    case cmd::Repair:
        return {"Repair the Zip File (make a working copy of it)", "Repair the Zip File (make a working copy of it)"};
    case cmd::NewPassword:
        return {"Encrypt the files you add with a password", "Password for New Files"};
    case cmd::SettingsDlg:
        return {"Settings", "Settings"};
    case cmd::Help:
        return {"Keldor Help", "Keldor Help"};
    case cmd::AppAbout:
        return {"Display program information", "Display program information"};
    case cmd::AppExit:
        return {"Quit the application", "Exit"};
    case cmd::ViewToolbar:
        return {"Show or hide the toolbar", "Toggle ToolBar"};
    case cmd::ViewStatusBar:
        return {"Show or hide the status bar", "Toggle StatusBar"};
    // Commands without a case, AddFile for one, get an empty description rather than an error.
    default:
        return {};
    }
}

namespace {
// The position is the view number: 0 large icons, 1 table, 2 small icons, 3 list. This is not the
// order of the menus, and moving an entry changes what a view number means in both lookups.
constexpr std::array<int, 4> kModeCommands = {cmd::ModeLargeIcons, cmd::ModeTable, cmd::ModeSmallIcons,
                                              cmd::ModeList};
}

int ModeCommandOfView(int view)
{
    // The range is tested while view is still signed; cast first, -1 would become a huge index. So
    // -1 and 4 both give -1, while 2 gives ModeSmallIcons.
    if (view < 0 || view >= static_cast<int>(kModeCommands.size()))
        return -1;
    return kModeCommands[static_cast<std::size_t>(view)];
}

// Searches the same array the other way: ModeList gives 3. An id that is no mode command gives -1,
// so check the result before using it as a view.
int ViewOfModeCommand(int id)
{
    for (std::size_t i = 0; i < kModeCommands.size(); ++i)
        if (kModeCommands[i] == id)
            return static_cast<int>(i);
    return -1;
}
