/*
 * Decides what a path is as a wallpaper, whether it may enter the library, where it lies there,
 * and in which words a refusal or a system error is told. The functions work on the names, flags
 * and error numbers they are handed and open no file themselves. whatItIs judges by the extension
 * and, given a FirstLook, also by what was found on disk; kindOf, and decideImport through it, go
 * by the name alone. Some of the wording is read back by couldNotHash and saysDiskFull, so
 * changing a text can change behaviour.
 */
#include "Library/LibraryRules.h"

#include "Library/Playable.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tavimora::LibraryRules {

namespace {

// Both slashes separate on every platform, so "a\b.mp4" has the last component "b.mp4".
bool isSeparator(QChar c)
{
    return c == u'/' || c == u'\\';
}

QStringList pieces(const QString& path)
{
    QStringList out;
    QString current;
    for (QChar c : path) {
        if (isSeparator(c)) {
            // Empty pieces are dropped: "/a//b/" gives "a" and "b". That the path began with a
            // separator is lost, which is why isItemPath tests for it separately.
            if (!current.isEmpty())
                out.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

// None when the component has no extension at all; empty text when it ends in ".".
std::optional<QString> extensionOfComponent(const QString& component)
{
    // Covers a name without a dot (-1) and one whose only dot leads it (0): ".profile" has no
    // extension, "a.tar.gz" has "gz".
    const qsizetype dot = component.lastIndexOf(u'.');
    if (dot <= 0)
        return std::nullopt;
    return component.mid(dot + 1).toLower();
}

}

// Entries here and in the sets below must be lower case, because extensions are lowered before
// they are looked up.
const QSet<QString>& videoExtensions()
{
    static const QSet<QString> set{"mp4", "m4v", "mov", "webm", "mkv", "avi", "wmv"};
    return set;
}

const QSet<QString>& imageExtensions()
{
    static const QSet<QString> set{"jpg", "jpeg", "png",  "bmp",  "gif", "webp",
                                   "tif", "tiff", "heic", "heif", "avif"};
    return set;
}

const QSet<QString>& webExtensions()
{
    static const QSet<QString> set{"html", "htm"};
    return set;
}

const QSet<QString>& blockedExtensions()
{
    static const QSet<QString> set{"exe",      "dll", "scr",   "bat",  "cmd",     "ps1",  "psm1",
                                   "vbs",      "msi", "com",   "cpl",  "hta",     "jar",  "app",
                                   "workflow", "sh",  "zsh",   "bash", "command", "scpt", "applescript",
                                   "pkg",      "dmg", "dylib", "so"};
    return set;
}

QString lastComponent(const QString& path)
{
    // Separators at the end are skipped first, so "/films/sea/" gives "sea"; a path of nothing but
    // separators gives an empty text.
    qsizetype end = path.size();
    while (end > 0 && isSeparator(path[end - 1]))
        --end;
    qsizetype start = end;
    while (start > 0 && !isSeparator(path[start - 1]))
        --start;
    return path.mid(start, end - start);
}

QString extensionOf(const QString& path)
{
    // "sea" and "sea." both come out empty here; entersLibrary and titleFor work from
    // extensionOfComponent instead.
    return extensionOfComponent(lastComponent(path)).value_or(QString());
}

FileVerdict whatItIs(const QString& path, const std::optional<FirstLook>& look)
{
    FileVerdict verdict;
    const QString ext = extensionOf(path);
    // A folder is settled before its name counts, so a folder called "clip.mp4" is a web
    // wallpaper. Its kind stays set beside the refusal when the index page is absent.
    if (look && look->entry == FirstLook::Entry::folder) {
        verdict.kind = WallpaperKind::web;
        verdict.playsAsIs = true;
        if (!look->hasIndexHTML)
            verdict.refusal = QStringLiteral("folder has no index.html");
        return verdict;
    }
    if (ext.isEmpty())
        verdict.kind = WallpaperKind::none;
    else if (videoExtensions().contains(ext))
        verdict.kind = WallpaperKind::video;
    else if (imageExtensions().contains(ext))
        verdict.kind = WallpaperKind::image;
    else if (webExtensions().contains(ext))
        verdict.kind = WallpaperKind::web;
    // Only videos depend on the list of playable extensions; a picture or a page of a known type
    // plays as it is.
    verdict.playsAsIs = verdict.kind != WallpaperKind::none &&
                        (verdict.kind != WallpaperKind::video || playableVideoExtensions().contains(ext));

    // What the disk said goes before what the name says: a missing "notes.txt" is "file not
    // found", not an unsupported type.
    if (look && look->entry == FirstLook::Entry::missing)
        verdict.refusal = QStringLiteral("file not found");
    else if (look && look->entry == FirstLook::Entry::unreadable)
        verdict.refusal = look->unreadable.isEmpty() ? QStringLiteral("could not be read") : look->unreadable;
    else if (verdict.kind == WallpaperKind::none)
        verdict.refusal = unsupportedTypeReason(path);
    else if (!verdict.playsAsIs)
        verdict.refusal = QStringLiteral("this computer cannot play .") + ext +
                          QStringLiteral(" videos; convert it to MP4 first");
    // The checks below read the look, so a verdict from the name alone ends here.
    if (verdict.refusal || !look)
        return verdict;

    // Tested before the size, since a picture that is cut short can still have a header that reads
    // well. An empty file passes on to the clearer "the file is empty" below.
    if (verdict.kind == WallpaperKind::image && look->cutShort && look->bytes > 0) {
        verdict.refusal = QStringLiteral("not a picture: the file is cut short (incomplete)");
        return verdict;
    }
    const bool measured = look->measured && look->measured->width() > 0 && look->measured->height() > 0;
    // With `unmeasured` set, a lacking size is no proof against a file that has content, so it
    // passes without a refusal. An empty file goes on and is refused.
    if (!measured && look->unmeasured && look->bytes > 0)
        return verdict;
    if (verdict.kind == WallpaperKind::video && !measured)
        verdict.refusal = look->bytes == 0 ? QStringLiteral("not a video: the file is empty")
                                           : QStringLiteral("not a video: it has no video track");
    else if (verdict.kind == WallpaperKind::image && !measured)
        verdict.refusal = look->bytes == 0 ? QStringLiteral("not a picture: the file is empty")
                                           : QStringLiteral("not a picture: its header cannot be read");
    else if (verdict.kind == WallpaperKind::image && look->picture)
        verdict.refusal = pictureRefusal(*look->picture);
    return verdict;
}

namespace {

QString pixelsText(QSize size)
{
    return QStringLiteral("%1\u00d7%2").arg(size.width()).arg(size.height());
}

}

std::optional<QString> pictureRefusal(const PictureHeader& header)
{
    const QSize canvas = header.canvas;
    if (canvas.width() < 1 || canvas.height() < 1)
        return std::nullopt;
    // Widened before multiplying: 50000 × 50000 is 2,500,000,000, more than a 32-bit int holds.
    const qint64 pixels = qint64(canvas.width()) * canvas.height();
    // An animation is judged by its canvas and its number of frames alone; the memory limit below
    // is for still pictures.
    if (header.animated) {
        if (pixels > kMaxCanvasPixels)
            return QStringLiteral("its frames of ") + pixelsText(canvas) +
                   QStringLiteral(" pixels are larger than any screen shows (") +
                   pixelsText(QSize(7680, 4320)) + QStringLiteral(" at most)");
        if (header.frames > kMaxFrames)
            return QStringLiteral("it has more than ") + QLocale(QLocale::English).toString(kMaxFrames) +
                   QStringLiteral(" frames");
        return std::nullopt;
    }
    // Four bytes a pixel, at the smallest size the reader decodes it to.
    const qint64 shrink = std::max(1, header.shrinksBy);
    // Each side is divided rounding up, as a partial block still yields a pixel: a width of 1001
    // shrunk by 8 gives (1001 + 7) / 8 = 126, where plain division would give 125.
    const qint64 smallest =
        ((canvas.width() + shrink - 1) / shrink) * ((canvas.height() + shrink - 1) / shrink);
    // An 8000×6000 picture that cannot be shrunk needs 48,000,000 × 4 = 192,000,000 bytes, and
    // heldBytes comes on top. A negative heldBytes counts as none.
    if (smallest * 4 + std::max<qint64>(0, header.heldBytes) > qint64(kDecodeLimitMB) * 1024 * 1024)
        return QStringLiteral("its ") + pixelsText(canvas) +
               (header.heldBytes > 0 ? QStringLiteral(" pixels, stored progressively, take")
                                     : QStringLiteral(" pixels take")) +
               QStringLiteral(" more memory to decode than one picture may (") +
               QString::number(kDecodeLimitMB) + QStringLiteral(" MB)");
    return std::nullopt;
}

WallpaperKind kindOf(const QString& path)
{
    return whatItIs(path).kind;
}

bool entersLibrary(const QString& relativePath, bool isExecutable)
{
    if (isExecutable)
        return false;
    const QStringList parts = pieces(relativePath);
    // Each component is tested, not just the last, so "Tool.app/Contents/index.html" is kept out
    // by the name of its folder.
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString& part) {
        const auto ext = extensionOfComponent(part);
        return ext && blockedExtensions().contains(*ext);
    });
}

FitMode defaultFit(qint64 width, qint64 height)
{
    // Only a known upright size gets fit: 1080×1920 does, while 1920×1080, a square and an unknown
    // size (0) get fill.
    return width > 0 && height > 0 && width < height ? FitMode::fit : FitMode::fill;
}

QString titleFor(const QString& source, bool isFolder, const std::optional<QString>& given)
{
    // A given title is taken as it is, even an empty one.
    if (given)
        return *given;
    QString name = lastComponent(source);
    if (!isFolder) {
        const auto ext = extensionOfComponent(name);
        // Takes off the extension and its dot, four characters for "sea.mp4". "sea." keeps its
        // dot, and a folder named "site.v2" keeps its whole name.
        if (ext && !ext->isEmpty())
            name.chop(ext->size() + 1);
    }
    return name;
}

QStringList relativePathFor(const QString& id, const QString& source, bool isFolder)
{
    // These three components are the shape isItemPath asks for; a folder is represented by its
    // index page, not by its own name.
    return {QStringLiteral("items"), id, isFolder ? QStringLiteral("index.html") : lastComponent(source)};
}

QString unsupportedTypeReason(const QString& path)
{
    const QString ext = extensionOf(path);
    return QStringLiteral("'") + (ext.isEmpty() ? QString() : QString(u'.' + ext)) +
           QStringLiteral("' is not a supported wallpaper type");
}

QString couldNotRead(int error, unsigned mode)
{
    const auto because = [](const char* why) -> QString {
        return QStringLiteral("could not be read: ") + QLatin1String(why);
    };
    // With no error number, the file's mode is what explains the refusal.
    if (error == 0) {
        if (S_ISFIFO(mode))
            return because("it is a named pipe, not a file");
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return because("it is a device, not a file");
        if (S_ISSOCK(mode))
            return because("it is a socket, not a file");
        return because("it is not a file");
    }
    switch (error) {
    case EACCES:
    case EPERM:
        return because("permission denied");
    case ENOENT:
    case ENOTDIR:
        // Without the usual beginning, to match what whatItIs and decideImport say of a missing
        // file.
        return QStringLiteral("file not found");
    case EIO:
        return because("the disk reported an error while reading it");
    case ELOOP:
        return because("its links lead round in a circle");
    case ENAMETOOLONG:
        return because("its name is too long");
    case EMFILE:
    case ENFILE:
        return because("too many files are open; try again");
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return because("the disk it is on is not there");
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return because("the network drive it is on does not answer");
    case ENOMEM:
        return because("there is not enough memory");
    default:
        break;
    }
    QString said = QString::fromLocal8Bit(std::strerror(error));
    if (!said.isEmpty())
        said[0] = said[0].toLower();
    return QStringLiteral("could not be read: ") + said;
}

bool isDiskFull(int error)
{
    // A used-up quota counts as a full disk too. systemWords gives both the same words, so
    // saysDiskFull recognises either.
    return error == ENOSPC || error == EDQUOT;
}

QString systemWords(int error)
{
    if (isDiskFull(error))
        return QStringLiteral("the disk is full");
    return QString::fromLocal8Bit(std::strerror(error));
}

bool saysDiskFull(const QString& reason)
{
    // Compares the ending, so a reason must close with the words of systemWords; even a full stop
    // after them makes this false.
    return reason.endsWith(systemWords(ENOSPC));
}

QString failureKindName(const QString& kind)
{
    if (kind == u"fileNotCopied")
        return QStringLiteral("could not be copied into the library");
    if (kind == u"folderNotCreated")
        return QStringLiteral("a folder could not be made in the library");
    if (kind == u"fileReadNoPermission")
        return QStringLiteral("could not be read");
    // A kind without words of its own comes back unchanged.
    return kind;
}

QString couldNotHash(const QString& readRefusal)
{
    static const QString read = QStringLiteral("could not be read: ");
    // Drops the beginning couldNotRead puts there, so it is not said twice: "could not be read:
    // permission denied" ends as "could not be read to hash it: permission denied". A reason
    // without it, such as "file not found", is added whole.
    const QString reason = readRefusal.startsWith(read) ? readRefusal.mid(read.size()) : readRefusal;
    return QStringLiteral("could not be read to hash it") + (reason.isEmpty() ? QString() : u": " + reason);
}

QString changedWhileImported()
{
    return QStringLiteral("changed while it was being imported");
}

QString cutShortByQuit()
{
    return QStringLiteral("the import was cut short when Tavimora quit");
}

QString cutShortByEnd()
{
    return QStringLiteral("the import was cut short when Tavimora ended");
}

QString refusedFiles(const QList<std::pair<QString, QString>>& refusals)
{
    // Keeps the reasons in the order they first appeared, which the hash of names does not.
    QStringList reasons;
    QHash<QString, QStringList> names;
    for (const auto& [name, reason] : refusals) {
        if (!names.contains(reason))
            reasons.append(reason);
        names[reason].append(name);
    }
    QStringList parts;
    for (const QString& reason : std::as_const(reasons)) {
        const QStringList& files = names[reason];
        // One name stands alone, two read "a and b", three "a, b and c". The list is never empty,
        // as a reason is recorded along with its first name.
        const QString named = files.size() == 1 ? files.first()
                                                : files.mid(0, files.size() - 1).join(QStringLiteral(", ")) +
                                                      QStringLiteral(" and ") + files.last();
        parts.append(named + QStringLiteral(": ") + reason);
    }
    return parts.join(QStringLiteral("; "));
}

ImportOutcome decideImport(bool exists, bool isFolder, bool hasIndexHTML, const QString& file,
                           const std::optional<QString>& hash, const QList<std::pair<QString, QString>>& held)
{
    // Comes before the general test, so a folder that does not exist is also told as having no
    // index.html.
    if (isFolder && (!exists || !hasIndexHTML))
        return ImportOutcome::rejected(QStringLiteral("folder has no index.html"));
    if (!exists)
        return ImportOutcome::rejected(QStringLiteral("file not found"));
    // Folders reach this too, so for them `file` has to name a page such as index.html; a folder
    // name without an extension would be rejected.
    if (kindOf(file) == WallpaperKind::none)
        return ImportOutcome::rejected(unsupportedTypeReason(file));
    // Without a hash no duplicate can be found and the file counts as new. With one, the first
    // held row of the same content gives the id, whatever the letter case of the hex.
    if (hash) {
        for (const auto& [id, sha256] : held)
            if (sha256.compare(*hash, Qt::CaseInsensitive) == 0)
                return ImportOutcome::duplicate(id);
    }
    return ImportOutcome::imported();
}

bool forgetDerivedCache(const QString& removedSha256, const QList<QString>& remainingSha256)
{
    // Several rows may have the same content, so the answer is true only once none of the
    // remaining ones has this hash; an empty list gives true.
    return std::none_of(remainingSha256.cbegin(), remainingSha256.cend(), [&](const QString& sha) {
        return sha.compare(removedSha256, Qt::CaseInsensitive) == 0;
    });
}

bool isSha256(const QString& text)
{
    if (text.size() != 64)
        return false;
    // Plain ranges, because QChar's own digit test also accepts the digits of other scripts.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

bool isLibraryID(const QString& id)
{
    if (id.size() != 12)
        return false;
    // Lower case only, unlike isSha256: "0123456789AB" is no id.
    return std::all_of(id.cbegin(), id.cend(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

bool isItemPath(const QString& id, const QString& relativePath)
{
    // The emptiness test must precede front(), which needs a character. The leading separator is
    // tested here because pieces would drop it and make "/items/…" look relative.
    if (!isLibraryID(id) || relativePath.isEmpty() || isSeparator(relativePath.front()) ||
        relativePath.contains(QChar(0)))
        return false;
    const QStringList parts = pieces(relativePath);
    // A third component is required, so the item's folder "items/<id>" alone is not a path to an
    // item.
    if (parts.size() < 3 || parts[0] != u"items" || parts[1] != id)
        return false;
    // "items/<id>/../x" begins correctly and yet leads out of the item's folder, so dot components
    // are refused wherever they stand.
    return std::none_of(parts.cbegin(), parts.cend(),
                        [](const QString& part) { return part == u"." || part == u".."; });
}

}
