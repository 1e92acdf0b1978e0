#include "Updates/ZipUnpacker.h"

#include "Support/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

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
            const QString resolved = QFileInfo(target).path() + u'/' + link;
            if (link.isEmpty() || link.startsWith(u'/') || !Paths::isInside(root, resolved, true))
                return QStringLiteral("%1 is a link that leads outside the folder").arg(name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return QStringLiteral("%1 is not a file, folder or link").arg(name);
        }

        // Keep the permission bits alone: no set-id or sticky bits, and folders stay ours to fill.
        mode_t perm = archive_entry_perm(entry) & 0777;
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
