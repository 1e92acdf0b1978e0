#pragma once

#include "Support/Result.h"

#include <QString>

// Where Tavimora keeps its files on a Linux desktop (XDG base directories) and small path rules.
namespace tavimora::Paths {

QString configFolder(); // $XDG_CONFIG_HOME/Tavimora: settings, saver plan, lock file
QString dataFolder();   // $XDG_DATA_HOME/Tavimora
QString stateFolder();  // $XDG_STATE_HOME/Tavimora
QString cacheFolder();  // $XDG_CACHE_HOME/Tavimora
QString libraryRoot();  // the library's default root
QString logFolder();    // daily log files
QString crashFolder();  // crash reports
QString toolsFolder();  // the downloader's update folder
QString screenSaversFolder();

// The private per-user temporary folder ($XDG_RUNTIME_DIR/tavimora, else $TMPDIR/tavimora-<uid>),
// created 0700. Fails when it exists but is a symlink, not a folder, or not ours.
Result<QString> privateTempFolder();

// Absolute, with "." and ".." resolved lexically and no trailing slash.
QString standardized(const QString& path);

// Whether `path` is `folder` itself or lies below it, compared lexically after standardizing.
bool isInside(const QString& folder, const QString& path, bool allowSame = false);

// The path with its deepest existing part resolved through every link and the rest appended; empty when
// that part is a dangling link or cannot be resolved.
QString resolveDeepest(const QString& path);
// Whether `path`, its links resolved as far as it exists, is `folder` (with `allowSame`) or lies below it:
// the one check before anything is read or written through a path that came from outside. The folders
// above `folder` may be links; `folder` itself being a link that leads elsewhere does not count.
bool staysInside(const QString& folder, const QString& path, bool allowSame = false);
// Whether a relative path is safe to join to a folder: not empty, not absolute, no "." or ".."
// parts, no empty parts, no NUL.
bool isSafeRelative(const QString& relative);

}
