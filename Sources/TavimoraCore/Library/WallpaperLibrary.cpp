#include "Library/WallpaperLibrary.h"

#include "Library/LibraryRules.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/OwnFolder.h"
#include "Support/Paths.h"
#include "Support/Rfc3339.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

const QString kIndexName = QStringLiteral("library.json");
const QString kBrokenName = QStringLiteral("library.json.broken");

QString systemError(int error)
{
    return LibraryRules::systemWords(error);
}

// The bytes of a regular file (links followed). A pipe or a device in the library folder would block the
// read or never end, so those count as unreadable without being opened.
AtomicFile::ReadResult readRegular(const QString& path)
{
    if (entryExists(path) && !QFileInfo(path).isFile())
        return {AtomicFile::ReadStatus::unreadable, {}, QStringLiteral("not a regular file")};
    return AtomicFile::read(path);
}

QString drawID()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower().left(12);
}

QString rowNote(qsizetype n)
{
    const bool one = n == 1;
    return QString::number(n) + QStringLiteral(" wallpaper") + (one ? QString() : QStringLiteral("s")) +
           QStringLiteral(" in library.json could not be read here, and ") +
           (one ? QStringLiteral("is") : QStringLiteral("are")) + QStringLiteral(" kept in it as ") +
           (one ? QStringLiteral("it was") : QStringLiteral("they were")) + QStringLiteral(".");
}

}

QString WallpaperLibrary::defaultRoot()
{
    return Paths::libraryRoot();
}

namespace {

const QString kItemsShownAs = QStringLiteral("the library's folder items");
const QString kThumbsShownAs = QStringLiteral("the library's folder thumbs");

// items/ or thumbs/ under the root, made when missing; a link or a file in its place is refused.
Result<OwnFolder> openOwn(const QString& root, const QString& name, const QString& shownAs)
{
    Result<OwnFolder> top = OwnFolder::open(root);
    if (!top)
        return Result<OwnFolder>::failure(top.error());
    return OwnFolder::openInside(top.value(), name, true, shownAs);
}

}

WallpaperLibrary::WallpaperLibrary(const QString& root, int waitForLockMs) : m_root(Paths::standardized(root))
{
    // The root may be a link (a library on another disk); the folders inside it are the library's own.
    QDir().mkpath(m_root);
    // One process writes a library: two writers would each write their own rows over the other's.
    QString whyNot;
    m_lock = LibraryLock::take(m_root, waitForLockMs, &whyNot);
    if (!m_lock && !whyNot.isEmpty())
        m_lockFailure = whyNot;
    if (m_lock) {
        (void)openOwn(m_root, QStringLiteral("items"), kItemsShownAs);
        (void)openOwn(m_root, QStringLiteral("thumbs"), kThumbsShownAs);
    }
    load();
}

std::optional<QString> WallpaperLibrary::whyReadOnly() const
{
    if (m_indexUnreadable || !m_lock)
        return m_loadProblem;
    return std::nullopt;
}

void WallpaperLibrary::reload()
{
    load();
}

QString WallpaperLibrary::indexPath() const
{
    return m_root + u'/' + kIndexName;
}

QString WallpaperLibrary::itemsFolder() const
{
    return m_root + QStringLiteral("/items");
}

QString WallpaperLibrary::thumbsFolder() const
{
    return m_root + QStringLiteral("/thumbs");
}

void WallpaperLibrary::load()
{
    m_byHashValid = false;
    m_items.clear();
    m_unreadRows.clear();
    m_heldRows.clear();
    m_lastError.reset();
    m_loadProblem.reset();
    m_indexUnreadable = false;

    loadIndex();
    if (!m_lock) {
        QString sentence = QStringLiteral("The library at ") + m_root;
        if (m_lockFailure)
            sentence += QStringLiteral(" cannot be locked (") + *m_lockFailure +
                        QStringLiteral("), so nothing will be added to it or changed from here.");
        else
            sentence += QStringLiteral(" is in use by another Tavimora, so nothing will be added to it or "
                                       "changed from here; quit the other one and start Tavimora again to "
                                       "change it.");
        if (m_loadProblem)
            sentence += u' ' + *m_loadProblem;
        m_loadProblem = sentence;
        m_lastError = sentence;
    }
}

void WallpaperLibrary::loadIndex()
{
    const AtomicFile::ReadResult file = readRegular(indexPath());
    if (file.status == AtomicFile::ReadStatus::missing)
        return;

    std::optional<QJsonArray> rows;
    if (file.status == AtomicFile::ReadStatus::ok) {
        const auto parsed = Json::parse(file.bytes);
        if (parsed && parsed->isArray())
            rows = parsed->toArray();
    }
    if (!rows) {
        // Never start afresh over an index we cannot read: the user's list would be gone at the next save.
        m_indexUnreadable = true;
        const auto copy = m_lock ? keepBrokenCopy() : std::nullopt;
        QString sentence =
            QStringLiteral("Your library list (library.json) could not be read, so nothing will be "
                           "added to it or changed until it is fixed or moved aside and Tavimora "
                           "is started again");
        if (copy)
            sentence += QStringLiteral(". A copy is at ") + QFileInfo(*copy).fileName();
        sentence += u'.';
        m_loadProblem = sentence;
        m_lastError = sentence;
        return;
    }

    for (const QJsonValue& row : *rows) {
        auto item = LibraryItem::fromJson(row);
        if (item)
            m_items.append(std::move(item).value());
        else
            m_unreadRows.append(row);
    }
    if (!m_unreadRows.isEmpty()) {
        m_loadProblem = rowNote(m_unreadRows.size());
        m_lastError = m_loadProblem;
    }
}

std::optional<QString> WallpaperLibrary::keepBrokenCopy()
{
    const AtomicFile::ReadResult current = readRegular(indexPath());
    const std::optional<QByteArray> currentBytes =
        current.status == AtomicFile::ReadStatus::ok ? std::optional(current.bytes) : std::nullopt;

    const QStringList names = QDir(m_root).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (!name.startsWith(kBrokenName))
            continue;
        const QString path = m_root + u'/' + name;
        const AtomicFile::ReadResult copy = readRegular(path);
        const std::optional<QByteArray> bytes =
            copy.status == AtomicFile::ReadStatus::ok ? std::optional(copy.bytes) : std::nullopt;
        if (bytes == currentBytes)
            return path;
    }

    QString target = m_root + u'/' + kBrokenName;
    if (entryExists(target)) {
        QString stamp = Rfc3339::format(QDateTime::currentDateTimeUtc());
        stamp.replace(u':', u'-');
        target = m_root + u'/' + kBrokenName + u'-' + stamp;
    }
    // The copy never replaces anything already there.
    if (copyFile(indexPath(), target))
        return std::nullopt;
    return target;
}

WallpaperLibrary::SaveHold WallpaperLibrary::holdSaves()
{
    const SaveHold hold = ++m_lastHold;
    m_holds.insert(hold, false);
    return hold;
}

void WallpaperLibrary::releaseSaves(SaveHold hold)
{
    if (std::optional<IndexWrite> write = releaseSavesLater(hold)) {
        if (const std::optional<QString> failure = write->run())
            m_lastError = failure;
    }
}

const Result<OwnFolder>& WallpaperLibrary::own(Own which)
{
    std::optional<Result<OwnFolder>>& slot = m_own[int(which)];
    if (!m_holds.isEmpty() && slot && slot->ok())
        return *slot;
    switch (which) {
    case Own::items:
        slot = openOwn(m_root, QStringLiteral("items"), kItemsShownAs);
        break;
    case Own::thumbs:
        slot = openOwn(m_root, QStringLiteral("thumbs"), kThumbsShownAs);
        break;
    case Own::staging:
        if (Result<OwnFolder> top = OwnFolder::open(m_root))
            slot = OwnFolder::openInside(top.value(), stagingName(), false, QStringLiteral(".incoming"));
        else
            slot = Result<OwnFolder>::failure(top.error());
        break;
    }
    return *slot;
}

void WallpaperLibrary::letGoOfOwnFolders()
{
    for (std::optional<Result<OwnFolder>>& slot : m_own)
        slot.reset();
}

// The index file, shared by every write of it: one at a time, a later one never overtaken by an earlier.
struct WallpaperLibrary::IndexFile
{
    std::mutex lock;
    quint64 landed = 0; // the place in order of the last write that landed
};

struct WallpaperLibrary::IndexWrite::Rows
{
    std::shared_ptr<IndexFile> file;
    quint64 order = 0;
    QString root;
    QString path;
    QList<LibraryItem> items;
    QList<QJsonValue> unread;
};

namespace {

// Serialises the rows and puts them in place of the index: written beside it, flushed, renamed over it,
// the folder flushed. None on success, else the system's description.
std::optional<QString> writeIndexFile(const QString& root, const QString& path, const QList<LibraryItem>& items,
                                      const QList<QJsonValue>& unread)
{
    QJsonArray rows;
    for (const LibraryItem& item : items)
        rows.append(item.toJson());
    for (const QJsonValue& row : unread)
        rows.append(row);
    const auto bytes = Json::writePretty(rows);
    if (!bytes)
        return bytes.error();

    const QString tmp = path + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmp);
    const QByteArray indexName = QFile::encodeName(path);
    ::unlink(tmpName.constData());
    const int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return systemError(errno);
    int error = AtomicFile::writeAll(fd, bytes.value());
    // The new index must be on disk before it replaces the old one.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(tmpName.constData(), indexName.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(tmpName.constData());
        return systemError(error);
    }
    const int dir = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

QString writeFailure(const QString& description)
{
    return QStringLiteral("library index could not be written (") + description + u')';
}

}

WallpaperLibrary::IndexWrite::IndexWrite(std::unique_ptr<Rows> rows) : m_rows(std::move(rows)) {}

WallpaperLibrary::IndexWrite::IndexWrite(IndexWrite&& other) noexcept = default;

WallpaperLibrary::IndexWrite::~IndexWrite()
{
    if (m_rows)
        (void)run();
}

std::optional<QString> WallpaperLibrary::IndexWrite::run()
{
    if (!m_rows)
        return std::nullopt;
    const std::unique_ptr<Rows> rows = std::move(m_rows);
    const std::lock_guard guard(rows->file->lock);
    if (rows->file->landed > rows->order)
        return std::nullopt;
    if (const std::optional<QString> error = writeIndexFile(rows->root, rows->path, rows->items, rows->unread))
        return writeFailure(*error);
    rows->file->landed = rows->order;
    return std::nullopt;
}

std::unique_ptr<WallpaperLibrary::IndexWrite::Rows> WallpaperLibrary::rowsToWrite()
{
    if (!m_indexFile)
        m_indexFile = std::make_shared<IndexFile>();
    auto rows = std::make_unique<IndexWrite::Rows>();
    rows->file = m_indexFile;
    rows->order = ++m_writesTaken;
    rows->root = m_root;
    rows->path = indexPath();
    // Shared copies: taking them costs nothing, and the rows go on changing here on their own. Rows a
    // hold keeps back are left out: their bytes may not be on the disk yet.
    if (m_heldRows.isEmpty())
        rows->items = m_items;
    else
        for (const LibraryItem& item : m_items)
            if (!m_heldRows.contains(item.id))
                rows->items.append(item);
    rows->unread = m_unreadRows;
    ++m_indexWrites;
    return rows;
}

std::optional<WallpaperLibrary::IndexWrite> WallpaperLibrary::releaseSavesLater(SaveHold hold)
{
    const auto found = m_holds.constFind(hold);
    if (found == m_holds.constEnd())
        return std::nullopt;
    const bool owed = *found;
    m_holds.erase(found);
    m_heldRows.removeIf(
        [hold](const QHash<QString, SaveHold>::iterator& row) { return row.value() == hold; });
    if (m_holds.isEmpty())
        letGoOfOwnFolders();
    if (!owed)
        return std::nullopt;
    if (const std::optional<QString> why = whyReadOnly()) {
        m_lastError = why;
        return std::nullopt;
    }
    return IndexWrite(rowsToWrite());
}

bool WallpaperLibrary::save()
{
    if (const std::optional<QString> why = whyReadOnly()) {
        m_lastError = why;
        return false;
    }
    // A batch's own rows wait for its release; everything else is written now.
    if (m_importingUnder != 0 && m_holds.contains(m_importingUnder)) {
        m_holds[m_importingUnder] = true;
        return true;
    }
    // Written here and now, after any write handed out earlier that is running elsewhere.
    IndexWrite write(rowsToWrite());
    if (const std::optional<QString> failure = write.run()) {
        m_lastError = failure;
        return false;
    }
    return true;
}

QString WallpaperLibrary::lexicalPath(const LibraryItem& item) const
{
    QString path = m_root;
    for (const QString& part :
         item.relativePath.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts))
        path += u'/' + part;
    return path;
}

QString WallpaperLibrary::path(const LibraryItem& item) const
{
    if (!LibraryRules::isItemPath(item.id, item.relativePath))
        return {};
    const QString path = lexicalPath(item);
    if (!Paths::staysInside(itemsFolder() + u'/' + item.id, path))
        return {};
    return path;
}

QString WallpaperLibrary::thumbnailPath(const LibraryItem& item) const
{
    if (!LibraryRules::isLibraryID(item.id))
        return {};
    return thumbsFolder() + u'/' + item.id + QStringLiteral(".jpg");
}

std::optional<qsizetype> WallpaperLibrary::firstWithHash(const QString& hash) const
{
    if (!m_byHashValid) {
        m_byHash.clear();
        // Later rows first, so the first row with a content wins.
        for (qsizetype i = m_items.size() - 1; i >= 0; --i)
            m_byHash.insert(m_items[i].sha256.toLower(), i);
        m_byHashValid = true;
    }
    const auto found = m_byHash.constFind(hash.toLower());
    if (found == m_byHash.constEnd())
        return std::nullopt;
    return *found;
}

WallpaperLibrary::Place WallpaperLibrary::placeOf(const LibraryItem& item) const
{
    if (!LibraryRules::isItemPath(item.id, item.relativePath))
        return Place::none;
    // Step by step without following links, which is all most rows need; only a row with a link on its way
    // has it resolved, as this runs over the whole library at the start of every import.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = item.relativePath.split(separators, Qt::SkipEmptyParts);
    QString at = itemsFolder();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        at += u'/' + parts[i];
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(at).constData(), &st) != 0)
            return Place::empty;
        if (S_ISLNK(st.st_mode)) {
            const QString file = path(item);
            if (file.isEmpty())
                return Place::none;
            return !item.missing && QFileInfo::exists(file) ? Place::holds : Place::empty;
        }
    }
    return item.missing ? Place::empty : Place::holds;
}

QSet<QString> WallpaperLibrary::heldHashes() const
{
    // As the import decides: the first row of a content with a place of its own holds it, or takes it back
    // when its file is gone, in which case it is copied again.
    QSet<QString> hashes;
    QSet<QString> decided;
    for (const LibraryItem& item : m_items) {
        const QString hash = item.sha256.toLower();
        if (decided.contains(hash))
            continue;
        const Place place = placeOf(item);
        if (place == Place::none)
            continue;
        decided.insert(hash);
        if (place == Place::holds)
            hashes.insert(hash);
    }
    return hashes;
}

std::optional<LibraryItem> WallpaperLibrary::find(const QString& id) const
{
    for (const LibraryItem& item : m_items)
        if (item.id == id)
            return item;
    return std::nullopt;
}

std::optional<QString> WallpaperLibrary::localFullPath(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    QString path = *text;
    const QUrl url(*text);
    if (url.isValid() && url.scheme() == u"file")
        path = url.toLocalFile();
    return Paths::standardized(path).toLower();
}

std::optional<LibraryItem> WallpaperLibrary::findByAbsolutePath(const std::optional<QString>& text) const
{
    const auto key = localFullPath(text);
    if (!key)
        return std::nullopt;
    // An item's file lies in items/<id>/: only rows with the id the path names are compared, by the
    // lexical path first (the containment check resolves links), so a look-up over a large library
    // builds no path for the others.
    const QString items = Paths::standardized(itemsFolder()).toLower() + u'/';
    if (!key->startsWith(items))
        return std::nullopt;
    const QStringView id = QStringView(*key).mid(items.size()).split(u'/').value(0);
    for (const LibraryItem& item : m_items)
        if (QStringView(item.id).compare(id, Qt::CaseInsensitive) == 0 &&
            Paths::standardized(lexicalPath(item)).toLower() == *key && !path(item).isEmpty())
            return item;
    return std::nullopt;
}

std::optional<LibraryItem>
WallpaperLibrary::importItem(const QString& from, const QString& source, const std::optional<QString>& title,
                             const std::optional<QString>& sourceURL, const std::optional<QString>& author,
                             const std::optional<QString>& authorURL, const std::optional<QString>& licence,
                             const QList<QString>& tags, bool aiGenerated)
{
    return importItem(from, nullptr, source, title, sourceURL, author, authorURL, licence, tags, aiGenerated);
}

std::optional<LibraryItem> WallpaperLibrary::importPrepared(const PreparedImport& prepared,
                                                            StagingAfter after, SaveHold hold)
{
    return importPrepared(prepared, Origin(), after, hold);
}

std::optional<LibraryItem> WallpaperLibrary::importPrepared(const PreparedImport& prepared,
                                                            const Origin& origin, StagingAfter after,
                                                            SaveHold hold)
{
    m_importingUnder = hold;
    const std::optional<LibraryItem> item =
        importItem(prepared.from, &prepared, origin.source, origin.title, origin.sourceURL, origin.author,
                   origin.authorURL, origin.licence, {}, false);
    m_importingUnder = 0;
    if (after == StagingAfter::removed)
        discardPrepared(prepared, m_root);
    return item;
}

std::optional<LibraryItem>
WallpaperLibrary::importItem(const QString& from, const PreparedImport* prepared, const QString& source,
                             const std::optional<QString>& title, const std::optional<QString>& sourceURL,
                             const std::optional<QString>& author, const std::optional<QString>& authorURL,
                             const std::optional<QString>& licence, const QList<QString>& tags, bool aiGenerated)
{
    m_lastError.reset();
    if (const std::optional<QString> why = whyReadOnly()) {
        m_lastError = why;
        return std::nullopt;
    }

    const QFileInfo info(from);
    // Prepared bytes are never read from the user's file again here.
    const QString canonical = prepared ? QString() : info.canonicalFilePath();
    const QString resolved = canonical.isEmpty() ? Paths::standardized(from) : canonical;
    const bool isFolder = info.isDir();
    const QString deciding = isFolder ? QString(from + QStringLiteral("/index.html")) : from;
    const bool exists = isFolder || info.exists();
    const bool hasIndex = isFolder && QFileInfo::exists(deciding);

    const auto outcome = LibraryRules::decideImport(exists, isFolder, hasIndex, deciding, std::nullopt, {});
    if (outcome.outcome == LibraryRules::ImportOutcome::Case::rejected) {
        m_lastError = outcome.detail;
        return std::nullopt;
    }

    // Prepared bytes were hashed and staged on the import's threads: nothing is read or copied here.
    if (prepared && !prepared->hash) {
        m_lastError = prepared->refusal.value_or(QStringLiteral("could not be read to hash it"));
        return std::nullopt;
    }
    QString unread;
    std::optional<QString> hash = prepared   ? prepared->hash
                                  : isFolder ? hashKeptFiles(resolved, {}, &unread)
                                             : hashFile(resolved, {}, &unread);
    if (!hash) {
        m_lastError = unread.isEmpty() ? LibraryRules::couldNotHash(QString()) : unread;
        return std::nullopt;
    }
    // A page stored before, when its hash covered the files the copy leaves out, is held by that one.
    if (isFolder && !prepared && !firstWithHash(*hash)) {
        if (const std::optional<QString> whole = hashFolder(resolved); whole && firstWithHash(*whole))
            hash = whole;
    }

    // The first item with the same content and a place of its own, found by position (a hand-edited index
    // may repeat an id): it holds the content, or takes it back when its file is gone. A row whose way to
    // its file leads out of its folder holds nothing here and takes nothing back; with no other row the
    // content comes in as new.
    if (const std::optional<qsizetype> first = firstWithHash(*hash)) {
        for (qsizetype held = *first; held < m_items.size(); ++held) {
            const LibraryItem existing = m_items[held];
            if (existing.sha256.compare(*hash, Qt::CaseInsensitive) != 0)
                continue;
            const Place place = placeOf(existing);
            if (place == Place::none)
                continue;
            if (place == Place::holds)
                return existing;
            if (prepared && prepared->staged.isEmpty()) {
                m_lastError = QStringLiteral("could not be put back: ") +
                              prepared->refusal.value_or(QStringLiteral("its bytes were not copied"));
                return std::nullopt;
            }
            return restore(held, prepared ? prepared->staged : resolved, isFolder, prepared != nullptr);
        }
    }
    if (prepared && prepared->staged.isEmpty()) {
        m_lastError = prepared->refusal.value_or(QStringLiteral("its bytes could not be copied"));
        return std::nullopt;
    }

    // A fresh folder that this import made, so a failure may remove it without touching anything else;
    // made only in an items folder of the library's own, never through a link in its place.
    const Result<OwnFolder>& items = own(Own::items);
    if (!items) {
        m_lastError = FileError{QStringLiteral("folderNotCreated"), items.error()}.sentence();
        return std::nullopt;
    }
    const Result<OwnFolder> none = Result<OwnFolder>::failure(QString());
    const Result<OwnFolder>& staging = prepared ? own(Own::staging) : none;
    Result<OwnFolder> stage = Result<OwnFolder>::failure(QString());
    if (prepared) {
        if (staging)
            stage = OwnFolder::openInside(staging.value(), QFileInfo(prepared->stagingFolder).fileName(), false,
                                          QStringLiteral("the import's staging folder"));
        if (!stage) {
            m_lastError = stage.error();
            return std::nullopt;
        }
    }
    const QString fileName = LibraryRules::lastComponent(from);
    QString id;
    std::optional<FileError> failure;
    for (int attempt = 0; attempt < 16 && id.isEmpty(); ++attempt) {
        // Made from the content's hash first, so that a folder moved in but never listed (a run ended
        // between the two) can be told whole at the next launch; drawn at random when that one is taken.
        const QString fromHash = hash->left(12).toLower();
        const QString candidate = attempt == 0 && LibraryRules::isLibraryID(fromHash) ? fromHash : drawID();
        if (!prepared) {
            if (items->makeFolder(candidate))
                id = candidate;
            continue;
        }
        // The staged folder becomes the item's folder in one rename on the same disk.
        const int moved = stage->moveTo(QStringLiteral("item"), items.value(), candidate);
        if (moved == 0)
            id = candidate;
        else if (moved != EEXIST && moved != ENOTEMPTY)
            failure = FileError{QStringLiteral("fileNotCopied"), systemError(moved)};
        if (failure)
            break;
    }
    if (id.isEmpty()) {
        m_lastError = failure ? failure->sentence()
                              : FileError{QStringLiteral("folderNotCreated"),
                                          QStringLiteral("no item folder could be created in %1").arg(itemsFolder())}
                                    .sentence();
        return std::nullopt;
    }
    const QString folder = itemsFolder() + u'/' + id;
    const QString inside = items->path() + u'/' + id;

    const QStringList parts = LibraryRules::relativePathFor(id, from, isFolder);
    if (!LibraryRules::isItemPath(id, parts.join(u'/')))
        failure = FileError{QStringLiteral("fileNotCopied"), QStringLiteral("the file name cannot be used")};
    else if (prepared && !isFolder && QFileInfo(prepared->staged).fileName() != fileName)
        failure = FileError{QStringLiteral("fileNotCopied"), QStringLiteral("the staged copy has another name")};
    else if (!prepared && isFolder)
        failure = copyTree(resolved, inside);
    else if (!prepared)
        failure = copyFile(resolved, inside + u'/' + parts.last());
    if (!failure && isFolder && !QFileInfo::exists(inside + QStringLiteral("/index.html")))
        failure = FileError{QStringLiteral("fileReadNoPermission"), QStringLiteral("its index.html could not be copied in")};
    if (failure) {
        m_lastError = failure->sentence();
        items->remove(id);
        return std::nullopt;
    }

    LibraryItem item(id, isFolder ? WallpaperKind::web : LibraryRules::kindOf(deciding), parts.join(u'/'),
                     LibraryRules::titleFor(from, isFolder, title), *hash);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Whole seconds, as the index keeps it, so the item in memory equals the one read back.
    item.addedUTC = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
    item.source = source;
    item.sourceURL = sourceURL;
    item.author = author;
    item.authorURL = authorURL;
    item.licence = licence;
    item.tags = tags;
    item.aiGenerated = aiGenerated;
    item.sizeBytes = prepared ? prepared->sizeBytes : isFolder ? treeSize(resolved) : fileSize(resolved);

    const SizeReader& reader = item.kind == WallpaperKind::video   ? readVideoSize
                               : item.kind == WallpaperKind::image ? readImageSize
                                                                   : SizeReader();
    if (prepared && prepared->size) {
        item.width = prepared->size->width();
        item.height = prepared->size->height();
        item.fit = LibraryRules::defaultFit(item.width, item.height);
    } else if (reader && !prepared) {
        // A prepared import was measured by its first look, off the main thread; it is not asked again here.
        const SizeAnswer answer = reader(path(item));
        const std::optional<QSize>& size = answer.size;
        if (size) {
            item.width = size->width();
            item.height = size->height();
            item.fit = LibraryRules::defaultFit(item.width, item.height);
        }
        // Only what plays becomes an item: a video without a track to measure, or a picture without a
        // readable size or past the picture ceilings, is refused here as on the import road, and its
        // folder goes.
        const bool measured = size && size->width() > 0 && size->height() > 0;
        if (answer.answered && (!measured || answer.picture || answer.cutShort)) {
            LibraryRules::FirstLook look;
            look.entry = LibraryRules::FirstLook::Entry::file;
            look.bytes = item.sizeBytes;
            look.measured = size;
            look.picture = answer.picture;
            look.cutShort = answer.cutShort;
            const std::optional<QString> refusal = LibraryRules::whatItIs(from, look).refusal;
            if (refusal || !measured) {
                m_lastError = refusal.value_or(QStringLiteral("it cannot be measured"));
                items->remove(id);
                return std::nullopt;
            }
        }
    }
    // A thumbnail made with the prepared bytes is moved in; anything else is made now.
    const QString thumbnail = thumbnailPath(item);
    bool thumbnailMovedIn = false;
    if (prepared && !prepared->thumbnail.isEmpty() && !thumbnail.isEmpty()) {
        if (const Result<OwnFolder>& thumbs = own(Own::thumbs)) {
            const QString name = id + QStringLiteral(".jpg");
            thumbs->remove(name); // a thumbnail left by an earlier item of that id
            thumbnailMovedIn =
                stage->moveTo(QFileInfo(prepared->thumbnail).fileName(), thumbs.value(), name) == 0;
        }
    }
    if (!thumbnailMovedIn && makeThumbnail)
        makeThumbnail(item, thumbnail);

    if (m_byHashValid && !m_byHash.contains(item.sha256.toLower()))
        m_byHash.insert(item.sha256.toLower(), m_items.size());
    m_items.append(item);
    if (m_importingUnder != 0 && m_holds.contains(m_importingUnder))
        m_heldRows.insert(item.id, m_importingUnder);
    save();
    return item;
}

std::optional<LibraryItem> WallpaperLibrary::restore(qsizetype index, const QString& from, bool isFolder,
                                                     bool staged)
{
    const LibraryItem item = m_items.at(index);
    const QString destination = path(item);
    if (destination.isEmpty()) {
        m_lastError =
            QStringLiteral("could not be put back: the library's record of it names a place outside its "
                           "item folder");
        return std::nullopt;
    }
    auto fail = [this](const QString& description) {
        m_lastError = QStringLiteral("could not be put back: ") + description;
        return std::nullopt;
    };
    if (Result<OwnFolder> items = openOwn(m_root, QStringLiteral("items"), kItemsShownAs); !items)
        return fail(items.error());

    if (!isFolder && staged) {
        // A copy staged on the import's threads is moved into place, never copied again here.
        const QString parent = QFileInfo(destination).absolutePath();
        if (!QDir().mkpath(parent))
            return fail(QStringLiteral("the folder %1 could not be created").arg(parent));
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(destination).constData()) != 0)
            return fail(systemError(errno));
    } else if (!isFolder) {
        const QString parent = QFileInfo(destination).absolutePath();
        if (!QDir().mkpath(parent))
            return fail(QStringLiteral("the folder %1 could not be created").arg(parent));
        // Importing the library's own copy again must not delete it before copying it onto itself.
        const QString current = QFileInfo(destination).canonicalFilePath();
        if (current.isEmpty() || current != QFileInfo(from).canonicalFilePath()) {
            if (auto error = replaceWithCopy(from, destination))
                return fail(error->description);
        }
    } else {
        const QString folder = itemsFolder() + u'/' + item.id;
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("the folder %1 could not be created").arg(folder));
        const QString current = QFileInfo(folder).canonicalFilePath();
        if (current.isEmpty() || current != QFileInfo(from).canonicalFilePath()) {
            if (auto error = copyTree(from, folder))
                return fail(error->description);
        }
    }
    if (!QFileInfo::exists(destination)) {
        m_lastError = QStringLiteral("could not be put back");
        return std::nullopt;
    }

    LibraryItem back = item;
    back.missing = false;
    m_items[index] = back;
    const QString thumbnail = thumbnailPath(back);
    if (!thumbnail.isEmpty() && !entryExists(thumbnail) && makeThumbnail)
        makeThumbnail(back, thumbnail);
    save();
    return back;
}

bool WallpaperLibrary::update(const LibraryItem& item)
{
    if (const std::optional<QString> why = whyReadOnly()) {
        m_lastError = why;
        return false;
    }
    for (LibraryItem& entry : m_items) {
        if (entry.id == item.id) {
            entry = item;
            m_byHashValid = false;
            return save();
        }
    }
    return false;
}

bool WallpaperLibrary::remove(const QString& id)
{
    if (const std::optional<QString> why = whyReadOnly()) {
        m_lastError = why;
        return false;
    }
    const auto removed = find(id);
    if (!removed)
        return false;

    // The index goes first: while it cannot be written the item stays listed, so nothing is deleted.
    const QList<LibraryItem> before = m_items;
    m_items.removeIf([&](const LibraryItem& item) { return item.id == id; });
    m_byHashValid = false;
    const QHash<QString, SaveHold> heldBefore = m_heldRows;
    m_heldRows.remove(id);
    if (!save()) {
        m_items = before;
        m_heldRows = heldBefore;
        return false;
    }

    if (LibraryRules::isLibraryID(id)) {
        // Through the library's own folders only: a link in place of items/ or thumbs/ is never followed,
        // and a link in place of the item's folder is removed itself, never what it points to.
        Result<OwnFolder> items = openOwn(m_root, QStringLiteral("items"), kItemsShownAs);
        if (!items) {
            m_lastError = items.error() + QStringLiteral("; nothing was deleted");
        } else if (!items->remove(id)) {
            m_lastError = QStringLiteral("the folder items/%1 could not be deleted").arg(id);
        } else {
            Result<OwnFolder> thumbs = openOwn(m_root, QStringLiteral("thumbs"), kThumbsShownAs);
            if (!thumbs || !thumbs->remove(id + QStringLiteral(".jpg")))
                m_lastError = QStringLiteral("the thumbnail thumbs/%1.jpg could not be deleted").arg(id);
        }
    } else {
        m_lastError = id + QStringLiteral(" is not a library id; its row is removed and nothing is deleted");
    }

    QList<QString> remaining;
    for (const LibraryItem& item : m_items)
        remaining.append(item.sha256);
    if (LibraryRules::forgetDerivedCache(removed->sha256, remaining) && forgetDerivedCache)
        forgetDerivedCache(removed->sha256);
    return true;
}

WallpaperLibrary::VerifyResult WallpaperLibrary::verify()
{
    VerifyResult result;
    bool changed = false;
    for (LibraryItem& item : m_items) {
        const QString file = path(item);
        const bool present = !file.isEmpty() && QFileInfo::exists(file);
        if (item.missing == present) {
            item.missing = !present;
            changed = true;
        }
        if (!present)
            result.missing.append(item);
    }
    // Every changed flag counts, so the window shows it whatever the save did: a save that failed, or was
    // refused as another process holds the library, leaves its sentence in lastError.
    if (changed && !m_indexUnreadable) {
        (void)save();
        result.indexWritten = true;
    }
    return result;
}

void WallpaperLibrary::forgetOrphanThumbnails()
{
    if (!writable() || !m_unreadRows.isEmpty())
        return;
    // Everything in the folder that is not a thumbnail goes, so only a thumbs folder of the library's own
    // is swept: a link in its place (to the user's pictures, say) is never followed.
    Result<OwnFolder> thumbs = openOwn(m_root, QStringLiteral("thumbs"), kThumbsShownAs);
    if (!thumbs)
        return;
    QSet<QString> keep;
    for (const LibraryItem& item : m_items)
        keep.insert(item.id + QStringLiteral(".jpg"));
    // A folder no row names yet may be taken back with its thumbnail: while it is there, so is that.
    const Result<OwnFolder> items = openOwn(m_root, QStringLiteral("items"), kItemsShownAs);
    if (!items)
        return;
    const QStringList folders =
        QDir(items->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : folders)
        if (LibraryRules::isLibraryID(name))
            keep.insert(name + QStringLiteral(".jpg"));
    // A thumbnail is written under its name and six more letters, then renamed: such a file of an item's
    // thumbnail, made in the last minutes, is a write in progress on another thread, whose rename would
    // otherwise find it gone. Older, it was left by a run that ended mid-write.
    const auto beingWritten = [&](const QString& name) {
        const qsizetype dot = name.size() - 7;
        if (dot < 0 || name.at(dot) != u'.' || !keep.contains(name.left(dot)))
            return false;
        struct stat entry
        {
        };
        if (::fstatat(thumbs->fd(), QFile::encodeName(name).constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(entry.st_mode))
            return false;
        return std::abs(double(::time(nullptr) - entry.st_mtime)) < 10 * 60;
    };
    const QStringList names = QDir(thumbs->path())
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Unsorted);
    for (const QString& name : names)
        if (!keep.contains(name) && !beingWritten(name))
            thumbs->remove(name);
}

namespace {

// Enough of a page to find its title in; a page is outside text of any size.
constexpr qint64 kTitleLookBytes = 64 * 1024;
constexpr qsizetype kLongestTitle = 200;

QString decodeEntities(const QString& text)
{
    static const QRegularExpression entity(
        QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,6});"));
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("nbsp"), QStringLiteral(" ")}};
    QString out;
    qsizetype last = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        const QString body = match.captured(1);
        QString replaced = match.captured(0);
        if (body.startsWith(u'#')) {
            bool ok = false;
            const bool hex = body.size() > 1 && (body.at(1) == u'x' || body.at(1) == u'X');
            const uint code = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
            // No control characters and no surrogates: the title is shown as plain text.
            if (ok && code >= 0x20 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                code != 0x7F) {
                const char32_t one = char32_t(code);
                replaced = QString::fromUcs4(&one, 1);
            }
        } else if (const auto found = named.constFind(body.toLower()); found != named.constEnd()) {
            replaced = *found;
        }
        out += replaced;
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// The text of a page's <title>, its white space folded and its entities decoded; empty when it has none.
QString pageTitle(const QString& page)
{
    QFile file(page);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString head = QString::fromUtf8(file.read(kTitleLookBytes));
    static const QRegularExpression title(QStringLiteral("<title(?:\\s[^>]*)?>(.*?)</title\\s*>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = title.match(head);
    if (!match.hasMatch())
        return {};
    QString text = decodeEntities(match.captured(1)).simplified();
    text.removeIf(
        [](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    return text.left(kLongestTitle).trimmed();
}

}

namespace {

// Deeper than any page the library keeps; a deeper tree is stamped as far as this.
constexpr int kDeepestStamp = 64;

// Calls `visit` with each entry of the open folder `at` (closed here) but "." and "..", until it answers
// false.
void eachEntry(int at, const std::function<bool(int dir, const char* name)>& visit)
{
    DIR* dir = ::fdopendir(at);
    if (!dir) {
        ::close(at);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (!visit(::dirfd(dir), entry->d_name))
            break;
    }
    ::closedir(dir);
}

void stampEntry(int at, const QByteArray& name, WallpaperLibrary::TreeStamp& stamp, int depth, bool& found)
{
    struct stat st
    {
    };
    if (::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    found = true;
    ++stamp.entries;
    stamp.bytes += qint64(st.st_size);
    const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const qint64 changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.newestNs = std::max({stamp.newestNs, modified, changed});
    if (!S_ISDIR(st.st_mode) || depth >= kDeepestStamp)
        return;
    const int fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return; // a folder that cannot be listed is told by its own stamp
    eachEntry(fd, [&](int dir, const char* entry) {
        bool inner = false;
        stampEntry(dir, QByteArray(entry), stamp, depth + 1, inner);
        return true;
    });
}

// The name an earlier import gave a picture's staged thumbnail beside it in the folder that moved in.
QString oldStagedThumbnail(const QString& fileName)
{
    static const QString name = QStringLiteral(".thumbnail.jpg");
    return fileName == name ? QStringLiteral(".thumbnail-2.jpg") : name;
}

// The names an earlier import staged a picture's thumbnail under: never a wallpaper of its own.
bool isStagedThumbnailName(const QString& fileName)
{
    return fileName == QStringLiteral(".thumbnail.jpg") || fileName == QStringLiteral(".thumbnail-2.jpg");
}

QString fileIdentity(const struct stat& st)
{
    return QString::number(quint64(st.st_dev)) + u':' + QString::number(quint64(st.st_ino));
}

void noteReached(QHash<QString, QString>& reached, const struct stat& st, const QString& id)
{
    const QString key = fileIdentity(st);
    if (!reached.contains(key))
        reached.insert(key, id);
}

// Every folder and file below the open folder `at` (closed here), and what each link in it leads to: a page
// shows what its links lead to, wherever that lies. A link is not walked into, so a link to a folder notes
// that folder (and with it all it holds) without reading it.
void noteTree(int at, WallpaperLibrary::OrphanSurvey& survey, const QString& id, int depth)
{
    eachEntry(at, [&](int dir, const char* name) {
        struct stat st
        {
        };
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        if (S_ISLNK(st.st_mode)) {
            if (::fstatat(dir, name, &st, 0) == 0) {
                noteReached(survey.reached, st, id);
                survey.throughLink.insert(id);
            }
            return true;
        }
        noteReached(survey.reached, st, id);
        if (S_ISDIR(st.st_mode) && depth < kDeepestStamp) {
            const int inner = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0)
                noteTree(inner, survey, id, depth + 1);
        }
        return true;
    });
}

// What a row reaches on its way from items/ to its file, each step as its path leads there (links
// followed, mounts crossed): the row's folder, the folders on the way, its file and, for a page, the
// page's tree with what its links lead to. A path's written form says nothing of where it leads, so a folder
// is known for a row's by what it is (device and inode), never by its name.
void noteRow(WallpaperLibrary::OrphanSurvey& survey, const QString& itemsFolder, const LibraryItem& item)
{
    const QStringList parts =
        item.relativePath.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    QString at = itemsFolder;
    bool viaLink = false;
    bool whole = true;
    for (qsizetype i = 1; i < parts.size() && whole; ++i) {
        at += u'/' + parts[i];
        const QByteArray encoded = QFile::encodeName(at);
        struct stat st
        {
        };
        whole = ::lstat(encoded.constData(), &st) == 0;
        if (whole && S_ISLNK(st.st_mode)) {
            viaLink = true;
            whole = ::stat(encoded.constData(), &st) == 0;
        }
        if (whole)
            noteReached(survey.reached, st, item.id);
    }
    if (viaLink)
        survey.throughLink.insert(item.id);
    if (whole && item.kind == WallpaperKind::web) {
        const int page =
            ::open(QFile::encodeName(QFileInfo(at).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (page >= 0)
            noteTree(page, survey, item.id, 0);
    }
}

// The first entry below the open folder `at` (closed here) that a row reaches, links not followed: its path
// below `at` and the row's id.
std::optional<std::pair<QString, QString>> firstReached(int at, const QString& prefix,
                                                        const QHash<QString, QString>& reached, int depth)
{
    std::optional<std::pair<QString, QString>> found;
    eachEntry(at, [&](int dir, const char* name) {
        struct stat st
        {
        };
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
            return true;
        const QString path = prefix + QFile::decodeName(name);
        if (const auto row = reached.constFind(fileIdentity(st)); row != reached.constEnd()) {
            found = std::make_pair(path, *row);
            return false;
        }
        if (S_ISDIR(st.st_mode) && depth < kDeepestStamp) {
            const int inner = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0)
                found = firstReached(inner, path + u'/', reached, depth + 1);
        }
        return !found;
    });
    return found;
}

// Why a folder no row names is a row's all the same: the row reaches it, or something in it, on the way to
// its file. Empty when no row does.
QString reachedBy(const WallpaperLibrary::OrphanSurvey& survey, const QString& folder)
{
    const auto how = [&](const QString& id) {
        return survey.throughLink.contains(id)
                   ? QStringLiteral(" through a link")
                   : QStringLiteral(" under another name (a mount or a hard link)");
    };
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat st
    {
    };
    if (::lstat(encoded.constData(), &st) != 0)
        return {};
    if (const auto row = survey.reached.constFind(fileIdentity(st)); row != survey.reached.constEnd())
        return *row + QStringLiteral(" reaches it") + how(*row);
    if (!S_ISDIR(st.st_mode))
        return {};
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    if (const auto found = firstReached(fd, QString(), survey.reached, 0))
        return found->second + QStringLiteral(" reaches its ") + found->first + how(found->second);
    return {};
}

// What a folder's look says of the row whose content it holds, when that row's place does not hold it:
// the place holds a link (leading nowhere or elsewhere), or its file or folder holds other content (a
// hard link to another row's file, say). Read only when a folder's content matches that row.
struct HeldLook
{
    bool holds = false;
    bool stopped = false;
    bool lasting = true; // false: what was found may change by itself (a file being written)
    QString why;
    std::optional<WallpaperLibrary::TreeStamp> stamp; // holds: the place as it was read
};

HeldLook lookAtHolder(const WallpaperLibrary::OrphanSurvey& survey, const QString& id, const QString& hash,
                      const WallpaperLibrary::StopFlag& stop)
{
    HeldLook look;
    const QString place = survey.places.value(id);
    const QString of = QStringLiteral("its content is that of ") + id + QStringLiteral(", whose ");
    struct stat st
    {
    };
    if (place.isEmpty() || ::lstat(QFile::encodeName(place).constData(), &st) != 0) {
        look.lasting = false;
        look.why = of + QStringLiteral("file is gone");
        return look;
    }
    if (S_ISLNK(st.st_mode)) {
        look.why = of + (QFileInfo::exists(place) ? QStringLiteral("place holds a link to another place")
                                                  : QStringLiteral("place holds a link that leads nowhere"));
        return look;
    }
    if (survey.outside.contains(id)) {
        look.why = of + QStringLiteral("path runs through a link out of its folder");
        return look;
    }
    const bool folder = S_ISDIR(st.st_mode);
    const QString noun = folder ? QStringLiteral("folder") : QStringLiteral("file");
    if (!folder && !S_ISREG(st.st_mode)) {
        look.why = of + QStringLiteral("place holds something other than a file");
        return look;
    }
    const std::optional<WallpaperLibrary::TreeStamp> before = WallpaperLibrary::stampTree(place);
    const std::optional<QString> read =
        folder ? WallpaperLibrary::hashFolder(place, stop) : WallpaperLibrary::hashFile(place, stop);
    if (!read && stop && stop()) {
        look.stopped = true;
        return look;
    }
    if (!read || !before || WallpaperLibrary::stampTree(place) != before) {
        look.lasting = false;
        look.why = of + noun +
                   (read ? QStringLiteral(" changed while it was read") : QStringLiteral(" cannot be read"));
        return look;
    }
    if (read->toLower() != hash) {
        look.why = of + noun + QStringLiteral(" holds other content");
        QStringList sharing = folder ? QStringList() : survey.sameFile.value(fileIdentity(st));
        sharing.removeAll(id);
        if (!sharing.isEmpty())
            look.why += QStringLiteral(" (the same file as ") + sharing.first() + QStringLiteral("'s)");
        return look;
    }
    look.holds = true;
    look.stamp = before;
    return look;
}

// What a web folder holds that the library's copy leaves out (links, programs, blocked types, anything
// not a regular file), by relative path.
void leftOut(const QString& base, const QString& prefix, QStringList& out, int depth)
{
    const QFileInfoList entries =
        QDir(prefix.isEmpty() ? base : base + u'/' + prefix)
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = prefix.isEmpty() ? entry.fileName() : prefix + u'/' + entry.fileName();
        if (entry.isSymLink())
            out.append(path);
        else if (entry.isDir() && depth < kDeepestStamp)
            leftOut(base, path, out, depth + 1);
        else if (!entry.isFile() || !LibraryRules::entersLibrary(
                                        path.toLower(), WallpaperLibrary::isProgram(base + u'/' + path)))
            out.append(path);
    }
}

QJsonObject rememberedEntry(const WallpaperLibrary::Orphan& orphan)
{
    QJsonObject entry{{QStringLiteral("entries"), orphan.stamp->entries},
                      {QStringLiteral("bytes"), orphan.stamp->bytes},
                      {QStringLiteral("newestNs"), QString::number(orphan.stamp->newestNs)},
                      {QStringLiteral("why"), orphan.why}};
    if (!orphan.heldBy.isEmpty())
        entry.insert(QStringLiteral("heldBy"), orphan.heldBy);
    return entry;
}

// A note of the library's own that cannot be read is moved aside, never over anything, as the index's
// damaged copy is named; the folders it named are looked at again. The line for the log.
QString setAsideNote(const QString& root, const QString& damage, bool& setAside)
{
    setAside = false;
    const QString& name = WallpaperLibrary::leftFoldersName();
    QString line = QStringLiteral("library: ") + name + QStringLiteral(" could not be read (") + damage +
                   QStringLiteral("), so the folders in items/ that no row names are looked at again");
    const Result<OwnFolder> top = OwnFolder::open(root);
    if (!top)
        return line + QStringLiteral("; it stays as it is: ") + top.error();
    QString aside = name + QStringLiteral(".broken");
    int error = top->moveTo(name, top.value(), aside);
    if (error == EEXIST) {
        QString stamp = Rfc3339::format(QDateTime::currentDateTimeUtc());
        stamp.replace(u':', u'-');
        aside += u'-' + stamp;
        error = top->moveTo(name, top.value(), aside);
    }
    if (error != 0)
        return line + QStringLiteral("; it stays as it is: ") + systemError(error);
    setAside = true;
    return line + QStringLiteral("; it is set aside as ") + aside;
}
}

QString WallpaperLibrary::contentPlace(const LibraryItem& item) const
{
    const QString file = lexicalPath(item);
    return item.kind == WallpaperKind::web ? QFileInfo(file).path() : file;
}

std::optional<WallpaperLibrary::TreeStamp> WallpaperLibrary::stampTree(const QString& path)
{
    TreeStamp stamp;
    bool found = false;
    stampEntry(AT_FDCWD, QFile::encodeName(path), stamp, 0, found);
    if (!found)
        return std::nullopt;
    return stamp;
}

const QString& WallpaperLibrary::leftFoldersName()
{
    static const QString name = QStringLiteral("left-folders.json");
    return name;
}

std::optional<WallpaperLibrary::OrphanSurvey> WallpaperLibrary::surveyOrphans() const
{
    // Rows that cannot be read may name any folder.
    if (!writable() || !m_unreadRows.isEmpty())
        return std::nullopt;
    Result<OwnFolder> items = openOwn(m_root, QStringLiteral("items"), kItemsShownAs);
    if (!items)
        return std::nullopt;
    OrphanSurvey survey;
    survey.root = m_root;
    QSet<QString> named;
    for (const LibraryItem& item : m_items)
        named.insert(item.id);
    // Every folder moved in by this run has its row already: a row is added in the same turn as its move.
    const QStringList names =
        QDir(items->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        if (!named.contains(name))
            survey.names.append(name);
    if (survey.names.isEmpty() && !entryExists(m_root + u'/' + leftFoldersName()))
        return survey;
    QList<const LibraryItem*> gone;
    for (const LibraryItem& item : m_items) {
        if (!LibraryRules::isItemPath(item.id, item.relativePath))
            continue;
        // Only a folder to look at needs to know what the rows reach.
        if (!survey.names.isEmpty())
            noteRow(survey, itemsFolder(), item);
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(lexicalPath(item)).constData(), &st) != 0) {
            gone.append(&item);
            continue;
        }
        const QString hash = item.sha256.toLower();
        // A link in its place, or on its way there leading out of its folder, is neither the row's file nor
        // a free place to put it back into: its content is held only through the row's resolved place.
        const bool outside = !S_ISLNK(st.st_mode) && path(item).isEmpty();
        if (S_ISLNK(st.st_mode) || outside) {
            if (outside)
                survey.outside.insert(item.id);
            if (!survey.linked.contains(hash))
                survey.linked.insert(hash, item.id);
            survey.places.insert(item.id, lexicalPath(item));
            continue;
        }
        if (item.missing)
            continue;
        if (!survey.held.contains(hash))
            survey.held.insert(hash, item.id);
        survey.holders.insert(item.id);
        survey.places.insert(item.id, contentPlace(item));
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            survey.sameFile[fileIdentity(st)].append(item.id);
    }
    for (const LibraryItem* item : std::as_const(gone)) {
        const QString hash = item->sha256.toLower();
        const QStringList parts =
            item->relativePath.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
        // Put back only where the import puts a file: straight into its item's folder.
        if (parts.size() == 3 && !survey.held.contains(hash) && !survey.lost.contains(hash))
            survey.lost.insert(hash, {item->id, parts.last()});
    }

    const QString notePath = m_root + u'/' + leftFoldersName();
    const AtomicFile::ReadResult note = AtomicFile::read(notePath, kLeftFoldersLargest);
    QString damage;
    if (note.status == AtomicFile::ReadStatus::ok) {
        const auto parsed = Json::parse(note.bytes);
        if (parsed && parsed->isObject())
            survey.remembered = parsed->toObject();
        else
            damage = parsed ? QStringLiteral("it is not a JSON object") : parsed.error();
    } else if (note.status == AtomicFile::ReadStatus::unreadable) {
        damage = note.error;
    }
    if (!damage.isEmpty())
        survey.noteSetAside = setAsideNote(m_root, damage, survey.noteWritable);
    return survey;
}

WallpaperLibrary::Orphan WallpaperLibrary::lookAtOrphan(const OrphanSurvey& survey, const QString& name,
                                                        const SizeReader& readImage,
                                                        const SizeReader& readVideo, const StopFlag& stop)
{
    Orphan orphan;
    orphan.name = name;
    const QString folder = survey.root + QStringLiteral("/items/") + name;
    orphan.stamp = stampTree(folder);
    if (!orphan.stamp || (stop && stop()))
        return orphan;
    // Left as it is at an earlier look, and not changed since: not read again.
    if (const QJsonObject before = survey.remembered.value(name).toObject(); !before.isEmpty()) {
        const QString heldBy = before.value(QStringLiteral("heldBy")).toString();
        const bool same =
            before.value(QStringLiteral("entries")).toInteger(-1) == orphan.stamp->entries &&
            before.value(QStringLiteral("bytes")).toInteger(-1) == orphan.stamp->bytes &&
            before.value(QStringLiteral("newestNs")).toString() == QString::number(orphan.stamp->newestNs);
        if (same && (heldBy.isEmpty() || survey.holders.contains(heldBy))) {
            orphan.verdict = Orphan::Verdict::leftBefore;
            orphan.why = before.value(QStringLiteral("why")).toString();
            orphan.heldBy = heldBy;
            return orphan;
        }
    }
    const auto leave = [&](const QString& why) {
        orphan.verdict = Orphan::Verdict::left;
        orphan.why = why;
        return orphan;
    };
    // Stopped midway: nothing is said of it, and it is looked at again next time.
    const auto stopped = [&] {
        orphan.verdict = Orphan::Verdict::notLooked;
        return orphan;
    };
    if (!LibraryRules::isLibraryID(name))
        return leave(QStringLiteral("its name is not an item's"));
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return leave(QStringLiteral("it is not a folder"));
    bool opens = false;
    if (const Result<OwnFolder> top = OwnFolder::open(survey.root))
        if (const Result<OwnFolder> items =
                OwnFolder::openInside(top.value(), QStringLiteral("items"), false, kItemsShownAs))
            opens = OwnFolder::openInside(items.value(), name, false, QStringLiteral("items/") + name).ok();
    if (!opens)
        return leave(QStringLiteral("it cannot be read"));
    // A folder a row reaches (a link on its way, a mount, a hard link) holds that row's file whatever its
    // name: never read as a copy, never removed. Looked at again at each start while it stays so.
    if (const QString reach = reachedBy(survey, folder); !reach.isEmpty()) {
        leave(reach);
        orphan.stamp.reset();
        return orphan;
    }

    // A web page's tree, or one file (with perhaps an earlier import's staged thumbnail beside it).
    const QFileInfo page(folder + QStringLiteral("/index.html"));
    const bool isWeb = page.isFile() && !page.isSymLink();
    QString fileName;
    std::optional<QString> hash;
    if (isWeb) {
        // The import's copy never holds what it leaves out: a tree that does was not moved in by it.
        QStringList extra;
        leftOut(folder, QString(), extra, 0);
        if (!extra.isEmpty())
            return leave(
                QStringLiteral("it holds what the library's copy of a page leaves out: ") +
                extra.mid(0, 3).join(QStringLiteral(", ")) +
                (extra.size() > 3 ? QStringLiteral(" and %1 more").arg(extra.size() - 3) : QString()));
    } else {
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QStringList files;
        bool plain = true;
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink() || !entry.isFile())
                plain = false;
            else
                files.append(entry.fileName());
        }
        if (!plain || files.isEmpty() || files.size() > 2)
            return leave(QStringLiteral("it does not hold one wallpaper"));
        if (files.size() == 1) {
            fileName = files.first();
        } else {
            // An earlier import staged a picture's thumbnail beside it under a name of its own, which a
            // picture may have too: the picture is the one whose content the folder is named after.
            for (int i = 0; i < 2; ++i) {
                const QString& candidate = files.at(i);
                if (files.at(1 - i) != oldStagedThumbnail(candidate))
                    continue;
                const std::optional<QString> candidateHash = hashFile(folder + u'/' + candidate, stop);
                if (!candidateHash && stop && stop())
                    return stopped();
                if (candidateHash && candidateHash->left(12).toLower() == name) {
                    fileName = candidate;
                    hash = candidateHash;
                    orphan.stagedThumbnail = files.at(1 - i);
                    break;
                }
            }
            if (fileName.isEmpty())
                return leave(QStringLiteral("it does not hold one wallpaper"));
        }
    }
    const QString file = folder + u'/' + (isWeb ? QStringLiteral("index.html") : fileName);

    // Judged as the import judges a file: its kind, then what its bytes show.
    LibraryRules::FirstLook look;
    look.entry = LibraryRules::FirstLook::Entry::file;
    look.bytes = isWeb ? treeSize(folder) : fileSize(file);
    const LibraryRules::FileVerdict byName = LibraryRules::whatItIs(isWeb ? file : fileName);
    if (byName.kind == WallpaperKind::none)
        return leave(QStringLiteral("it holds no kind of wallpaper"));
    if (!isWeb && byName.playsAsIs && look.bytes > 0) {
        const SizeReader& reader = byName.kind == WallpaperKind::video   ? readVideo
                                   : byName.kind == WallpaperKind::image ? readImage
                                                                         : SizeReader();
        const bool measurable = byName.kind == WallpaperKind::video || byName.kind == WallpaperKind::image;
        const SizeAnswer answer = reader ? reader(file) : measurable ? SizeAnswer::noAnswer() : SizeAnswer();
        look.measured = answer.size;
        look.unmeasured = !answer.answered;
        look.picture = answer.picture;
        look.cutShort = answer.cutShort;
    }
    const LibraryRules::FileVerdict verdict = isWeb ? byName : LibraryRules::whatItIs(fileName, look);
    if (verdict.refusal)
        return leave(QStringLiteral("the import refuses it: ") + *verdict.refusal);
    if (stop && stop())
        return stopped();

    // The content as the library keeps it, whatever the folder's name.
    if (!hash)
        hash = isWeb ? hashFolder(folder, stop) : hashFile(file, stop);
    if (!hash)
        return stop && stop() ? stopped() : leave(QStringLiteral("it cannot be read"));
    orphan.hash = *hash;
    // A row holding this content in its place: the place is read, and only content proven there is held.
    const auto heldBy = [&](const QString& id) {
        orphan.heldBy = id;
        const HeldLook holder = lookAtHolder(survey, id, hash->toLower(), stop);
        if (holder.stopped)
            return stopped();
        if (!holder.holds) {
            leave(holder.why);
            // Not remembered: the next start reads it again.
            if (!holder.lasting)
                orphan.stamp.reset();
            return orphan;
        }
        orphan.heldStamp = holder.stamp;
        // Only an import's own second copy goes: named after its content's hash, as the import names what
        // it moves in. A folder of any other name is the user's.
        if (hash->left(12).toLower() == name) {
            orphan.verdict = Orphan::Verdict::secondCopy;
            return orphan;
        }
        return leave(QStringLiteral("its content is in the library as ") + id);
    };
    if (const auto held = survey.held.constFind(hash->toLower()); held != survey.held.constEnd())
        return heldBy(*held);
    // A row whose file is gone holds this content: it goes back there, as the import puts it back.
    if (const auto lost = survey.lost.constFind(hash->toLower()); lost != survey.lost.constEnd()) {
        orphan.heldBy = lost->id;
        if (isWeb != (lost->file == QStringLiteral("index.html")))
            return leave(QStringLiteral("its content is that of ") + lost->id +
                         QStringLiteral(", whose file is gone, in another form"));
        orphan.file = isWeb ? QString() : fileName;
        orphan.verdict = Orphan::Verdict::putBack;
        return orphan;
    }
    // A row whose place holds a link keeps it; nothing is moved over it.
    if (const auto linked = survey.linked.constFind(hash->toLower()); linked != survey.linked.constEnd())
        return heldBy(*linked);
    // An earlier import's staged thumbnail left alone in a folder is not a wallpaper; a picture of that
    // name is taken back when the folder is named after its content, as the import names it.
    if (!isWeb && isStagedThumbnailName(fileName) && hash->left(12).toLower() != name)
        return leave(QStringLiteral("it holds only a thumbnail an earlier import staged"));

    const QString relative =
        QStringLiteral("items/") + name + u'/' + (isWeb ? QStringLiteral("index.html") : fileName);
    QString title = isWeb ? pageTitle(file) : LibraryRules::titleFor(fileName, false, std::nullopt);
    if (title.isEmpty())
        title = name;
    LibraryItem item(name, verdict.kind, relative, title, *hash);
    // When it was moved in, as near as the folder tells.
    item.addedUTC = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec), Qt::UTC);
    item.sizeBytes = look.bytes;
    if (look.measured && look.measured->width() > 0 && look.measured->height() > 0) {
        item.width = look.measured->width();
        item.height = look.measured->height();
        item.fit = LibraryRules::defaultFit(item.width, item.height);
    }
    orphan.item = item;
    orphan.verdict = Orphan::Verdict::takeBack;
    return orphan;
}

WallpaperLibrary::TakenBack WallpaperLibrary::takeBack(const Orphan& orphan, SaveHold hold)
{
    using Verdict = Orphan::Verdict;
    using Outcome = TakenBack::Outcome;
    if (orphan.verdict == Verdict::notLooked || orphan.verdict == Verdict::leftBefore)
        return {};
    if (!writable() || !m_unreadRows.isEmpty() || find(orphan.name))
        return {};
    const QString& name = orphan.name;
    const auto leave = [&](const QString& why) -> TakenBack {
        return {Outcome::left,
                QStringLiteral("library: left items/") + name +
                    QStringLiteral(" as it is: no row names it, and ") + why,
                {}};
    };
    if (orphan.verdict == Verdict::left)
        return leave(orphan.why);
    // It was looked at away from here: only as it was then does the look hold. Not remembered, so the
    // next start looks again.
    const auto forNow = [&](const QString& why) -> TakenBack {
        return {Outcome::left,
                QStringLiteral("library: left items/") + name + QStringLiteral(" as it is for now: ") + why,
                {}};
    };
    if (stampTree(itemsFolder() + u'/' + name) != orphan.stamp)
        return forNow(QStringLiteral("it changed while it was looked at"));
    Result<OwnFolder> items = openOwn(m_root, QStringLiteral("items"), kItemsShownAs);
    if (!items)
        return forNow(items.error());
    const std::optional<qsizetype> held = firstWithHash(orphan.hash);
    const QString heldPath = held ? path(m_items.at(*held)) : QString();
    const bool heldHere = !heldPath.isEmpty() && QFileInfo::exists(heldPath);

    if (orphan.verdict == Verdict::secondCopy) {
        // Only while the other copy is still as it was read does this one go.
        const std::optional<qsizetype> holder = indexOf(orphan.heldBy);
        if (!holder || m_items.at(*holder).sha256.toLower() != orphan.hash.toLower())
            return forNow(QStringLiteral("the row of its content, ") + orphan.heldBy +
                          QStringLiteral(", changed meanwhile"));
        if (path(m_items.at(*holder)).isEmpty())
            return forNow(QStringLiteral("the other copy of its content is not in its row's own folder"));
        const QString place = contentPlace(m_items.at(*holder));
        if (!entryExists(place))
            return forNow(QStringLiteral("the other copy of its content is gone"));
        if (!orphan.heldStamp || stampTree(place) != orphan.heldStamp)
            return forNow(QStringLiteral("the other copy of its content changed since it was read"));
        // As the rows reach their files now: a folder one of them reaches is never removed.
        OrphanSurvey now;
        for (const LibraryItem& row : std::as_const(m_items))
            if (LibraryRules::isItemPath(row.id, row.relativePath))
                noteRow(now, itemsFolder(), row);
        if (const QString reach = reachedBy(now, itemsFolder() + u'/' + name); !reach.isEmpty())
            return leave(reach);
        const QString as = QStringLiteral("its content is in the library as ") + orphan.heldBy;
        if (items->remove(name))
            return {Outcome::removed,
                    QStringLiteral("library: removed items/") + name +
                        QStringLiteral(", which no row names, as ") + as,
                    {}};
        return leave(as);
    }
    if (heldHere)
        return forNow(QStringLiteral("its content came into the library meanwhile as ") +
                      m_items.at(*held).id);
    if (orphan.verdict == Verdict::putBack) {
        const std::optional<QString> failure = putBack(orphan, items.value());
        if (failure)
            return forNow(*failure);
        const qsizetype index = indexOf(orphan.heldBy).value();
        LibraryItem back = m_items.at(index);
        back.missing = false;
        m_items[index] = back;
        return rowIn(back, hold, false,
                     QStringLiteral("library: put items/") + name + QStringLiteral(" back into ") + back.id +
                         QStringLiteral(" (") + back.title + QStringLiteral("), whose file was gone"));
    }
    if (!orphan.item)
        return {};

    const LibraryItem& item = *orphan.item;
    if (!orphan.stagedThumbnail.isEmpty()) {
        const Result<OwnFolder> inside =
            OwnFolder::openInside(items.value(), name, false, QStringLiteral("items/") + name);
        Result<OwnFolder> thumbs = openOwn(m_root, QStringLiteral("thumbs"), kThumbsShownAs);
        const QString thumbnail = name + QStringLiteral(".jpg");
        // Moved out only onto a free name; otherwise it stays beside the file.
        if (inside && thumbs && !entryExists(thumbs->path() + u'/' + thumbnail))
            (void)inside->moveTo(orphan.stagedThumbnail, thumbs.value(), thumbnail);
    }
    if (m_byHashValid && !m_byHash.contains(item.sha256.toLower()))
        m_byHash.insert(item.sha256.toLower(), m_items.size());
    m_items.append(item);
    return rowIn(item, hold, true,
                 QStringLiteral("library: took back items/") + name + QStringLiteral(" (") + item.title +
                     QStringLiteral("), which no row named"));
}

std::optional<qsizetype> WallpaperLibrary::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).id == id)
            return i;
    return std::nullopt;
}

namespace {

// A staged thumbnail becomes the row's when it has none; otherwise it goes among the thumbnails no item
// owns, which the sweep of thumbs/ removes. Renamed only, never over anything.
void moveThumbnailOut(const OwnFolder& from, const QString& staged, const OwnFolder& thumbs,
                      const QString& id, const QString& folderName)
{
    QStringList names{id + QStringLiteral(".jpg"), folderName + QStringLiteral(".jpg")};
    for (int i = 2; i <= 9; ++i)
        names.append(folderName + QStringLiteral("-%1.jpg").arg(i));
    for (const QString& to : std::as_const(names))
        if (from.moveTo(staged, thumbs, to) != EEXIST)
            return;
}

}

std::optional<QString> WallpaperLibrary::putBack(const Orphan& orphan, const OwnFolder& items)
{
    const QString& name = orphan.name;
    const QString& id = orphan.heldBy;
    const std::optional<qsizetype> index = indexOf(id);
    if (!index || m_items.at(*index).sha256.toLower() != orphan.hash.toLower())
        return QStringLiteral("the row of its content, ") + id + QStringLiteral(", changed meanwhile");
    const QString destination = path(m_items.at(*index));
    const QString itemFolder = itemsFolder() + u'/' + id;
    if (destination.isEmpty() || QFileInfo(destination).path() != itemFolder)
        return QStringLiteral("the place of ") + id + QStringLiteral(" is not one of the library's own");
    if (entryExists(destination))
        return QStringLiteral("the file of ") + id + QStringLiteral(" is back");
    const QString fileName = QFileInfo(destination).fileName();
    const bool isWeb = orphan.file.isEmpty();
    const QByteArray idName = QFile::encodeName(id);
    const QByteArray ownName = QFile::encodeName(name);

    bool stagedMovedIn = false;
    // An empty place is made room in; one holding files takes a single file beside them.
    if (entryExists(itemFolder) && ::unlinkat(items.fd(), idName.constData(), AT_REMOVEDIR) != 0) {
        const int notEmptied = errno;
        if (isWeb)
            return notEmptied == ENOTEMPTY || notEmptied == EEXIST
                       ? QStringLiteral("the folder of ") + id + QStringLiteral(" holds other files")
                       : systemError(notEmptied);
        const Result<OwnFolder> place =
            OwnFolder::openInside(items, id, false, QStringLiteral("items/") + id);
        const Result<OwnFolder> from =
            OwnFolder::openInside(items, name, false, QStringLiteral("items/") + name);
        if (!place || !from)
            return !place ? place.error() : from.error();
        if (const int error = from->moveTo(orphan.file, place.value(), fileName); error != 0)
            return systemError(error);
        // Its staged thumbnail goes with it, beside it when the name is free there, else straight among
        // the thumbnails: nothing is left behind to be taken for a wallpaper.
        if (!orphan.stagedThumbnail.isEmpty()) {
            stagedMovedIn = from->moveTo(orphan.stagedThumbnail, place.value(), orphan.stagedThumbnail) == 0;
            if (!stagedMovedIn)
                if (Result<OwnFolder> thumbs = openOwn(m_root, QStringLiteral("thumbs"), kThumbsShownAs))
                    moveThumbnailOut(from.value(), orphan.stagedThumbnail, thumbs.value(), id, name);
        }
        // Gone only when nothing is left in it.
        (void)::unlinkat(items.fd(), ownName.constData(), AT_REMOVEDIR);
    } else {
        if (const int error = items.moveTo(name, items, id); error != 0)
            return systemError(error);
        stagedMovedIn = !orphan.stagedThumbnail.isEmpty();
        if (!isWeb && orphan.file != fileName) {
            const Result<OwnFolder> place =
                OwnFolder::openInside(items, id, false, QStringLiteral("items/") + id);
            const int error = place ? place->moveTo(orphan.file, place.value(), fileName) : EIO;
            if (error != 0) {
                (void)items.moveTo(id, items, name);
                return place ? systemError(error) : place.error();
            }
        }
    }
    if (!entryExists(destination))
        return QStringLiteral("its file did not reach the place of ") + id;

    // The content's thumbnail, staged beside it or made for the folder earlier, becomes the row's when
    // that has none.
    if (Result<OwnFolder> thumbs = openOwn(m_root, QStringLiteral("thumbs"), kThumbsShownAs)) {
        const QString thumbnail = id + QStringLiteral(".jpg");
        if (stagedMovedIn && !entryExists(thumbs->path() + u'/' + thumbnail))
            if (const Result<OwnFolder> place =
                    OwnFolder::openInside(items, id, false, QStringLiteral("items/") + id))
                (void)place->moveTo(orphan.stagedThumbnail, thumbs.value(), thumbnail);
        if (!entryExists(thumbs->path() + u'/' + thumbnail))
            (void)thumbs->moveTo(name + QStringLiteral(".jpg"), thumbs.value(), thumbnail);
    }
    return std::nullopt;
}

WallpaperLibrary::TakenBack WallpaperLibrary::rowIn(const LibraryItem& item, SaveHold hold, bool isNew,
                                                    QString line)
{
    TakenBack taken{isNew ? TakenBack::Outcome::taken : TakenBack::Outcome::putBack, std::move(line),
                    item.id};
    // Written with the batch's rows when it lets go; a row already in the index is written by any save
    // meanwhile as well, which finds its file in place.
    if (hold != 0 && m_holds.contains(hold)) {
        if (isNew)
            m_heldRows.insert(item.id, hold);
        m_holds[hold] = true;
    } else if (!save()) {
        taken.line += QStringLiteral("; ") + m_lastError.value_or(QString());
    }
    const QString thumbnail = thumbnailPath(item);
    if (!thumbnail.isEmpty() && !entryExists(thumbnail) && makeThumbnail)
        makeThumbnail(item, thumbnail);
    return taken;
}

std::optional<QString> WallpaperLibrary::rememberLeft(const OrphanSurvey& survey, const QList<Orphan>& looked)
{
    QJsonObject next;
    QSet<QString> seen;
    for (const Orphan& orphan : looked) {
        seen.insert(orphan.name);
        if ((orphan.verdict == Orphan::Verdict::left || orphan.verdict == Orphan::Verdict::leftBefore) &&
            orphan.stamp)
            next.insert(orphan.name, rememberedEntry(orphan));
    }
    // What was not looked at this time (a quit came first) is remembered as it was.
    for (const QString& name : survey.names)
        if (!seen.contains(name) && survey.remembered.contains(name))
            next.insert(name, survey.remembered.value(name));
    const QString path = survey.root + u'/' + leftFoldersName();
    if (next == survey.remembered || !survey.noteWritable)
        return std::nullopt;
    const auto bytes = Json::writePretty(next);
    if (!bytes)
        return bytes.error();
    const QString failure = AtomicFile::writeNoFollow(path, bytes.value());
    if (!failure.isEmpty())
        return failure;
    return std::nullopt;
}

QString WallpaperLibrary::leftBeforeLine(qsizetype count)
{
    if (count == 0)
        return {};
    return QStringLiteral(
               "library: %1 folder(s) in items/ that no row names left as they were, unchanged since "
               "they were looked at (%2)")
        .arg(count)
        .arg(leftFoldersName());
}

QStringList WallpaperLibrary::takeBackOrphans()
{
    QStringList lines;
    const std::optional<OrphanSurvey> survey = surveyOrphans();
    if (survey && !survey->noteSetAside.isEmpty())
        lines.append(survey->noteSetAside);
    if (!survey || (survey->names.isEmpty() && survey->remembered.isEmpty()))
        return lines;
    // The rows taken back reach the index in one write.
    const SaveHold hold = holdSaves();
    QList<Orphan> looked;
    qsizetype leftBefore = 0;
    for (const QString& name : survey->names) {
        looked.append(lookAtOrphan(*survey, name, readImageSize, readVideoSize));
        if (const QString line = takeBack(looked.last(), hold).line; !line.isEmpty())
            lines.append(line);
        leftBefore += looked.last().verdict == Orphan::Verdict::leftBefore ? 1 : 0;
    }
    if (const std::optional<QString> failure = rememberLeft(*survey, looked))
        lines.append(QStringLiteral("library: ") + leftFoldersName() +
                     QStringLiteral(" could not be written: ") + *failure);
    if (std::optional<IndexWrite> write = releaseSavesLater(hold)) {
        if (const std::optional<QString> failure = write->run()) {
            m_lastError = failure;
            lines.append(QStringLiteral("library: ") + *failure);
        }
    }
    if (leftBefore > 0)
        lines.append(leftBeforeLine(leftBefore));
    return lines;
}

}
