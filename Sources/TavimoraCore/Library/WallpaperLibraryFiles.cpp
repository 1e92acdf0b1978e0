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
    return QString::fromLocal8Bit(std::strerror(error));
}

// Feeds a whole regular file to the hash. A read error is a failure, never a shorter identity.
bool feedFile(Sha256& hash, const QString& path, QByteArray& buffer)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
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

std::optional<QString> WallpaperLibrary::hashFile(const QString& path)
{
    Sha256 hash;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    if (!feedFile(hash, path, buffer))
        return std::nullopt;
    return hash.hex();
}

std::optional<QString> WallpaperLibrary::hashFolder(const QString& folder)
{
    Sha256 hash;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (const RelativeFile& file : sortedByKey(relativeFiles(folder))) {
        hash.addData(file.key.toUtf8());
        if (!feedFile(hash, folder + u'/' + file.path, buffer))
            return std::nullopt;
    }
    return hash.hex();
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

std::optional<WallpaperLibrary::FileError> WallpaperLibrary::copyFile(const QString& from, const QString& to)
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

    int error = 0;
    bool kernelCopy = true;
    off_t copied = 0;
    // A reflink shares the blocks where the file system can; otherwise only the data is copied, in the
    // kernel, and holes stay holes, so a sparse file costs what its bytes cost.
    bool whole = ::ioctl(out, FICLONE, in) == 0;
    for (off_t position = 0; !whole && kernelCopy && position < st.st_size;) {
        off_t start = ::lseek(in, position, SEEK_DATA);
        if (start < 0) {
            if (errno == ENXIO)
                break; // the rest is a hole
            start = position; // no hole support: all of it is data
        }
        off_t end = ::lseek(in, start, SEEK_HOLE);
        if (end < 0 || end > st.st_size)
            end = st.st_size;
        off_t inOffset = start;
        off_t outOffset = start;
        while (inOffset < end) {
            const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset,
                                                size_t(std::min<off_t>(end - inOffset, off_t(1) << 30)), 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n == 0) {
                end = inOffset; // the file ended early
                break;
            }
            // Some file systems and kernels cannot copy between these two files: do it by hand from the
            // start.
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                                errno == EPERM || errno == EBADF))
                kernelCopy = false;
            else
                error = errno;
            break;
        }
        if (error || inOffset < end)
            break;
        position = end;
    }
    if (kernelCopy && !whole && error == 0 && ::ftruncate(out, st.st_size) != 0)
        error = errno;
    if (!kernelCopy)
        ::lseek(in, 0, SEEK_SET);
    if (!kernelCopy && error == 0) {
        QByteArray buffer(kChunk, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0)
                break;
            ssize_t written = 0;
            while (written < n) {
                const ssize_t w = ::write(out, buffer.constData() + written, size_t(n - written));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0) {
                    error = errno;
                    break;
                }
                written += w;
            }
            if (error)
                break;
        }
    }
    (void)::fchmod(out, 0644);
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    if (error) {
        ::unlink(target.constData());
        return FileError{kind, systemError(error)};
    }
    return std::nullopt;
}

std::optional<WallpaperLibrary::FileError> WallpaperLibrary::replaceWithCopy(const QString& from,
                                                                             const QString& to)
{
    const QString part = to + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    if (auto error = copyFile(from, part))
        return error;
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(to).constData()) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(part).constData());
        return FileError{QStringLiteral("fileNotCopied"), systemError(error)};
    }
    return std::nullopt;
}

std::optional<WallpaperLibrary::FileError> WallpaperLibrary::copyTree(const QString& from, const QString& to)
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
        if (auto error = replaceWithCopy(source, target))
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

// The staged thumbnail's name in the staging folder, never the picture's own.
QString stagedThumbnailName(const QString& fileName)
{
    static const QString name = QStringLiteral(".thumbnail.jpg");
    static const QString other = QStringLiteral(".thumbnail-2.jpg");
    return fileName == name ? other : name;
}

// A regular file's whole content, read through one descriptor; none when it is not a regular file or a
// read fails. `small` is false (and nothing kept) when it is too large to hold or grew while read.
std::optional<QByteArray> readSmallFile(const QString& path, bool& small)
{
    small = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if (st.st_size > kReadWhole) {
        ::close(fd);
        return QByteArray();
    }
    // One byte more than the size said: a file that grew meanwhile is hashed and copied as a large one.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            ::close(fd);
            return QByteArray();
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    small = true;
    bytes.truncate(got);
    return bytes;
}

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

WallpaperLibrary::PreparedImport WallpaperLibrary::prepareImport(const QString& from, const QString& root,
                                                                 const QSet<QString>& heldHashes,
                                                                 const std::optional<QSize>& size,
                                                                 const ThumbnailWriter& writeImageThumbnail,
                                                                 const Result<OwnFolder>* stagingHeld)
{
    PreparedImport prepared;
    prepared.from = from;
    prepared.size = size;
    const QFileInfo info(from);
    const bool isFolder = info.isDir();
    QString resolved;
    std::optional<QByteArray> bytes;
    bool small = false;
    if (isFolder) {
        const QString canonical = info.canonicalFilePath();
        resolved = canonical.isEmpty() ? Paths::standardized(from) : canonical;
        // Anything else (missing, a pipe, a device) was refused by the first look; the import says so again.
        if (!QFileInfo::exists(resolved + QStringLiteral("/index.html")))
            return prepared;
        prepared.hash = hashFolder(resolved);
        prepared.sizeBytes = treeSize(resolved);
    } else {
        // Opening the path follows a link to the user's file, as a copy of it would.
        resolved = from;
        bytes = readSmallFile(from, small);
        if (!bytes)
            return prepared;
        if (small) {
            Sha256 hash;
            hash.addData(*bytes);
            prepared.hash = hash.hex();
            prepared.sizeBytes = bytes->size();
        } else {
            prepared.hash = hashFile(from);
            prepared.sizeBytes = fileSize(from);
        }
    }
    if (!prepared.hash || heldHashes.contains(prepared.hash->toLower()))
        return prepared;

    // On the library's own disk, so that moving the copy in is a rename; only ever a folder of the
    // library's own, never wherever a link in its place leads. A batch holds it open for all its files.
    Result<OwnFolder> opened = Result<OwnFolder>::failure(QString());
    if (!stagingHeld)
        opened = openStaging(root, true);
    const Result<OwnFolder>& staging = stagingHeld ? *stagingHeld : opened;
    if (!staging) {
        prepared.refusal = staging.error();
        return prepared;
    }
    // The staged folder becomes the item's folder as it is.
    QString name;
    for (int attempt = 0; attempt < 16 && name.isEmpty(); ++attempt) {
        const QString candidate = QUuid::createUuid().toString(QUuid::Id128).left(16);
        if (staging->makeFolder(candidate, 0755))
            name = candidate;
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
    // A web folder's tree is copied into a folder of its own inside: the copy checks every path against
    // the folder it fills, which must not be a link as /proc/self/fd/N is.
    if (isFolder && !folder->makeFolder(QStringLiteral("item")))
        return give(QStringLiteral("it could not be copied into ") + kStagingShownAs);
    if (isFolder)
        failure = copyTree(resolved, here + QStringLiteral("/item"));
    else if (small)
        failure = writeNewFile(folder.value(), fileName, *bytes);
    else
        failure = copyFile(resolved, here + u'/' + fileName);
    if (failure)
        return give(failure->sentence());
    prepared.staged = prepared.stagingFolder + u'/' + (isFolder ? QStringLiteral("item") : fileName);
    if (!isFolder && LibraryRules::kindOf(from) == WallpaperKind::image && writeImageThumbnail) {
        const QString thumbnail = stagedThumbnailName(fileName);
        // By its real path: the thumbnail writer refuses a folder that is a link, as /proc/self/fd/N is.
        writeImageThumbnail(here + u'/' + fileName, prepared.stagingFolder + u'/' + thumbnail);
        struct stat st
        {
        };
        if (::fstatat(folder->fd(), QFile::encodeName(thumbnail).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            prepared.thumbnail = prepared.stagingFolder + u'/' + thumbnail;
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
        QDir(staging->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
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
