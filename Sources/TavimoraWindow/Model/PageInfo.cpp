/*
 * Gives the sidebar its page order and, for each page, the title, symbol and identifier. The
 * switches have no default label, so a compiler that warns about unhandled enumerators can point
 * out a page added without a title or symbol.
 */
#include "Model/PageInfo.h"

namespace tavimora {

QList<Page> allPages()
{
    return {Page::library, Page::browse, Page::playlists, Page::screens, Page::settings};
}

QString pageTitle(Page page)
{
    switch (page) {
    case Page::library:
        return QStringLiteral("Library");
    case Page::browse:
        return QStringLiteral("YouTube");
    case Page::playlists:
        return QStringLiteral("Playlists");
    case Page::screens:
        return QStringLiteral("Screens");
    case Page::settings:
        return QStringLiteral("Settings");
    }
    // Reached only by a value that is none of the enumerators above; the result is then a null
    // string.
    return {};
}

QString pageSymbol(Page page)
{
    switch (page) {
    case Page::library:
        return QStringLiteral("photo.stack");
    case Page::browse:
        return QStringLiteral("play.rectangle");
    case Page::playlists:
        return QStringLiteral("list.bullet.rectangle");
    case Page::screens:
        return QStringLiteral("display.2");
    case Page::settings:
        return QStringLiteral("gearshape");
    }
    return {};
}

QString pageIdentifier(Page page)
{
    // Follows toString, not the title, so rewording a title leaves the identifier as it was.
    return QStringLiteral("nav.") + toString(page);
}

}
