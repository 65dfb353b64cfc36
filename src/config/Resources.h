#pragma once
// Menu command identifiers and the texts of the program's menus.

namespace cmd {
// Main menu ("&Menu" drop-down) and the menu bar.
constexpr int About = 32787;
constexpr int Options = 32792;
constexpr int CheckForUpdates = 32789;
constexpr int VisitHomepage = 32790;
constexpr int Connect = 32777;
constexpr int NewServerWindow = 32822;
constexpr int Exit = 32774;
constexpr int NextChan = 32802;
// The Connect item's keyboard shortcut, also named in the first-start hints. Not Ctrl+Shift+C:
// that copies in terminals, and a habit must not cut a connection.
constexpr const char* ConnectShortcutKeys = "Ctrl+Shift+O";
constexpr int AppAbout = 57664; // a second About command: accepted and ignored, the About item is About

// Moving between windows by key (no menu item): Alt+1..9 and Alt+0 pick windows 1-10.
constexpr int SelectWindowFirst = 32900; // + 0 .. 9
constexpr int PreviousWindow = 32910;
constexpr int NextWindow = 32911;
constexpr int NextActiveWindow = 32912; // the liveliest window with unseen activity
constexpr int CloseWindow = 32913;      // parts a channel, closes a query

// Input line popup.
constexpr int Cut = 57635;
constexpr int Copy = 57634;
constexpr int Paste = 57637;

// Channel bar button popup and the server menu.
constexpr int Close = 32783;
constexpr int ServerMenuFirst = 13579;
constexpr int ServerMenuLast = 13611;

// Nick list popup.
constexpr int Query = 32786;
constexpr int Whois = 32788;
constexpr int WhoisExtended = 32791;

// Options sheet.
constexpr int OptionsOk = 32793;
constexpr int OptionsApply = 32821;
constexpr int OptionsCancel = 32796;
} // namespace cmd
