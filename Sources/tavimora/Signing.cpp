/*
 * Fixes the release answer at compile time through TAVIMORA_RELEASE and shares one option list,
 * built on the first call.
 */
#include "Signing.h"

namespace tavimora::Signing {

bool isDeveloperIDRelease()
{
#ifdef TAVIMORA_RELEASE
    return true;
#else
    return false;
#endif
}

const QStringList& testOptions()
{
    static const QStringList options{QStringLiteral("--downloader-releases"),
                                     QStringLiteral("--downloader-key"),
                                     QStringLiteral("--update-downloader")};
    return options;
}

}
