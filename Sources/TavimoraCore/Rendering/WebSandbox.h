#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a web wallpaper may load and how its folder's files are served. Every function is pure.
namespace tavimora::WebSandbox {

// A fixed domain under ".local" and the one host inside it that serves every wallpaper's files.
inline constexpr char sandboxDomain[] = "sandbox.tavimora.local";
inline constexpr char mappedHost[] = "wallpaper.sandbox.tavimora.local";

// Sent with HTML documents of wallpapers without network permission.
inline constexpr char contentSecurityPolicy[] =
    "default-src 'self' data: blob:; script-src 'self' data: blob: 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' data: blob: 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
    "font-src 'self' data: blob:; connect-src 'self' data: blob:; frame-src 'none'; object-src 'none'; "
    "base-uri 'self'; form-action 'none'";

// Maps a request path (still percent-encoded) onto a file inside the wallpaper folder `root` (an absolute
// path). None when the request must be refused; ".." can never climb out and the folder itself is never
// an answer. An empty path means "index.html".
std::optional<QString> resolveWithinRoot(const QString& root, const QString& requestPath);

// Decodes percent escapes once; escapes that do not form valid UTF-8 stay as they were written.
QByteArray unescapeOnce(const QByteArray& path);

// The lower-cased extension of the last path component including its dot; empty when there is none.
QString fileExtension(const QString& path);
// The content type for a file path; "application/octet-stream" for anything not in the table.
QString contentType(const QString& path);
bool isHtmlDocument(const QString& path);

// Whether a wallpaper's page may navigate to or load `url`. Without network permission only data, about
// and blob URLs and web addresses inside the sandbox domain pass. File and javascript URLs never pass,
// whatever the permission: a page must not read local files or run script through a navigation.
bool isAllowed(const QString& url, bool allowNetwork);

// The host of a hierarchical part (the text after the scheme's colon), lower-cased; none when it has none
// or when it is not a plain DNS name of letters, digits and hyphens.
std::optional<QString> hostOf(const QString& hierarchicalPart);

}
