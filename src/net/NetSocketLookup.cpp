// Name lookup for CNetSocket: addresses written as such, getaddrinfo (or the test resolver)
// on a thread of its own so that Close and the timeout can give up on it.
#include "net/NetSocket.h"
#include "net/NetSocketClock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <system_error>
#include <thread>

using namespace net;

namespace {

// Guards the resolver returned by TestResolver. Both are function-local statics, so they are built
// on first use and do not depend on the order in which globals are initialised.
std::mutex& ResolverLock()
{
    static std::mutex lock;
    return lock;
}

CNetSocket::ResolverFn& TestResolver()
{
    static CNetSocket::ResolverFn resolver;
    return resolver;
}

void AppendAddress(const addrinfo* a, std::vector<NetAddress>* addresses)
{
    // IsBroadcast and Text understand just these two families, and the length check keeps the copy
    // below inside Storage.
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
        return;
    NetAddress address;
    std::memcpy(&address.Storage, a->ai_addr, a->ai_addrlen);
    address.Length = a->ai_addrlen;
    addresses->push_back(address);
}

// An IPv4 or IPv6 address written as such: no lookup is needed.
bool NumericAddress(const std::string& host, int port, std::vector<NetAddress>* addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // With AI_NUMERICHOST getaddrinfo parses the text and never queries a name server, so this may
    // run on the connecting thread. A name such as "localhost" fails here and goes on to
    // ResolveName.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return false;
    for (addrinfo* a = list; a; a = a->ai_next)
        AppendAddress(a, addresses);
    freeaddrinfo(list);
    return !addresses->empty();
}

// The name's addresses, by the test resolver or getaddrinfo: 0 or an EAI_ code (EAI_SYSTEM
// with systemError).
int LookUpAddresses(const CNetSocket::ResolverFn& resolver, const std::string& host, int port,
                    std::vector<NetAddress>* addresses, int* systemError)
{
    int result = 0;
    if (resolver) {
        result = resolver(host, port, addresses);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        result = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
        *systemError = errno;
        for (addrinfo* a = list; result == 0 && a; a = a->ai_next)
            AppendAddress(a, addresses);
        if (list)
            freeaddrinfo(list);
    }
    // An empty success becomes a lookup failure, so a result of 0 promises at least one address.
    // LookUp relies on that when it calls front().
    if (result == 0 && addresses->empty())
        result = EAI_NONAME;
    return result;
}

bool IsBroadcast(const NetAddress& address)
{
    // INADDR_NONE has all 32 bits set, so it reads the same in either byte order and needs no
    // conversion.
    return address.Storage.ss_family == AF_INET
        && reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_addr.s_addr == INADDR_NONE;
}

} // namespace

QString NetAddress::Text() const
{
    // Large enough for either family's text; the zero fill makes any other family give an empty
    // string.
    char buffer[INET6_ADDRSTRLEN] = {};
    if (Storage.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_addr, buffer, sizeof buffer);
    else if (Storage.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&Storage)->sin_addr, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

void CNetSocket::SetResolverForTests(ResolverFn fn)
{
    // A lookup already started keeps the copy it took, so a change here affects later lookups
    // only.
    std::lock_guard lock(ResolverLock());
    TestResolver() = std::move(fn);
}

bool CNetSocket::ResolveName(const std::string& host, int port, std::vector<NetAddress>* found, long long deadline)
{
    // The lookup runs on a thread of its own so that Close and the timeout can give up on it.
    struct Lookup {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        int Result = 0;
        int SystemError = 0;
        std::vector<NetAddress> Addresses;
    };
    // Shared by the waiter and the lookup thread. When the waiter gives up, the detached thread
    // still finishes and writes here, so the lambda holds its own reference and copies, and never
    // touches the socket itself.
    auto lookup = std::make_shared<Lookup>();
    ResolverFn resolver;
    {
        std::lock_guard lock(ResolverLock());
        resolver = TestResolver();
    }
    auto run = [lookup, resolver, host, port] {
        // Filled without holding the lookup's lock, since the waiter needs that lock to wake and
        // check Cancel and the deadline.
        std::vector<NetAddress> addresses;
        int systemError = 0;
        const int result = LookUpAddresses(resolver, host, port, &addresses, &systemError);
        std::lock_guard lock(lookup->Lock);
        lookup->Result = result;
        lookup->SystemError = systemError;
        lookup->Addresses = std::move(addresses);
        lookup->Finished = true;
        lookup->Done.notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        // No thread could be started, so the lookup runs here and blocks until it ends; Cancel and
        // the deadline go unnoticed meanwhile. It must come before the lock below, which run takes
        // itself.
        run();
    }
    std::unique_lock lock(lookup->Lock);
    while (!lookup->Finished) {
        // Close sets Cancel without signalling Done, so the wait is cut into 50 ms steps. A
        // deadline falling 20 ms into a step is noticed about 30 ms late. A finished lookup leaves
        // the loop before either check.
        if (Cancel) {
            SetError(ECANCELED);
            return false;
        }
        if (deadline && NowMs() >= deadline) {
            SetError(ETIMEDOUT);
            return false;
        }
        lookup->Done.wait_for(lock, std::chrono::milliseconds(WaitStepMs));
    }
    // EAI_SYSTEM only says that errno holds the reason, so that number is stored as a System error
    // and ErrorText finds its text with strerror_r.
    if (lookup->Result == EAI_SYSTEM) {
        SetError(lookup->SystemError);
        return false;
    }
    if (lookup->Result != 0) {
        SetError(lookup->Result, NetErrorKind::Lookup);
        return false;
    }
    *found = lookup->Addresses;
    return true;
}

bool CNetSocket::LookUp(const std::string& host, int port, long long deadline, const ReportFn& report,
                        std::vector<NetAddress>* addresses, bool* literal)
{
    // Like inet_addr, 255.255.255.255 does not count as a dotted address and is looked up.
    *literal = NumericAddress(host, port, addresses) && !IsBroadcast(addresses->front());
    if (*literal) {
        ReportError(report, "Address is an IP, skipping resolve...");
        return true;
    }
    addresses->clear();
    if (!ResolveName(host, port, addresses, deadline)) {
        ReportError(report, "Unable to resolve host: %s", qPrintable(LastErrorText()));
        // Frees the TLS context that Connect made before the lookup. Release needs Lock held, but
        // the report runs before it is taken, as a callback that calls IsOpen or Close would
        // otherwise deadlock.
        std::lock_guard lock(Lock);
        Release();
        return false;
    }
    const std::vector<NetAddress> all = *addresses;
    addresses->erase(std::remove_if(addresses->begin(), addresses->end(), IsBroadcast), addresses->end());
    if (addresses->empty()) {
        ReportError(report, "Resolved to %s...", qPrintable(all.front().Text()));
        ReportError(report, "Failed to create sensible address!");
        std::lock_guard lock(Lock);
        Release();
        return false;
    }
    return true;
}
