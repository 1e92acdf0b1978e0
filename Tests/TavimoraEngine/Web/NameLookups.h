#pragma once

#include <QStringList>

namespace tavimora::webtest {

// Every host name this process asks the system resolver for (getaddrinfo), and every query it sends to a
// name server (bytes to port 53), since the suite started: the web engine's network service runs in this
// process, so a name a page makes up shows here if anything looks it up.
struct NameLookups
{
    static QStringList names();
    static int nameServerConnections();
};

}
