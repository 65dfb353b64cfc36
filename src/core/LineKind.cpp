/*
 * Looks up a line's colour and its activity level from its kind alone, keeping no state: the
 * colours, except the fixed grey of Sent, are read from Settings at the call, so a changed setting
 * counts from the next call.
 */
#include "core/LineKind.h"

ColorRef LineColor(LineKind kind)
{
    // There is no default, so a compiler that checks enum switches can point out a new kind
    // without a colour.
    switch (kind) {
    case LineKind::Sent:
        return 0x808080;
    case LineKind::Action:
    case LineKind::MentionAction:
    case LineKind::OwnAction:
    case LineKind::Ctcp:
        return Settings.ActionColor;
    case LineKind::Notice:
    case LineKind::Presence:
        return Settings.NoticeColor;
    case LineKind::Join:
        return Settings.JoinColor;
    case LineKind::Part:
    case LineKind::Quit:
    case LineKind::Error:
    case LineKind::Unknown:
        return Settings.PartColor;
    case LineKind::Kick:
    case LineKind::Nick:
    case LineKind::Mode:
    case LineKind::Topic:
    case LineKind::Invite:
    case LineKind::UserChange:
    case LineKind::Status:
        return Settings.ModeColor;
    case LineKind::Talk:
    case LineKind::Mention:
    case LineKind::Own:
    case LineKind::Reply:
    case LineKind::Feedback:
    case LineKind::Echo:
        break;
    }
    return Settings.ForegroundColor;
}

int LineActivity(LineKind kind)
{
    switch (kind) {
    case LineKind::Mention:
    case LineKind::MentionAction:
        return 3;
    case LineKind::Talk:
    case LineKind::Action:
    case LineKind::Own:
    case LineKind::OwnAction:
    case LineKind::Reply:
    case LineKind::Feedback:
    case LineKind::Echo:
        return 2;
    // Notices, joins, errors and Debug's Sent lines end here, and so does a kind added without a
    // case.
    default:
        return 1;
    }
}
