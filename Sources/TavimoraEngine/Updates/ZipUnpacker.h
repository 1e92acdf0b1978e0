#pragma once

#include <QString>

// Unpacks a downloaded zip into a fresh folder with libarchive, refusing every entry that could reach
// outside it: absolute paths, "..", links that lead out (followed through the links unpacked before
// them), hard links, devices and other special files. Nothing is ever written through a link. Execute
// bits are kept; owners, set-id bits and write bits for the group or others never.
namespace tavimora::ZipUnpacker {

// Creates `folder` (its parent must exist; it must not exist yet) and unpacks into it. Empty on
// success, else what went wrong; the folder is then left for the caller to remove.
QString unpack(const QString& zipPath, const QString& folder);

}
