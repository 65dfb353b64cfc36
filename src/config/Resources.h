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
// The Connect item's keyboard shortcut, also named in the first-start hints.
constexpr const char* ConnectShortcutKeys = "Ctrl+Shift+C";
constexpr int AppAbout = 57664; // a second About command: accepted and ignored, the About item is About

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
