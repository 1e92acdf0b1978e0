#pragma once

#include "Support/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tavimora {

// A job's own scratch folder. Made like mkdtemp (a fixed prefix and random letters, mode 0700) and held
// with an advisory lock (flock) for as long as this object lives, so that the leftover sweep at launch,
// in this run or another, leaves it alone. Removed with everything in it when the object goes.
//
// Media work (link downloads, repackaging, ping-pong and upscale builds) goes to
// $XDG_CACHE_HOME/Tavimora/jobs/, on the cache's disk; small work (cookie-store copies, transcripts) to
// the private per-user temporary folder, which may be a small in-memory one.
class WorkFolder
{
public:
    enum class Place { media, small };

    static inline const QString kLinkPrefix = QStringLiteral("tavimora-link-");
    static inline const QString kPingPongPrefix = QStringLiteral("tavimora-pingpong-");
    static inline const QString kRepackPrefix = QStringLiteral("tavimora-repack-");
    static inline const QString kCookiesPrefix = QStringLiteral("tavimora-cookies-");
    static inline const QString kUpscalePrefix = QStringLiteral("tavimora-upscale-");
    static QStringList knownPrefixes();

    // The folder that holds work folders of that place, made 0700 and checked to be ours (not a link).
    static Result<QString> placeFolder(Place place);

    // A failure's words end in LibraryRules::systemWords, so a full disk reads as one
    // (LibraryRules::saysDiskFull).
    static Result<WorkFolder> make(const QString& prefix, Place place = Place::media);
    // The same in a folder of the caller's (which must exist), for work that belongs beside what it works
    // on, such as the check of an updated tool in its own folder.
    static Result<WorkFolder> makeIn(const QString& parent, const QString& prefix);
    // Makes `folder` and the folders above it; empty when they are there, else why not, in the same words.
    static QString makePath(const QString& folder);

    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    QString path() const { return m_path; }
    QString filePath(const QString& name) const;

    // Copies a file in under `name` as a new file readable by us only (0600); false when the source
    // cannot be read or the name is taken or unsafe.
    bool copyIn(const QString& source, const QString& name) const;
    bool writeFile(const QString& name, const QByteArray& bytes) const;

    // Removes the folder now and lets go of its lock; later calls do nothing.
    void remove();

    // Removes the folders of both places whose names begin with one of `prefixes`, that are real
    // folders of this user (not links, which are never followed) and that no live job holds. Answers how
    // many such leftovers there were, removed or not.
    static int sweep(const QStringList& prefixes = knownPrefixes());
    // The same for the folders made by makeIn in `parent`.
    static int sweepIn(const QString& parent, const QStringList& prefixes);

    // Whether some job, in this process or another, holds the folder now.
    static bool isHeld(const QString& folder);

private:
    WorkFolder(QString path, int lockFd) : m_path(std::move(path)), m_lockFd(lockFd) {}

    QString m_path;
    int m_lockFd = -1;
};

}
