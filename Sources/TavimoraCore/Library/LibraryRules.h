#pragma once

#include "Rendering/VideoFit.h"
#include "WallpaperKind.h"

#include <QList>
#include <QSet>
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
