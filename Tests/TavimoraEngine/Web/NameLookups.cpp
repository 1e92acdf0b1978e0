#include "NameLookups.h"

#include <QMutex>
#include <QSet>

#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

// Never destroyed: threads of the engine still close sockets while the process ends.
QMutex& lock()
{
    static QMutex* m = new QMutex;
    return *m;
}

QStringList& asked()
{
    static QStringList* list = new QStringList;
    return *list;
}

std::atomic<int> nameServerCalls{0};

bool isNameServer(const sockaddr* address)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) == 53;
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port) == 53;
    return false;
}

}

// Seen first by the dynamic linker, these stand in front of the C library's for the whole process.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node) {
        QMutexLocker locker(&lock());
        asked() << QString::fromUtf8(node);
    }
    return real ? real(node, service, hints, result) : EAI_FAIL;
}

// A UDP socket connected to a name server sends nothing by itself (WebRTC does so to learn the default
// route's address): only bytes written to one, or sent to port 53, are queries.
QSet<int>& nameServerSockets()
{
    static QSet<int>* set = new QSet<int>;
    return *set;
}

// The set only narrows the search (a descriptor may be closed behind our back and reused); the socket's
// peer decides.
bool isNameServerSocket(int fd)
{
    {
        QMutexLocker locker(&lock());
        if (!nameServerSockets().contains(fd))
            return false;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
           isNameServer(reinterpret_cast<const sockaddr*>(&peer));
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    using Real = int (*)(int, const sockaddr*, socklen_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
    {
        QMutexLocker locker(&lock());
        if (isNameServer(address))
            nameServerSockets().insert(fd);
        else
            nameServerSockets().remove(fd);
    }
    return real(fd, address, length);
}

extern "C" int close(int fd)
{
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "close"));
    {
        QMutexLocker locker(&lock());
        nameServerSockets().remove(fd);
    }
    return real(fd);
}

extern "C" ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* address,
                          socklen_t length)
{
    using Real = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendto"));
    if (isNameServer(address) || (!address && isNameServerSocket(fd)))
        ++nameServerCalls;
    return real(fd, data, size, flags, address, length);
}

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags)
{
    using Real = ssize_t (*)(int, const void*, size_t, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "send"));
    if (isNameServerSocket(fd))
        ++nameServerCalls;
    return real(fd, data, size, flags);
}

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    using Real = ssize_t (*)(int, const void*, size_t);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "write"));
    if (isNameServerSocket(fd))
        ++nameServerCalls;
    return real(fd, data, size);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    using Real = ssize_t (*)(int, const msghdr*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendmsg"));
    if ((message && isNameServer(static_cast<const sockaddr*>(message->msg_name))) ||
        ((!message || !message->msg_name) && isNameServerSocket(fd)))
        ++nameServerCalls;
    return real(fd, message, flags);
}

namespace tavimora::webtest {

QStringList NameLookups::names()
{
    QMutexLocker locker(&lock());
    return asked();
}

int NameLookups::nameServerConnections()
{
    return nameServerCalls.load();
}

}
