#pragma once
// One parsed command line, shared by the command files (SessionCommands*.cpp); internal to core/.
#include "core/Session.h"
#include "util/Tokenizer.h"

// One parsed command line: the word, the trimmed argument text and its tokens.
struct CSession::CommandArgs {
    explicit CommandArgs(const QString& input);

    static constexpr QChar Space{u' '};
    // Token n, or the empty text past the last token, so missing arguments come out empty.
    QString Token(int n) const { return n < Count ? Tokens.GetToken(Space, n) : QString(); }
    // After the first token, runs of spaces shortened to one.
    QString Rest() const { return Tokens.GetRest(Space); }
    // The argument text after the first n tokens, its spaces kept (a topic, a reason).
    QString TextAfter(int n) const;
    // Every token from n on.
    QStringList TokensFrom(int n) const;

    QString Word; // lower-cased
    QString Text; // the argument text, trimmed
    CTokenizer Tokens;
    int Count;
};
