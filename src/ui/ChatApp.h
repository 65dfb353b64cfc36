#pragma once
// The application object: sets the program's name and creates and shows the main frame.
#include <memory>

class CMainFrame;

class CChatApp {
public:
    CChatApp();
    ~CChatApp();

    // Start-up; false when the frame could not be created. Needs a QApplication.
    bool InitInstance();
    // Commands that reach the application; the platform's About (57664) is handled and ignored.
    bool OnCommand(int id);

    CMainFrame* MainFrame() const { return Frame.get(); }

private:
    std::unique_ptr<CMainFrame> Frame;
};
