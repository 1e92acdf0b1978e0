#include "Pages/Library/LibraryFilter.h"

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

LibraryItem item(const QString& id, WallpaperKind kind, const QString& file, const QString& title,
                 std::optional<QString> author = std::nullopt, QList<QString> tags = {})
{
    LibraryItem made(id, kind, QStringLiteral("items/") + id + u'/' + file, title, QString());
    made.author = std::move(author);
    made.tags = std::move(tags);
    return made;
}

const QList<LibraryItem>& library()
{
    static const QList<LibraryItem> items{
        item("sea", WallpaperKind::video, "sea.mp4", "Foo Bar Harbour"),
        item("cat", WallpaperKind::image, "cat.GIF", "Cat", QStringLiteral("Foosball Team"), {"barn"}),
        item("peak", WallpaperKind::image, "peak.jpg", "Peak", std::nullopt, {"mountain", "snow"}),
        item("spin", WallpaperKind::image, "spin.apng", "Spinner"),
        item("page", WallpaperKind::web, "index.html", "Clock page"),
        item("flat", WallpaperKind::solid, "", "Flat"),
        // Title written with a decomposed e and acute accent.
        item("cafe", WallpaperKind::image, "cafe.png", QStringLiteral("Cafe\u0301 at night")),
    };
    return items;
}

QList<QString> shownIDs(const QString& search, KindFilter filter = KindFilter::all)
{
    QList<QString> ids;
    for (qsizetype index : shownItems(library(), search, filter))
        ids.append(library()[index].id);
    return ids;
}

}

TEST(LibraryFilter, SearchWords)
{
    EXPECT_EQ(searchWords("  Foo   BAR  "), QList<QString>({"foo", "bar"}));
    EXPECT_EQ(searchWords("     "), QList<QString>());
    EXPECT_EQ(searchWords("foo\tbar"), QList<QString>({"foo\tbar"}));
    // Unicode's own lower case, whatever the locale: a capital dotted I keeps its dot.
    EXPECT_EQ(searchWords(QStringLiteral("\u0130STANBUL")),
              QList<QString>({QStringLiteral("i\u0307stanbul")}));
}

TEST(LibraryFilter, ShownItemsKeepOrderAndNeedEveryWord)
{
    struct Case
    {
        QString search;
        KindFilter filter;
        QList<QString> expected;
    };
    const QList<Case> cases{
        {"", KindFilter::all, {"sea", "cat", "peak", "spin", "page", "flat", "cafe"}},
        {"   ", KindFilter::all, {"sea", "cat", "peak", "spin", "page", "flat", "cafe"}},
        // Words in any field and order, as parts of longer words; author and tags count.
        {"  Foo   BAR  ", KindFilter::all, {"sea", "cat"}},
        {"bar foo", KindFilter::all, {"sea", "cat"}},
        {"snow mount", KindFilter::all, {"peak"}},
        // The kind label makes the kind searchable.
        {"video", KindFilter::all, {"sea"}},
        {"animated", KindFilter::all, {"cat", "spin"}},
        {"unknown", KindFilter::all, {"flat"}},
        // A tab is no separator, and a word never spans two fields.
        {"foo\tbar", KindFilter::all, {}},
        {"harbourvideo", KindFilter::all, {}},
        // Canonically equal text matches whichever way either side was written.
        {QStringLiteral("caf\u00e9"), KindFilter::all, {"cafe"}},
        {QStringLiteral("CAFE\u0301"), KindFilter::all, {"cafe"}},
        {"nothing-like-this", KindFilter::all, {}},
        // Kind filters: gif and apng are animated, not pictures; kinds none and solid only under all.
        {"", KindFilter::pictures, {"peak", "cafe"}},
        {"", KindFilter::animated, {"cat", "spin"}},
        {"", KindFilter::videos, {"sea"}},
        {"", KindFilter::web, {"page"}},
        {"cat", KindFilter::pictures, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownIDs(c.search, c.filter), c.expected)
            << c.search.toStdString() << " / " << toString(c.filter).toStdString();
}

TEST(LibraryFilter, KindDecidesVideosAndWebNotTheFileName)
{
    // A video stored under a picture's extension is still a video.
    const LibraryItem odd = item("odd", WallpaperKind::video, "odd.gif", "Odd");
    EXPECT_TRUE(admits(KindFilter::videos, odd));
    EXPECT_FALSE(admits(KindFilter::animated, odd));
    const LibraryItem noExtension = item("bare", WallpaperKind::image, "bare", "Bare");
    EXPECT_TRUE(admits(KindFilter::pictures, noExtension));
}

TEST(LibraryFilter, RawValuesAreTheSegmentLabels)
{
    QList<QString> labels;
    for (KindFilter filter : allKindFilters()) {
        labels.append(toString(filter));
        EXPECT_EQ(kindFilterFromString(toString(filter)), filter);
    }
    EXPECT_EQ(labels, QList<QString>({"All", "Pictures", "Animated", "Videos", "Web"}));
    EXPECT_EQ(kindFilterFromString("all"), std::nullopt);
}

}
