#include "Updates/ZipUnpacker.h"

#include "Support/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <climits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace tavimora::ZipUnpacker {

namespace {

struct ReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};

QString errorOf(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("the archive is damaged");
}

// Where `linkText`, written in the folder `linkFolder` (relative to root), really leads: each component is
// followed through the links already unpacked, as the kernel will. False when it leaves root. A ".."
// after a name that does not exist yet is refused too, since a later entry could make that name a link.
bool staysInside(const QString& root, const QString& linkFolder, const QString& linkText)
{
    if (linkText.isEmpty() || linkText.startsWith(u'/'))
        return false;
    QStringList at; // where the walk is, below root; every piece a real folder so far
    QStringList pending = linkFolder.split(u'/', Qt::SkipEmptyParts);
    const qsizetype folderParts = pending.size();
    pending += linkText.split(u'/');
    qsizetype walked = 0;
    bool unknown = false; // a piece of the walk is not on disk yet
    int follows = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        // The link's own folders are made as real folders when the link is written.
        const bool ownFolder = walked++ < folderParts;
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            if (at.isEmpty() || unknown)
                return false;
            at.removeLast();
            continue;
        }
        at.append(part);
        if (unknown)
            continue;
        const QByteArray path = QFile::encodeName(root + u'/' + at.join(u'/'));
        struct stat st;
        if (::lstat(path.constData(), &st) != 0) {
            unknown = !ownFolder;
            continue;
        }
        if (!S_ISLNK(st.st_mode))
            continue;
        if (++follows > 40)
            return false;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
        if (length <= 0 || length >= target.size())
            return false;
        target.truncate(length);
        const QString text = QFile::decodeName(target);
        if (text.startsWith(u'/'))
            return false;
        at.removeLast();
        pending = text.split(u'/') + pending;
        walked = folderParts; // what the link says is never one of the link's own folders
    }
    return true;
}
}

QString unpack(const QString& zipPath, const QString& folder)
{
    if (!QDir().mkdir(folder))
        return QStringLiteral("could not make the folder %1").arg(folder);
    // Links in the folder's own path would trip the check for links inside the archive.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return QStringLiteral("could not make the folder %1").arg(folder);

    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    archive_read_support_format_zip(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(zipPath).constData(), 1 << 16) != ARCHIVE_OK)
        return errorOf(in.get());

    std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                       ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return errorOf(in.get());

        const char* rawName = archive_entry_pathname(entry);
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        QString relative = name;
        while (relative.endsWith(u'/'))
            relative.chop(1);
        if (!Paths::isSafeRelative(relative))
            return QStringLiteral("%1 leads outside the folder").arg(name);
        if (archive_entry_hardlink(entry))
            return QStringLiteral("%1 is a hard link").arg(name);

        const QString target = root + u'/' + relative;
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* rawLink = archive_entry_symlink(entry);
            const QString link = rawLink ? QString::fromUtf8(rawLink) : QString();
            // Judged on disk, through the links unpacked before it: "a/L -> ../.." keeps "a/L/.."
            // inside the folder in its text only.
            const qsizetype slash = relative.lastIndexOf(u'/');
            if (!staysInside(root, slash < 0 ? QString() : relative.left(slash), link))
                return QStringLiteral("%1 is a link that leads outside the folder").arg(name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("%1 is not a file, folder or link").arg(name);
        }

        // Keep the permission bits alone: no set-id or sticky bits, nothing that others may change, and
        // folders stay ours to fill.
        mode_t perm = archive_entry_perm(entry) & 0755;
        if (type == AE_IFDIR)
            perm |= 0700;
        archive_entry_set_perm(entry, perm);
        archive_entry_set_pathname_utf8(entry, target.toUtf8().constData());

        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return errorOf(out.get());
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int r = archive_read_data_block(in.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r < ARCHIVE_WARN)
                    return errorOf(in.get());
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                    return errorOf(out.get());
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return errorOf(out.get());
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return errorOf(out.get());
    return {};
}

}
