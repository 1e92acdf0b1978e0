#pragma once

#include "Rendering/VideoFit.h"
#include "WallpaperKind.h"

#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Every decision the library makes about a file or folder before and while it is imported. Touches no file.
namespace tavimora::LibraryRules {

const QSet<QString>& videoExtensions();
const QSet<QString>& imageExtensions();
const QSet<QString>& webExtensions();
const QSet<QString>& blockedExtensions();

struct ImportOutcome
{
    enum class Case { rejected, duplicate, imported };
    Case outcome = Case::imported;
    // The reason when rejected, the held item's id when a duplicate.
    QString detail;

    static ImportOutcome rejected(QString reason) { return {Case::rejected, std::move(reason)}; }
    static ImportOutcome duplicate(QString existingID) { return {Case::duplicate, std::move(existingID)}; }
    static ImportOutcome imported() { return {Case::imported, {}}; }
    bool operator==(const ImportOutcome&) const = default;
};

// Trailing slashes and backslashes dropped, then the text after the last one; both count everywhere.
QString lastComponent(const QString& path);
// Lower-cased text after the last "." of the last component; empty when there is none (".mp4" has none).
QString extensionOf(const QString& path);

// The ceilings of a picture, judged from its header before anything is decoded, the same for every road
// that reads one (import, thumbnails, the screens, the window). An animation is decoded a whole canvas at
// a time: a canvas of more pixels than an 8K screen (the largest sold) shows nothing a screen could and
// only costs memory, and what an animation keeps grows with its frames (a delay and a sample each). A
// still is decoded scaled to the screens where its reader can (a JPEG down to an eighth a side), whole
// elsewhere; no single decode may take more than `kDecodeLimitMB`.
inline constexpr qint64 kMaxCanvasPixels = 7680LL * 4320;
inline constexpr int kMaxFrames = 10000;
inline constexpr int kDecodeLimitMB = 256;

struct PictureHeader
{
    // What every frame is decoded onto.
    QSize canvas;
    int frames = 1;
    bool animated = false;
    // How many times smaller a side the reader can decode a still than its canvas (1: only whole).
    int shrinksBy = 1;
    // What the reader holds beside the pixels whatever size it decodes to, in bytes: a progressive JPEG's
    // coefficients, kept whole until its last scan.
    qint64 heldBytes = 0;
    bool operator==(const PictureHeader&) const = default;
};

// Why the picture could never be shown, in words; none when it can.
std::optional<QString> pictureRefusal(const PictureHeader& header);

// What a first look at a file found (links followed): the kind of entry, its size in bytes, whether a
// folder's index.html opens, and the pixel size of its video track or picture when one was measured.
struct FirstLook
{
    enum class Entry { missing, file, folder, unreadable };
    Entry entry = Entry::missing;
    qint64 bytes = 0;
    bool hasIndexHTML = false;
    std::optional<QSize> measured;
    // The size reader could not look at all (no program to read it, or it ran out of time): that says
    // nothing against the file, which comes in unmeasured.
    bool unmeasured = false;
    // Why an unreadable entry could not be read, as the refusal says it, when the look knows.
    QString unreadable;
    // A picture's header, when its reader told it.
    std::optional<PictureHeader> picture;
    // The file ends before its own header says it does (a copy or download cut short).
    bool cutShort = false;
    bool operator==(const FirstLook&) const = default;
};

// What a file is: its kind by extension, whether the player takes it as it is (a video in another
// container must be repackaged first), and, given what a first look found, why it cannot come in.
struct FileVerdict
{
    WallpaperKind kind = WallpaperKind::none;
    bool playsAsIs = false;
    std::optional<QString> refusal;
    bool operator==(const FileVerdict&) const = default;
};

// The one answer to what a file is: the extension first, then, with a look, what its bytes showed. A
// video must have a measured video track, a picture a readable header and size within the picture
// ceilings, a folder its index.html; a web page only has to be a readable file. Without a look only the
// extension speaks.
FileVerdict whatItIs(const QString& path, const std::optional<FirstLook>& look = std::nullopt);
// The kind by extension alone (whatItIs without a look).
WallpaperKind kindOf(const QString& path);
// Whether one file of a web folder (path relative to the folder) is copied into the library.
bool entersLibrary(const QString& relativePath, bool isExecutable);
// Portrait content fits, everything else fills.
FitMode defaultFit(qint64 width, qint64 height);
QString titleFor(const QString& source, bool isFolder, const std::optional<QString>& given);
// "items", the id, then "index.html" for a folder or the source's last component.
QStringList relativePathFor(const QString& id, const QString& source, bool isFolder);
// The text of a refusal for a file whose kind is none.
QString unsupportedTypeReason(const QString& path);
// The refusal of something that could not be read, in words the user can act on: by the system's error
// number, or, with `error` 0, by the kind of entry (st_mode) that is neither a file nor a folder.
QString couldNotRead(int error, unsigned mode = 0);
// Whether a failed write or a folder that could not be made met a full disk (or a full quota).
bool isDiskFull(int error);
// The system's words for a failed write or move of the library's files, a full disk said plainly.
QString systemWords(int error);
// Whether `reason` ends in systemWords' words for a full disk.
bool saysDiskFull(const QString& reason);
// A failure's kind ("fileNotCopied", "folderNotCreated", "fileReadNoPermission") as the person reads it;
// the kind itself stays the code's name for it. A kind not known here is given as it is.
QString failureKindName(const QString& kind);
// The import's refusal of a file it could not read to hash it, with couldNotRead's reason after the words.
QString couldNotHash(const QString& readRefusal);
// The refusal of a file that changed between the first look and the end of its copy.
QString changedWhileImported();
// The reason given for a file handed to an import that a quit cut short before it came in.
QString cutShortByQuit();
// Why a file handed over to a run that ended without a quit (killed, crashed, its power cut) is not in.
QString cutShortByEnd();
// Files refused, each with its reason, said in one sentence: the files of each reason named together
// ("a.avi, b.avi and c.avi: <reason>"), the reasons in the order they first came, joined by "; ".
QString refusedFiles(const QList<std::pair<QString, QString>>& refusals);

ImportOutcome decideImport(bool exists, bool isFolder, bool hasIndexHTML, const QString& file,
                           const std::optional<QString>& hash,
                           const QList<std::pair<QString, QString>>& held);

// Whether cached copies keyed by a removed item's content may go: no remaining item holds that content.
bool forgetDerivedCache(const QString& removedSha256, const QList<QString>& remainingSha256);

// A SHA-256 as the library records it: exactly 64 hexadecimal digits, in either case. Its first 16 name
// the cached copies of the item's file, so anything else (an edited library.json) has no cached copy.
bool isSha256(const QString& text);

// Ids and paths in library.json are outside input. An id is the library's own when it is exactly 12
// characters 0-9 or a-f, the form the import makes.
bool isLibraryID(const QString& id);
// A relative path the store may follow: "items/<id>/…" with a library id, at least one name below the
// item folder, and no ".", ".." or absolute parts ("/" and "\" both separate, empty parts are skipped).
bool isItemPath(const QString& id, const QString& relativePath);

}
