// The core on its own: built from every object of kelvo_core and nothing above it, so that the
// build fails when a core file needs a window. Run, it takes one line apart headlessly.
#include "core/IrcMessage.h"
#include "util/BuildVersion.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const IrcMessage message = IrcMessage::Parse(u":irc.kelvo.test 001 me :Welcome");
    std::printf("%s %d\n", GetBuildVersion().toUtf8().constData(), message.Numeric());
    return message.Numeric() == 1 ? 0 : 1;
}
