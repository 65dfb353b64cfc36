#pragma once
// One stored line of a conversation window.
#include "config/Settings.h"
#include "platform/System.h"

#include <QString>

class TextLine {
public:
    virtual ~TextLine() = default;

    LocalTime Time;       // local time at which the line was added
    QString Text;         // exactly as added, control codes included
    ColorRef LineColor = 0;
};
