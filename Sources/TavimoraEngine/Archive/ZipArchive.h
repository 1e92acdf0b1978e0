#pragma once

#include <QString>

#include <atomic>

// Zip files written with libarchive.
namespace tavimora::ZipArchive {

// Writes a zip of `folder` with the folder itself as its top entry (its name first in every path),
// regular files and folders only; links and anything else are left out. The zip is written beside
// `zipPath` and moved into place when whole, so a failure never leaves a partial zip. Empty on success,
// else the reason. Safe on any thread. `stop`, once true, ends the writing within a chunk, with no zip.
QString zipFolder(const QString& folder, const QString& zipPath, const std::atomic<bool>* stop = nullptr);

}
