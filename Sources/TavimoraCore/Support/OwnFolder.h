#pragma once

#include "Support/Result.h"

#include <QString>

#include <sys/types.h>

namespace tavimora {

// Whether anything is at the path, a dangling link included: the entry itself, never what it points at.
bool entryExists(const QString& path);

// A folder held open by descriptor. Work inside it goes through the descriptor (openat, mkdirat,
// renameat, unlinkat), so what its path names later (a link put in its place, say) changes nothing.
// Move-only; the descriptor is closed with the object.
class OwnFolder
{
public:
    OwnFolder() = default;
    ~OwnFolder();
    OwnFolder(OwnFolder&& other) noexcept;
    OwnFolder& operator=(OwnFolder&& other) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    // A folder given by the user or the system (the library's root): links on the way are followed.
    static Result<OwnFolder> open(const QString& path);
    // `name` inside `parent`, as a folder of our own: a link or anything but a folder in its place is
    // refused, never followed. With `create`, a missing one is made first. The failure names `shownAs`.
    static Result<OwnFolder> openInside(const OwnFolder& parent, const QString& name, bool create,
                                        const QString& shownAs, mode_t mode = 0755);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // A path that reaches this very folder through the descriptor (/proc/self/fd/N), for code that only
    // takes paths; valid while the object lives.
    QString path() const;

    // Removes the entry `name` here: a file or a link itself, a folder with everything in it. Links are
    // never followed, at any depth. True when nothing is left under that name.
    bool remove(const QString& name) const;
    // A new folder here; false when the name is taken or it cannot be made.
    bool makeFolder(const QString& name, mode_t mode = 0755) const;
    // Moves `name` from here to `to` in `target`, never over anything already there. 0 on success, else
    // the errno of the failure (EEXIST when the name is taken).
    int moveTo(const QString& name, const OwnFolder& target, const QString& to) const;

private:
    explicit OwnFolder(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}
