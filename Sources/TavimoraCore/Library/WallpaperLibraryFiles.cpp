// The store's work on files that needs no store: content hashes, the filtered folder copy, sizes.
#include "Library/WallpaperLibrary.h"

#include "Library/LibraryRules.h"
#include "Support/AtomicFile.h"
#include "Support/OwnFolder.h"
#include "Support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <openssl/evp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

constexpr qint64 kChunk = 1048576;

// SHA-256 through libcrypto, which uses the processor's SHA instructions: Qt 6.4's own digest runs at
// a fraction of the disk's speed, and a video import is mostly hashing.
class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new())
    {
        // Fetched once: a fetch per hash takes a lock that threads hashing side by side queue on.
        static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        m_ok = m_context && digest && EVP_DigestInit_ex(m_context, digest, nullptr) == 1;
    }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes)
    {
        m_ok = m_ok && EVP_DigestUpdate(m_context, bytes.data(), size_t(bytes.size())) == 1;
    }
    // Lower-case hex, or none when the digest failed.
    std::optional<QString> hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context, digest, &length) != 1)
            return std::nullopt;
        m_ok = false;
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

private:
    EVP_MD_CTX* m_context = nullptr;
    bool m_ok = false;
};

QString systemError(int error)
{
    return LibraryRules::systemWords(error);
}

bool stopped(const WallpaperLibrary::StopFlag& stop)
{
    return stop && stop();
}

const QString kStopped = QStringLiteral("the import was stopped");

// Feeds the open file to the hash to its end, `stop` asked between chunks. 0 when whole, else the
// error number of the read that failed (ECANCELED when stopped): a failure is never a shorter identity.
int feedOpenFile(Sha256& hash, int fd, QByteArray& buffer, const WallpaperLibrary::StopFlag& stop)
{
    for (;;) {
        if (stopped(stop))
            return ECANCELED;
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
}

// Feeds a whole regular file to the hash; the refusal in the user's words when it cannot.
std::optional<QString> feedFile(Sha256& hash, const QString& path, QByteArray& buffer,
                                const WallpaperLibrary::StopFlag& stop)
{
    // Without blocking: a pipe or a device is seen for what it is, never read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return LibraryRules::couldNotHash(WallpaperLibrary::couldNotOpen(path, errno));
    struct stat st
    {
    };
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return LibraryRules::couldNotHash(LibraryRules::couldNotRead(0, st.st_mode));
    }
    if (error == 0)
        error = feedOpenFile(hash, fd, buffer, stop);
    ::close(fd);
    if (error == ECANCELED)
        return kStopped;
    if (error != 0)
        return LibraryRules::couldNotHash(LibraryRules::couldNotRead(error));
    return std::nullopt;
}

void walk(const QString& base, const QString& prefix, QList<WallpaperLibrary::RelativeFile>& out)
{
    const QDir dir(prefix.isEmpty() ? base : base + u'/' + prefix);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue;
        const QString path = prefix.isEmpty() ? entry.fileName() : prefix + u'/' + entry.fileName();
        if (entry.isDir()) {
            walk(base, path, out);
        } else if (entry.isFile()) {
            QString key = path;
            key.replace(u'\\', u'/');
            out.append({path, key.toLower()});
        }
    }
}

}

std::optional<QString> WallpaperLibrary::hashFile(const QString& path, const StopFlag& stop, QString* why)
{
    Sha256 hash;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    if (const std::optional<QString> failure = feedFile(hash, path, buffer, stop)) {
        if (why)
            *why = *failure;
        return std::nullopt;
    }
    return hash.hex();
}

std::optional<QString> WallpaperLibrary::hashFolder(const QString& folder, const StopFlag& stop, QString* why)
{
    return hashTree(folder, stop, false, why);
}

std::optional<QString> WallpaperLibrary::hashKeptFiles(const QString& folder, const StopFlag& stop,
                                                       QString* why)
{
    return hashTree(folder, stop, true, why);
}

std::optional<QString> WallpaperLibrary::hashTree(const QString& folder, const StopFlag& stop, bool keptOnly,
                                                  QString* why)
{
    Sha256 hash;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (const RelativeFile& file : sortedByKey(relativeFiles(folder))) {
        const QString path = folder + u'/' + file.path;
        if (keptOnly && !LibraryRules::entersLibrary(file.key, isProgram(path)))
            continue;
        hash.addData(file.key.toUtf8());
        if (const std::optional<QString> failure = feedFile(hash, path, buffer, stop)) {
            if (why)
                *why = *failure;
            return std::nullopt;
        }
    }
    return hash.hex();
}

QString WallpaperLibrary::couldNotOpen(const QString& path, int error)
{
    struct stat st
    {
    };
    if (error == ENXIO && ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode))
        return LibraryRules::couldNotRead(0, st.st_mode);
    return LibraryRules::couldNotRead(error);
}

std::optional<WallpaperLibrary::FileStamp> WallpaperLibrary::stampOf(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

QList<WallpaperLibrary::RelativeFile> WallpaperLibrary::relativeFiles(const QString& folder)
{
    QList<RelativeFile> out;
    if (QFileInfo(folder).isDir())
        walk(folder, QString(), out);
    return out;
}

QList<WallpaperLibrary::RelativeFile> WallpaperLibrary::sortedByKey(QList<RelativeFile> files)
{
    QList<std::pair<QList<uint>, RelativeFile>> keyed;
    keyed.reserve(files.size());
    for (RelativeFile& file : files)
        keyed.append({file.key.normalized(QString::NormalizationForm_C).toUcs4(), std::move(file)});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<RelativeFile> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed)
        out.append(std::move(entry.second));
    return out;
}

namespace {

// A copy in the kernel goes this far at a time, so that a stop is heard between calls.
constexpr off_t kKernelChunk = 8 * 1048576;

struct Copied
{
    int error = 0;        // the system's error number of a failed read or write
    bool stopped = false; // `stop` said so between chunks
    bool shorter = false; // the file ended before the size its stat gave
    qint64 bytes = 0;     // how far the copy went
};

// Copies the open regular file `in`, `size` bytes long by its stat, into the new empty file `out`.
Copied copyOpenFile(int in, qint64 size, int out, const WallpaperLibrary::StopFlag& stop)
{
    Copied copied;
    bool kernelCopy = true;
    // A reflink shares the blocks where the file system can; otherwise only the data is copied, in the
    // kernel, and holes stay holes, so a sparse file costs what its bytes cost.
    const bool whole = ::ioctl(out, FICLONE, in) == 0;
    if (whole)
        copied.bytes = size;
    for (off_t position = 0; !whole && kernelCopy && position < size;) {
        off_t start = ::lseek(in, position, SEEK_DATA);
        if (start < 0) {
            if (errno == ENXIO)
                break; // the rest is a hole
            start = position; // no hole support: all of it is data
        }
        off_t end = ::lseek(in, start, SEEK_HOLE);
        if (end < 0 || end > size)
            end = size;
        off_t inOffset = start;
        off_t outOffset = start;
        while (inOffset < end) {
            if (stopped(stop)) {
                copied.stopped = true;
                return copied;
            }
            const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset,
                                                size_t(std::min(end - inOffset, kKernelChunk)), 0);
            if (n > 0) {
                copied.bytes += n;
                continue;
            }
            if (n == 0) {
                copied.shorter = true;
                return copied;
            }
            // Some file systems and kernels cannot copy between these two files: do it by hand from the
            // start.
            if (copied.bytes == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                                      errno == EOPNOTSUPP || errno == EPERM || errno == EBADF))
                kernelCopy = false;
            else
                copied.error = errno;
            break;
        }
        if (copied.error)
            return copied;
        position = end;
    }
    if (kernelCopy) {
        if (!whole && ::ftruncate(out, size) != 0)
            copied.error = errno;
        copied.bytes = size;
        return copied;
    }
    copied.bytes = 0;
    ::lseek(in, 0, SEEK_SET);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        if (stopped(stop)) {
            copied.stopped = true;
            return copied;
        }
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            copied.error = errno;
            return copied;
        }
        if (n == 0)
            break;
        if (const int error = AtomicFile::writeAll(out, QByteArray::fromRawData(buffer.constData(), n))) {
            copied.error = error;
            return copied;
        }
        copied.bytes += n;
    }
    copied.shorter = copied.bytes < size;
    return copied;
}

}

std::optional<WallpaperLibrary::FileError> WallpaperLibrary::copyFile(const QString& from, const QString& to,
                                                                      const StopFlag& stop)
{
    const QString kind = QStringLiteral("fileNotCopied");
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return FileError{kind, systemError(errno)};
    struct stat st
    {
    };
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return FileError{kind, QStringLiteral("%1 is not a regular file").arg(from)};
    }
    // Never through a link, never over something already there.
    const QByteArray target = QFile::encodeName(to);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return FileError{kind, systemError(error)};
    }
    const Copied copied = copyOpenFile(in, qint64(st.st_size), out, stop);
    int error = copied.error;
    (void)::fchmod(out, 0644);
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    std::optional<FileError> failure;
    if (copied.stopped)
        failure = FileError{kind, kStopped};
    else if (error)
        failure = FileError{kind, systemError(error)};
    else if (copied.shorter)
        // Never padded out to the size it had: what would be stored is not the file.
        failure = FileError{kind, QStringLiteral("%1 became shorter while it was copied").arg(from)};
    if (failure)
        ::unlink(target.constData());
    return failure;
}

std::optional<WallpaperLibrary::FileError>
WallpaperLibrary::replaceWithCopy(const QString& from, const QString& to, const StopFlag& stop)
{
    const QString part = to + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    if (auto error = copyFile(from, part, stop))
        return error;
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(part).constData());
        return FileError{QStringLiteral("fileNotCopied"), systemError(error)};
    }
    return std::nullopt;
}

std::optional<WallpaperLibrary::FileError> WallpaperLibrary::copyTree(const QString& from, const QString& to,
                                                                      const StopFlag& stop)
{
    for (const RelativeFile& file : sortedByKey(relativeFiles(from))) {
        const QString source = from + u'/' + file.path;
        if (!LibraryRules::entersLibrary(file.key, isProgram(source)))
            continue;
        const QString target = to + u'/' + file.path;
        const QString parent = QFileInfo(target).absolutePath();
        // Checked before the folders are made too, or making them would already write through such a link.
        if (!Paths::staysInside(to, parent, true))
            return FileError{QStringLiteral("folderNotCreated"),
                             QStringLiteral("the folder %1 leads out of the item folder").arg(parent)};
        if (!QDir().mkpath(parent))
            return FileError{QStringLiteral("folderNotCreated"),
                             QStringLiteral("the folder %1 could not be created").arg(parent)};
        // A folder already there (when putting content back) may hold links; none may lead the copy out.
        const QString inside = QFileInfo(to).canonicalFilePath();
        const QString resolvedParent = QFileInfo(parent).canonicalFilePath();
        if (inside.isEmpty() || resolvedParent.isEmpty() || !Paths::isInside(inside, resolvedParent, true))
            return FileError{QStringLiteral("folderNotCreated"),
                             QStringLiteral("the folder %1 leads out of the item folder").arg(parent)};
        if (auto error = replaceWithCopy(source, target, stop))
            return error;
    }
    return std::nullopt;
}

bool WallpaperLibrary::isProgram(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    if (head.startsWith("#!"))
        return true;
    if (head.size() < 4)
        return false;
    const quint32 magic = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16) |
                          (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
    // Mach-O (both byte orders, 32 and 64 bits), universal binaries, and ELF, which is what runs here.
    static constexpr quint32 kMagic[] = {0xFEEDFACE, 0xFEEDFACF, 0xCEFAEDFE, 0xCFFAEDFE,
                                         0xCAFEBABE, 0xBEBAFECA, 0x7F454C46};
    return std::find(std::begin(kMagic), std::end(kMagic), magic) != std::end(kMagic);
}

qint64 WallpaperLibrary::fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

qint64 WallpaperLibrary::treeSize(const QString& folder)
{
    qint64 total = 0;
    for (const RelativeFile& file : relativeFiles(folder))
        total += QFileInfo(folder + u'/' + file.path).size();
    return total;
}

const QString& WallpaperLibrary::stagingName()
{
    static const QString name = QStringLiteral(".incoming");
    return name;
}

bool WallpaperLibrary::isStagingEntry(const QString& name)
{
    return name.size() == 16 &&
           std::all_of(name.cbegin(), name.cend(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

namespace {

const QString kStagingShownAs = QStringLiteral("the library's staging folder .incoming");

// The staging folder, opened without following a link in its place.
Result<OwnFolder> openStaging(const QString& root, bool create)
{
    Result<OwnFolder> top = OwnFolder::open(root);
    if (!top)
        return Result<OwnFolder>::failure(top.error());
    return OwnFolder::openInside(top.value(), WallpaperLibrary::stagingName(), create, kStagingShownAs, 0700);
}

}

Result<OwnFolder> WallpaperLibrary::openStagingFolder(const QString& root)
{
    return openStaging(root, true);
}

namespace {

// Files up to this size are read once: the hash and the copy come from the same bytes, with a few calls
// a file where a drop of thousands of small pictures spent most of its time.
constexpr qint64 kReadWhole = 8 * 1048576;

// Beside the folder that moves in, never inside it: a picture may have any name, the thumbnail's included.
const QString kStagedThumbnail = QStringLiteral("thumbnail.jpg");

// The whole content of the open regular file `fd`, `size` bytes long by its stat; none when a read fails
// (`error` says why). Empty, with `small` false, when it is too large to hold or grew while read.
std::optional<QByteArray> readSmallFile(int fd, qint64 size, bool& small, int& error)
{
    small = false;
    if (size > kReadWhole)
        return QByteArray();
    // One byte more than the size said: a file that grew meanwhile is hashed and copied as a large one.
    QByteArray bytes(qsizetype(size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size())
            return QByteArray();
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    small = true;
    bytes.truncate(got);
    return bytes;
}

// An open descriptor, closed with the object.
struct Descriptor
{
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

// Writes `bytes` as a new file `name` in `folder`, never through a link or over anything there.
std::optional<WallpaperLibrary::FileError> writeNewFile(const OwnFolder& folder, const QString& name,
                                                        const QByteArray& bytes)
{
    const QString kind = QStringLiteral("fileNotCopied");
    const QByteArray encoded = QFile::encodeName(name);
    const int out = ::openat(folder.fd(), encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0644);
    if (out < 0)
        return WallpaperLibrary::FileError{kind, systemError(errno)};
    int error = AtomicFile::writeAll(out, bytes);
    (void)::fchmod(out, 0644);
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error) {
        ::unlinkat(folder.fd(), encoded.constData(), 0);
        return WallpaperLibrary::FileError{kind, systemError(error)};
    }
    return std::nullopt;
}

}

WallpaperLibrary::PreparedImport
WallpaperLibrary::prepareImport(const QString& from, const QString& root, const QSet<QString>& heldHashes,
                                const std::optional<QSize>& size, const ThumbnailWriter& writeImageThumbnail,
                                const Result<OwnFolder>* stagingHeld, const std::optional<FileStamp>& seen,
                                const StopFlag& stop)
{
    PreparedImport prepared;
    prepared.from = from;
    prepared.size = size;
    const QFileInfo info(from);
    const bool isFolder = info.isDir();
    QString resolved;
    // A file is read through one descriptor, from its first byte to the end of its copy.
    Descriptor in;
    std::optional<FileStamp> before;
    std::optional<QByteArray> bytes;
    bool small = false;
    if (isFolder) {
        const QString canonical = info.canonicalFilePath();
        resolved = canonical.isEmpty() ? Paths::standardized(from) : canonical;
        // Anything else (missing, a pipe, a device) was refused by the first look; the import says so again.
        if (!QFileInfo::exists(resolved + QStringLiteral("/index.html")))
            return prepared;
        prepared.sizeBytes = treeSize(resolved);
        // Hashed from its copy, below: the files a copy leaves out (programs, links) are no part of what
        // the library keeps.
    } else {
        // Opening the path follows a link to the user's file, as a copy of it would; without blocking, so a
        // pipe put in its place since the first look is never read.
        resolved = from;
        in.fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st
        {
        };
        if (in.fd < 0) {
            prepared.refusal = couldNotOpen(from, errno);
            return prepared;
        }
        if (::fstat(in.fd, &st) != 0) {
            prepared.refusal = LibraryRules::couldNotRead(errno);
            return prepared;
        }
        if (!S_ISREG(st.st_mode)) {
            prepared.refusal = LibraryRules::couldNotRead(0, st.st_mode);
            return prepared;
        }
        before = stampOf(in.fd);
        if (!before || (seen && *before != *seen)) {
            prepared.refusal = LibraryRules::changedWhileImported();
            return prepared;
        }
        int error = 0;
        bytes = readSmallFile(in.fd, before->size, small, error);
        if (!bytes) {
            // A small file's bytes are read once, to hash and to copy them.
            prepared.refusal = LibraryRules::couldNotHash(LibraryRules::couldNotRead(error));
            return prepared;
        }
        if (small && stampOf(in.fd) != before) {
            prepared.refusal = LibraryRules::changedWhileImported();
            return prepared;
        }
        if (small) {
            Sha256 hash;
            hash.addData(*bytes);
            prepared.hash = hash.hex();
            prepared.sizeBytes = bytes->size();
        }
        // A large file is hashed from its copy, once it is made, below.
    }
    if ((!prepared.hash && small) || (prepared.hash && heldHashes.contains(prepared.hash->toLower())))
        return prepared;

    // On the library's own disk, so that moving the copy in is a rename; only ever a folder of the
    // library's own, never wherever a link in its place leads. A batch holds it open for all its files.
    Result<OwnFolder> opened = Result<OwnFolder>::failure(QString());
    if (!stagingHeld)
        opened = openStaging(root, true);
    const Result<OwnFolder>& staging = stagingHeld ? *stagingHeld : opened;
    // A full disk is said as the copy's own failure is, whichever folder on the way could not be made.
    const QString notCopied = FileError{QStringLiteral("fileNotCopied"), systemError(ENOSPC)}.sentence();
    if (!staging) {
        prepared.refusal = LibraryRules::saysDiskFull(staging.error()) ? notCopied : staging.error();
        return prepared;
    }
    // The staged folder becomes the item's folder as it is.
    QString name;
    int notMade = 0;
    for (int attempt = 0; attempt < 16 && name.isEmpty(); ++attempt) {
        const QString candidate = QUuid::createUuid().toString(QUuid::Id128).left(16);
        if (staging->makeFolder(candidate, 0755))
            name = candidate;
        else if ((notMade = errno) != EEXIST)
            break;
    }
    if (name.isEmpty() && LibraryRules::isDiskFull(notMade)) {
        prepared.refusal = notCopied;
        return prepared;
    }
    Result<OwnFolder> folder = name.isEmpty()
                                   ? Result<OwnFolder>::failure(kStagingShownAs + QStringLiteral(" takes no new folder"))
                                   : OwnFolder::openInside(staging.value(), name, false, kStagingShownAs);
    if (!folder) {
        if (!name.isEmpty())
            staging->remove(name);
        prepared.refusal = folder.error();
        return prepared;
    }
    prepared.stagingFolder = root + u'/' + stagingName() + u'/' + name;
    auto give = [&](const QString& reason) {
        staging->remove(name);
        prepared.stagingFolder.clear();
        prepared.refusal = reason;
        return prepared;
    };
    // Through the open folder itself, so a link put in place of a path's part meanwhile changes nothing.
    const QString here = folder->path();
    const QString fileName = LibraryRules::lastComponent(from).isEmpty() ? QStringLiteral("file")
                                                                          : LibraryRules::lastComponent(from);
    std::optional<FileError> failure;
    // What moves in is a folder of its own inside, item/, with the thumbnail beside it rather than in it.
    // A web folder's copy checks every path against the folder it fills, which must not be a link as
    // /proc/self/fd/N is.
    if (!folder->makeFolder(QStringLiteral("item")))
        return give(LibraryRules::isDiskFull(errno)
                        ? notCopied
                        : QStringLiteral("it could not be copied into ") + kStagingShownAs);
    Result<OwnFolder> item =
        OwnFolder::openInside(folder.value(), QStringLiteral("item"), false, kStagingShownAs);
    if (!item)
        return give(item.error());
    if (isFolder)
        failure = copyTree(resolved, here + QStringLiteral("/item"), stop);
    else if (small)
        failure = writeNewFile(item.value(), fileName, *bytes);
    if (isFolder && failure && stopped(stop))
        return give(kStopped);
    if (failure)
        return give(failure->sentence());
    if (isFolder) {
        QString unread;
        prepared.hash = hashFolder(here + QStringLiteral("/item"), stop, &unread);
        if (!prepared.hash)
            return give(stopped(stop) ? kStopped : LibraryRules::couldNotHash(unread));
        // A page stored before, when its hash covered the files the copy leaves out, is held by that one.
        std::optional<QString> whole;
        if (!heldHashes.contains(prepared.hash->toLower()) &&
            relativeFiles(resolved).size() != relativeFiles(here + QStringLiteral("/item")).size())
            whole = hashFolder(resolved, stop);
        if (whole && heldHashes.contains(whole->toLower()))
            prepared.hash = whole;
        if (heldHashes.contains(prepared.hash->toLower())) {
            staging->remove(name);
            prepared.stagingFolder.clear();
            return prepared;
        }
    }
    if (!isFolder && !small) {
        const QByteArray encoded = QFile::encodeName(fileName);
        Descriptor out;
        out.fd = ::openat(item->fd(), encoded.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out.fd < 0)
            return give(FileError{QStringLiteral("fileNotCopied"), systemError(errno)}.sentence());
        const Copied copied = copyOpenFile(in.fd, before->size, out.fd, stop);
        int error = copied.error;
        (void)::fchmod(out.fd, 0644);
        if (::close(std::exchange(out.fd, -1)) != 0 && error == 0)
            error = errno;
        if (copied.stopped)
            return give(kStopped);
        if (error)
            return give(FileError{QStringLiteral("fileNotCopied"), systemError(error)}.sentence());
        // Cut, rewritten or grown from the first look to the end of the copy: what was copied is no one
        // state of the file, and none of it stays.
        if (copied.shorter || stampOf(in.fd) != before)
            return give(LibraryRules::changedWhileImported());
        in = Descriptor();
        // The hash is of the copy itself: exactly the bytes the item holds.
        Descriptor copy;
        copy.fd = ::openat(item->fd(), encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (copy.fd < 0)
            return give(LibraryRules::couldNotHash(LibraryRules::couldNotRead(errno)));
        Sha256 hash;
        QByteArray buffer(kChunk, Qt::Uninitialized);
        error = feedOpenFile(hash, copy.fd, buffer, stop);
        if (error == ECANCELED)
            return give(kStopped);
        if (error)
            return give(LibraryRules::couldNotHash(LibraryRules::couldNotRead(error)));
        prepared.hash = hash.hex();
        prepared.sizeBytes = before->size;
        if (!prepared.hash)
            return give(QStringLiteral("could not be read to hash it"));
        if (heldHashes.contains(prepared.hash->toLower())) {
            // Held already: the item that holds it is the answer, and the copy goes.
            staging->remove(name);
            prepared.stagingFolder.clear();
            return prepared;
        }
    }
    prepared.staged =
        prepared.stagingFolder + QStringLiteral("/item") + (isFolder ? QString() : u'/' + fileName);
    if (!isFolder && LibraryRules::kindOf(from) == WallpaperKind::image && writeImageThumbnail) {
        // By its real path: the thumbnail writer refuses a folder that is a link, as /proc/self/fd/N is.
        writeImageThumbnail(here + QStringLiteral("/item/") + fileName,
                            prepared.stagingFolder + u'/' + kStagedThumbnail);
        struct stat st
        {
        };
        if (::fstatat(folder->fd(), QFile::encodeName(kStagedThumbnail).constData(), &st,
                      AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            prepared.thumbnail = prepared.stagingFolder + u'/' + kStagedThumbnail;
    }
    return prepared;
}

std::optional<QString> WallpaperLibrary::flushToDisk(const QString& root)
{
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return systemError(errno);
    // One flush of the library's whole file system costs what one file's flush costs, where a flush per
    // staged file made a large drop wait on the disk thousands of times.
    const int error = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0)
        return systemError(error);
    return std::nullopt;
}

namespace {

// Past this many files one flush of the file system costs less than a flush per file.
constexpr int kFlushFilesMost = 256;

int fsyncAt(int folder, const char* name, int flags)
{
    const int fd = ::openat(folder, name, flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // What was taken away meanwhile has nothing left to flush.
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Collects a folder's regular files and folders, depth first, folders after what they hold; false past
// `most` entries.
bool collectTree(const QString& folder, QList<QString>& files, QList<QString>& folders, int most)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (files.size() + folders.size() >= most)
            return false;
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            if (!collectTree(entry.filePath(), files, folders, most))
                return false;
        } else if (entry.isFile()) {
            files.append(entry.filePath());
        }
    }
    folders.append(folder);
    return true;
}

}

std::optional<QString> WallpaperLibrary::flushToDisk(const QString& root, const QList<QString>& itemFolders)
{
    QList<QString> files;
    QList<QString> folders;
    for (const QString& folder : itemFolders)
        if (!collectTree(folder, files, folders, kFlushFilesMost))
            return flushToDisk(root);
    folders.append(root + QStringLiteral("/items"));
    for (const QString& file : std::as_const(files))
        if (const int error = fsyncAt(AT_FDCWD, QFile::encodeName(file).constData(), 0))
            return systemError(error);
    for (const QString& folder : std::as_const(folders))
        if (const int error = fsyncAt(AT_FDCWD, QFile::encodeName(folder).constData(), O_DIRECTORY))
            return systemError(error);
    return std::nullopt;
}

void WallpaperLibrary::discardPrepared(const PreparedImport& prepared, const QString& root)
{
    if (prepared.stagingFolder.isEmpty())
        return;
    const QString name = QFileInfo(prepared.stagingFolder).fileName();
    if (!isStagingEntry(name))
        return;
    if (Result<OwnFolder> staging = openStaging(root, false))
        staging->remove(name);
}

QString WallpaperLibrary::sweepStaging()
{
    // Another process's imports may be staging there.
    if (inUseElsewhere())
        return {};
    Result<OwnFolder> staging = openStaging(m_root, false);
    if (!staging)
        return entryExists(m_root + u'/' + stagingName()) ? staging.error() + QStringLiteral("; nothing in it is swept")
                                                          : QString();
    // Only folders an hour old: another import of this run may be filling a younger one.
    const qint64 limit = QDateTime::currentSecsSinceEpoch() - 3600;
    const QStringList names =
        QDir(staging->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isStagingEntry(name))
            continue;
        struct stat st
        {
        };
        if (::fstatat(staging->fd(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_mtim.tv_sec >= limit)
            continue;
        staging->remove(name);
    }
    return {};
}

}
