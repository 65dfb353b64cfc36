#pragma once
// The desktop's side of platform/Dialogs: QMessageBox for messages and questions,
// QDesktopServices for web addresses. Needs Qt Widgets, so it sits with the windows.

// Makes them the default of the seams in platform/Dialogs. The program calls it at start, after
// its QApplication exists; so does the test main of the window tests.
void InstallDesktopDialogs();
