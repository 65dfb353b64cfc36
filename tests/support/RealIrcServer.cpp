#include "RealIrcServer.h"

#include "InspircdServer.h"
#include "NgircdServer.h"

std::unique_ptr<RealIrcServer> StartRealIrcServer(IrcProduct product, QString* cannotRun)
{
    if (product == IrcProduct::Inspircd) {
        const QString why = InspircdServer::CannotRun();
        if (!why.isEmpty()) {
            if (cannotRun)
                *cannotRun = why;
            return nullptr;
        }
        InspircdServer::Options options;
        options.Ipv6 = true;
        return std::make_unique<InspircdServer>(options);
    }
    NgircdServer::Options options;
    options.Ipv6 = true;
    return std::make_unique<NgircdServer>(options);
}
