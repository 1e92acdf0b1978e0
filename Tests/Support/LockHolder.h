#pragma once

#include <QString>

#include <sys/types.h>

namespace tavimora::test {

// Another process holding an exclusive flock on a file, as a running Tavimora holds its library's lock,
// until it is let go (or, with holdMs >= 0, until that time has passed).
class LockHolder
{
public:
    explicit LockHolder(const QString& lockFile, int holdMs = -1);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return m_holding; }
    void letGo();

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_holding = false;
};

}
