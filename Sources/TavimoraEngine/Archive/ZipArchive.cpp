/*
 * Writes a folder as a zip through libarchive into a temporary file beside the target, then
 * renames it into place. zipFolder gathers and sorts the entries and passes them one by one to
 * addEntry. Errors travel as text: an empty string means success, and the first non-empty one ends
 * the work. A stop request travels the same way, as the text kStopped.
 */
#include "Archive/ZipArchive.h"

#include "Support/AtomicFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace tavimora::ZipArchive {

namespace {

struct ArchiveCloser
{
    void operator()(archive* a) const { archive_write_free(a); }
};

// The text belongs to the archive, so it is copied into the result while the archive still exists.
QString archiveError(archive* a, const QString& what)
{
    const char* text = archive_error_string(a);
    return what + QStringLiteral(": ") + (text ? QString::fromUtf8(text) : QStringLiteral("unknown error"));
}

const QString kStopped = QStringLiteral("stopped");

bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

QString addEntry(archive* a, const QFileInfo& info, const QString& name, const std::atomic<bool>* stop)
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    const QByteArray encoded = name.toUtf8();
    archive_entry_set_pathname_utf8(entry.get(), encoded.constData());
    archive_entry_set_mtime(entry.get(), info.lastModified().toSecsSinceEpoch(), 0);
    if (info.isDir()) {
        // Modes are fixed at 0755 for folders and 0644 for files, so the permissions on disk do
        // not reach the zip.
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
            return archiveError(a, name);
        return {};
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return name + QStringLiteral(": ") + file.errorString();
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size goes into the header, so it must be set before the header is written and the data
    // follows.
    archive_entry_set_size(entry.get(), file.size());
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
        return archiveError(a, name);
    while (!file.atEnd()) {
        if (stopped(stop))
            return kStopped;
        // The file is read in pieces of 65536 bytes, which bounds the memory used and the wait
        // before a stop request is noticed.
        const QByteArray chunk = file.read(1 << 16);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return name + QStringLiteral(": ") + file.errorString();
        if (archive_write_data(a, chunk.constData(), size_t(chunk.size())) < 0)
            return archiveError(a, name);
    }
    return {};
}

}

QString zipFolder(const QString& folder, const QString& zipPath, const std::atomic<bool>* stop)
{
    const QFileInfo top(folder);
    if (!top.isDir() || top.isSymLink())
        return QStringLiteral("not a folder: ") + folder;
    const QFileInfo target(zipPath);
    // Before the temporary file: the process's end waits until it is renamed into place or removed.
    const AtomicFile::WriteUnderWay underWay;
    // Placed in the target's own folder so that the final rename stays within one file system.
    QTemporaryFile partial(target.absolutePath() + u'/' + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!partial.open())
        return partial.errorString();

    // Declared after the temporary file, so on an early return it is freed first, while the
    // descriptor it writes to is still open.
    std::unique_ptr<archive, ArchiveCloser> a(archive_write_new());
    archive_write_set_format_zip(a.get());
    if (archive_write_open_fd(a.get(), int(partial.handle())) != ARCHIVE_OK)
        return archiveError(a.get(), QStringLiteral("zip"));

    const QString base = top.fileName();
    QString failure = addEntry(a.get(), top, base + u'/', stop);
    // Sorted, so the same folder gives the same zip.
    QStringList relative;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Without FollowSymlinks the iterator does not descend into linked folders, and the check
    // below drops the links themselves along with sockets, pipes and the like.
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || (!info.isDir() && !info.isFile()))
            continue;
        relative.append(QDir(folder).relativeFilePath(info.filePath()));
    }
    // Sorting also puts a folder ahead of its contents, since its path is the beginning of theirs.
    relative.sort();
    for (const QString& path : relative) {
        if (!failure.isEmpty())
            break;
        const QFileInfo info(folder + u'/' + path);
        failure = addEntry(a.get(), info,
                           base + u'/' + path + (info.isDir() ? QStringLiteral("/") : QString()), stop);
    }
    if (failure.isEmpty() && stopped(stop))
        failure = kStopped;
    // Closing writes the zip's central directory, so a failure here means the zip is not whole.
    if (failure.isEmpty() && archive_write_close(a.get()) != ARCHIVE_OK)
        failure = archiveError(a.get(), QStringLiteral("zip"));
    a.reset();
    if (!failure.isEmpty())
        return failure;
    if (!partial.flush())
        return partial.errorString();
    // Qt's rename refuses to replace an existing file, so the old zip has to go first; by now the
    // new one is complete.
    QFile::remove(zipPath);
    if (!partial.rename(zipPath))
        return partial.errorString();
    // Without this the temporary file object would delete the finished zip when it goes out of
    // scope.
    partial.setAutoRemove(false);
    return {};
}

}
