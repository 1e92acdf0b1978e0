#pragma once

#include <QString>

#include <memory>

namespace tavimora {

// One writer per library: an exclusive advisory lock on <root>/library.lock. Every store of this process
// on the same folder shares one lock, held while any of them lives; another process finds it taken.
class LibraryLock
{
public:
    static const QString& fileName();
    // The lock, taken now or shared with a store of this process on the same folder; none when another
    // process holds it still after `waitMs`, or when it cannot be taken at all (the lock file is a folder
    // or a link, cannot be opened for writing, or the file system refuses the lock): then `whyNot` gets
    // the reason, and the library counts as in use. A link in the lock file's place is never followed.
    static std::shared_ptr<LibraryLock> take(const QString& root, int waitMs = 0, QString* whyNot = nullptr);

    // Lets every lock of this process go now, for a process about to end without running destructors.
    static void releaseAll();

    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
    ~LibraryLock();

private:
    LibraryLock(QString key, int fd) : m_key(std::move(key)), m_fd(fd) {}
    QString m_key;
    int m_fd = -1;
};

}
