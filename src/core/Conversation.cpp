/*
 * Holds the out-of-line constructor and destructor; the view starts detached.
 */
#include "core/Conversation.h"

CConversation::CConversation(CSession* session, int kind, const QString& name)
    : Name(name)
    , Kind(kind)
    , Session(session)
{
}

CConversation::~CConversation() = default;
