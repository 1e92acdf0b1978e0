/*
 * Builds a shell script body that turns core dumps off and replaces the shell with Python, so the
 * signal hits the launched process itself.
 */
#include "StandInTools.h"

namespace tavimora::test {

QByteArray nearItsCapThen(const char* signalName)
{
    QByteArray body("ulimit -c 0\nexec /usr/bin/python3 -c 'import mmap, os, resource, signal, time\n"
                    "m = mmap.mmap(-1, resource.getrlimit(resource.RLIMIT_AS)[0] // 10 * 9)\n"
                    "time.sleep(0.5)\n"
                    "os.kill(os.getpid(), signal.");
    body.append(signalName);
    body.append(")'");
    return body;
}

}
