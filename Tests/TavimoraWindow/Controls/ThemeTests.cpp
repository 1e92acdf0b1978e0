/*
 * Draws the symbols of Theme into small images and judges them by their pixels: that something is
 * drawn, that it has the colour asked for and that symbols can be told apart. Two tests do this
 * once with the icon theme and once with it set aside by WithoutIconTheme, since symbols must hold
 * up either way. The icon theme is a setting of the whole process, so that guard has to put it
 * back. The last test checks which fonts equalDigits keeps and what it carries over when it
 * replaces one.
 */
#include "Controls/Theme.h"

#include "Model/PageInfo.h"
#include "OnScreen.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace tavimora::test {

namespace {

// The icon theme of the test, set aside for a moment: no theme has any icon then.
struct WithoutIconTheme
{
    // Members are initialised before the constructor's body runs, so these three hold the old
    // settings before it replaces them.
    const QString name = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    const QStringList paths = QIcon::themeSearchPaths();
    WithoutIconTheme()
    {
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        // The fallback has to go as well, or icons missing from the main theme would still be
        // found there.
        QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    }
    ~WithoutIconTheme()
    {
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(name);
        QIcon::setFallbackThemeName(fallback);
    }
};

// inColour counts a part of the opaque pixels, so it never exceeds opaque.
struct Ink
{
    int opaque = 0;
    int inColour = 0;
};

Ink inkOf(const QIcon& icon, const QColor& colour)
{
    // The loops use the image's own size, since a pixmap asked for at 32 by 32 can come out
    // smaller, or larger on a scaled screen.
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Leaves out the thin pixels of smoothed edges and counts only those that are mostly
            // solid.
            if (c.alpha() < 160)
                continue;
            ++ink.opaque;
            // Every channel must be less than 40 away. For blue (20, 60, 220), (50, 90, 200)
            // counts, while (70, 60, 220) is 50 off in red and does not.
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++ink.inColour;
        }
    return ink;
}

}

TEST(Theme, ASymbolInAColourIsDrawnInThatColourWithTheIconThemeAndWithoutIt)
{
    const QColor blue(20, 60, 220);
    const struct
    {
        const char* name;
        QColor colour;
    } cases[] = {
        {"exclamationmark.triangle.fill", Theme::crimson()},
        {"exclamationmark.triangle", Theme::crimson()},
        {"checkmark.circle.fill", Theme::green()},
        {"list.bullet.rectangle", blue},
        {"plus", blue},
        {"minus.circle", blue},
        // A name the table does not know still draws, in the colour asked for.
        {"no.such.symbol", blue},
    };
    for (const bool themed : {true, false}) {
        // An optional, so that the guard exists only in the second pass and is destroyed at its
        // end, which restores the theme.
        std::optional<WithoutIconTheme> bare;
        if (!themed)
            bare.emplace();
        for (const auto& c : cases) {
            const Ink ink = inkOf(Theme::symbol(QString::fromLatin1(c.name), c.colour), c.colour);
            // Needed besides the share below: an icon that draws nothing has 0 of 0 pixels in
            // colour and would pass that.
            EXPECT_GT(ink.opaque, 30) << c.name << (themed ? " themed" : " without a theme");
            // Nine tenths leaves room for shading: of 200 opaque pixels, 180 must be in the
            // colour.
            EXPECT_GE(ink.inColour, ink.opaque * 9 / 10)
                << c.name << (themed ? " themed" : " without a theme");
        }
    }
}

TEST(Theme, EveryKindHasAPlaceholderOfItsOwnAndTheNamedImagesNeverDrawAsNothing)
{
    // The placeholders of the five kinds: an animated picture's differs from a still one's.
    const QList<QString> kinds{"photo", "sparkles.rectangle.stack", "film", "globe",
                               "questionmark.square.dashed"};
    for (const bool themed : {true, false}) {
        std::optional<WithoutIconTheme> bare;
        if (!themed)
            bare.emplace();
        QList<QImage> drawn;
        for (const QString& name : kinds)
            drawn.append(Theme::symbol(name).pixmap(32, 32).toImage());
        // Starting b after a compares each pair once, ten pairs for the five kinds, and never an
        // image with itself.
        for (int a = 0; a < kinds.size(); ++a)
            for (int b = a + 1; b < kinds.size(); ++b)
                EXPECT_NE(drawn[a], drawn[b]) << kinds[a].toStdString() << " and " << kinds[b].toStdString()
                                              << (themed ? " themed" : " without a theme");
        for (const QString& name : {"plus", "minus.circle", "list.bullet.rectangle", "checkmark.circle.fill",
                                    "exclamationmark.triangle", "exclamationmark.triangle.fill"}) {
            // Only the opaque count is used here, so the colour passed in has no bearing on the
            // result.
            const Ink ink = inkOf(Theme::symbol(name), Qt::black);
            EXPECT_GT(ink.opaque, 30) << name.toStdString() << (themed ? " themed" : " without a theme");
        }
    }
}

// Every symbol the window shows finds an icon of its meaning: none is the blank page that stands in for a
// name nothing knows (a check mark on Apply, not a document).
TEST(Theme, EverySymbolOfTheWindowHasAnIconOfItsOwn)
{
    QList<QString> names{"checkmark",
                         "chevron.left",
                         "plus",
                         "xmark",
                         "photo",
                         "display.2",
                         "forward.fill",
                         "pause.fill",
                         "play.fill",
                         "speaker.slash.fill",
                         "speaker.wave.2.fill",
                         "exclamationmark.triangle",
                         "exclamationmark.triangle.fill",
                         "checkmark.circle.fill",
                         "rectangle.inset.filled",
                         "battery.25",
                         "slider.horizontal.3",
                         "house",
                         "sparkles.rectangle.stack",
                         "film",
                         "globe",
                         "questionmark.square.dashed"};
    // Taken from the pages themselves, so the symbol of a page added to allPages() is covered
    // without a change here.
    for (Page page : allPages())
        names.append(pageSymbol(page));
    // The style's file icon is the blank page the names are compared with, drawn at the same size.
    const QImage unknown = QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(32, 32).toImage();
    for (const QString& name : names) {
        const QImage drawn = Theme::symbol(name).pixmap(32, 32).toImage();
        // Images of different formats compare as unequal even when they look the same, so without
        // the conversion a blank page could pass.
        EXPECT_NE(drawn.convertToFormat(unknown.format()), unknown) << name.toStdString();
        // An empty image also differs from the blank page, so being different is not enough.
        EXPECT_GT(inkOf(Theme::symbol(name), Qt::black).opaque, 30) << name.toStdString();
    }
}

TEST(Theme, EqualDigitsKeepsAFontWhoseDigitsAreEqualAndReplacesOneWhoseAreNot)
{
    const QFont equal(QStringLiteral("DejaVu Sans"), 11);
    // Makes sure the font really used has equal digits; otherwise the next line would test the
    // wrong branch.
    ASSERT_TRUE(digitsOfEqualWidth(equal));
    // The whole font must come back equal, not just its family.
    EXPECT_EQ(Theme::equalDigits(equal), equal);

    const QString unequal = familyWithUnequalDigits();
    if (unequal.isEmpty())
        GTEST_SKIP() << "every installed font has digits of one width";
    QFont font(unequal);
    // A fractional size and an unusual weight, so that a replacement which rounds the size or
    // falls back to defaults is noticed.
    font.setPointSizeF(13.5);
    font.setWeight(QFont::DemiBold);
    const QFont replaced = Theme::equalDigits(font);
    EXPECT_TRUE(digitsOfEqualWidth(replaced));
    EXPECT_DOUBLE_EQ(replaced.pointSizeF(), 13.5);
    EXPECT_EQ(replaced.weight(), QFont::DemiBold);
}

}
