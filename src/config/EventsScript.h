#pragma once
// The commands of "Kelvo_events.ini" run after each welcome ([Connect]) and own join ([Join]).
#include <QString>

#include <functional>

class CEventsScript {
public:
    // Runs one line as if typed (the server window's input); empty runs nothing.
    using LineRunner = std::function<void(const QString& line)>;
    explicit CEventsScript(LineRunner run = {});
    virtual ~CEventsScript() = default;

    // Appends the file's sections; a missing file leaves them empty.
    void LoadEvents();
    // 1 runs [Connect], 2 runs [Join].
    void RunEvents(int section);

    QString Sections[3]; // before the first header, [Connect], [Join]; each line ends in CR LF
    LineRunner Run;
};

QString EventsFilePath();
