#pragma once

#include <QStringList>

// Whether this copy is a release: packaged builds are configured with TAVIMORA_RELEASE on. A release
// ignores the options that exist only for checking the downloader's self-update.
namespace tavimora::Signing {

bool isDeveloperIDRelease();
// The options a release ignores.
const QStringList& testOptions();

}
