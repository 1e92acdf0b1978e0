/*
 * Builds the archives and program scripts that the update tests feed to the code under test. Zips
 * are written to a file by libarchive and read back as bytes; one helper then patches those bytes
 * to produce an entry of a kind the writer here does not offer.
 */
#include "UpdateFixtures.h"

#include <QFile>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

namespace updatefixtures {

// Stops adding entries at the first failure but still closes and frees the archive. The result is
// true only if every step worked.
bool makeZip(const QString& path, const QList<ZipEntry>& entries)
{
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    bool good = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const ZipEntry& e : entries) {
        if (!good)
            break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.name.toUtf8().constData());
        switch (e.type) {
        case ZipEntry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.content.size());
            break;
        case ZipEntry::Type::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ZipEntry::Type::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            // A link's content is its target, kept in the header, so no data is written for it
            // below.
            archive_entry_set_symlink(entry, e.content.constData());
            break;
        }
        archive_entry_set_perm(entry, e.mode);
        // A fixed time, so the entries do not depend on the clock.
        archive_entry_set_mtime(entry, 1760000000, 0);
        good = archive_write_header(a, entry) == ARCHIVE_OK;
        if (good && e.type == ZipEntry::Type::file && !e.content.isEmpty())
            good = archive_write_data(a, e.content.constData(), size_t(e.content.size())) == e.content.size();
        archive_entry_free(entry);
    }
    // Closing comes first in the expression so that it runs even after a failure.
    good = archive_write_close(a) == ARCHIVE_OK && good;
    archive_write_free(a);
    return good;
}

QByteArray zipBytes(const QList<ZipEntry>& entries)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    // Closed so that libarchive can write to it by name; the file itself lasts as long as this
    // object.
    file.close();
    if (!makeZip(file.fileName(), entries))
        return {};
    file.open();
    return file.readAll();
}

// Walks the zip's central directory, where each record holds its name length at offset 28 and the
// name at 46. Without a match the zip comes back unchanged.
QByteArray markAsDevice(QByteArray zip, const QString& name)
{
    const QByteArray wanted = name.toUtf8();
    qsizetype at = 0;
    while ((at = zip.indexOf("PK\x01\x02", at)) >= 0) {
        const int nameLength = quint8(zip[at + 28]) | (quint8(zip[at + 29]) << 8);
        if (zip.mid(at + 46, nameLength) == wanted) {
            const quint32 mode = S_IFCHR | 0644;
            zip[at + 5] = 3; // made on Unix, so readers take the mode from here
            // The Unix mode fills the upper half of the attributes at offset 38, low byte first:
            // 020644 is 0x21A4, so A4 goes here and 21 after it.
            zip[at + 40] = char(mode & 0xFF);
            zip[at + 41] = char((mode >> 8) & 0xFF);
            zip[at + 38] = 0;
            zip[at + 39] = 0;
            break;
        }
        at += 4;
    }
    return zip;
}

// The body runs before the version is printed, so it can delay or replace that output.
QByteArray versionScript(const QString& version, const QByteArray& body)
{
    QByteArray script = "#!/bin/sh\n" + body + "echo " + version.toUtf8() + "\nexit 0\n";
    // Comment lines after the exit, so they only add size, to just over a million bytes.
    const QByteArray padding = "# " + QByteArray(76, 'x') + '\n';
    while (script.size() <= 1'000'000)
        script += padding;
    return script;
}

}
