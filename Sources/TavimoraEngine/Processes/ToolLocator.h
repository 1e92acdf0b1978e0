#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Finds the outside programs Tavimora runs (ffmpeg, ffprobe, yt-dlp, the upscaler): the folder of the
// executable, then its ../share/tavimora/, then /usr/bin. Tests put their own folders in front of none.
namespace tavimora::ToolLocator {

// The folders searched, in order.
QStringList searchFolders();
// Replaces the folders searched (tests); an empty list restores the usual ones. Safe on any thread.
void setSearchFolders(const QStringList& folders);

// The first executable regular file of that name in the search folders, cleaned; none when missing.
std::optional<QString> find(const QString& tool);
// The tool of the same installation as `sibling` (ffprobe beside the ffmpeg in use): the one in the
// sibling's folder, else as find answers.
std::optional<QString> findBeside(const QString& tool, const QString& sibling);
// Whether `path` lies in the application's own folders (the executable's and its ../share/tavimora/),
// as a shipped copy does, rather than elsewhere on the system.
bool isShipped(const QString& path);
// As find, but a missing tool gives its path in the last search folder, so that running it fails with
// the system's own "No such file" reason.
QString path(const QString& tool);

}
