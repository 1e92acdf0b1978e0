#pragma once

#include <QString>

namespace tavimora::test {

// A small file system of a test's own: a tmpfs of `bytes` mounted on a folder inside the test's temporary
// folder (which needs the right to mount, as root has), unmounted when this goes. Where it cannot be
// mounted, `mounted()` is false and `why()` says so, for the test to skip with.
class SmallDisk
{
public:
    // `entries`, when given, bounds the files and folders it holds, as a disk's inodes do.
    SmallDisk(const QString& folder, qint64 bytes, qint64 entries = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_path; }
    QString file(const QString& name) const { return m_path + u'/' + name; }

    // Fills the disk with a file of its own until at most `room` bytes are left free; false when it could
    // not.
    bool fillLeaving(qint64 room) const;
    // Takes every entry left until the disk takes no new file or folder (ENOSPC), as a full disk answers
    // a folder made on it; false when it ended otherwise. Needs `entries` to be quick.
    bool fillEntries() const;
    // Takes those files away again.
    void empty() const;
    qint64 freeBytes() const;

private:
    QString m_path;
    bool m_mounted = false;
    QString m_why;
};

}
