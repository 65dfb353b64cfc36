#pragma once
// The commands of "Kelvo_events.ini" run after each welcome ([Connect]) and own join ([Join]).
#include <QString>

class CServerWnd;

class CEventsScript {
public:
    explicit CEventsScript(CServerWnd* owner);
    virtual ~CEventsScript() = default;

    // Appends the file's sections; a missing file leaves them empty.
    void LoadEvents();
    // 1 runs [Connect], 2 runs [Join].
    void RunEvents(int section);

    QString Sections[3]; // before the first header, [Connect], [Join]; each line ends in CR LF
    CServerWnd* const Owner;
};

QString EventsFilePath();
