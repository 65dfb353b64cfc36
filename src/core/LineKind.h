#pragma once
// What a shown line is. Every line a session hands to its views carries one; colour and
// activity are read from it, never from each other.
#include "config/Settings.h"

#include <cstdint>

enum class LineKind : uint8_t {
    Talk,          // someone's message
    Action,        // someone's /me
    Mention,       // a message that calls for the user: it names them, or it is private
    MentionAction, // the same for an action
    Own,           // the user's own message as sent
    OwnAction,     // the user's own /me as sent
    Notice,        // NOTICE text
    Ctcp,          // CTCP requests, answers and the client's own CTCP lines
    Join,
    Part,
    Quit,
    Kick,
    Nick,
    Mode,
    Topic,
    Invite,
    UserChange, // away, back, logged in or out, a new host
    Reply,      // a server reply shown by its text (WHOIS, MOTD, other numerics)
    Feedback,   // the client's answer to a command ("Not connected!", help texts)
    Status,     // the client's own progress and status lines (connecting, lost, held back)
    Error,      // ERROR from the server, failures
    Presence,   // the notify list: a watched nick came or went
    Unknown,    // a command the client does not know, shown by its text
    Echo,       // Debug's copy of a received line
    Sent,       // Debug's copy of a line sent, drawn grey
};

// The colour setting a kind is drawn in.
ColorRef LineColor(LineKind kind);
// How much a hidden window's button should show: 1 events, 2 talk, 3 a mention.
int LineActivity(LineKind kind);
// Whether the line is a mention (marked with a band, notified).
inline bool IsMentionKind(LineKind kind)
{
    return kind == LineKind::Mention || kind == LineKind::MentionAction;
}
