/*
 * Drives the flash warning bar through the model and checks what it shows, how much room it takes
 * and what its buttons report. A FlashFixture lays the bar out in a column, warn() puts a warning
 * into the model, and the tests then find the bar's parts by id and read their visibility, text,
 * height or pixels. Clicks are judged by the calls recorded in the fixture's actions. Layout
 * changes settle only when events are processed, so warn() and each later resize pump the event
 * loop before anything is measured.
 */
#include "Controls/FlashBar.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Controls/Theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// The bar in a column between two fixed strips, as the window stacks it over the player bar.
struct FlashFixture : ModelFixture
{
    // Parent of the three widgets below, which it deletes with itself. As a member of the derived
    // fixture it is destroyed before anything in ModelFixture, so the bar is gone first.
    QWidget column;
    QWidget* above = nullptr;
    FlashBar* bar = nullptr;
    QWidget* below = nullptr;

    FlashFixture()
    {
        auto* layout = new QVBoxLayout(&column);
        // Margins and spacing are zero so that heights add up exactly: the 400 high column less
        // the 60 high strip leaves 340 for the page while the bar is hidden.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        above = new QWidget(&column);
        above->setMinimumHeight(200);
        bar = new FlashBar(model, &column);
        below = new QWidget(&column);
        below->setFixedHeight(60);
        // The only stretch in the column goes to this widget, so every pixel the bar takes is lost
        // here and roomAbove() can measure it.
        layout->addWidget(above, 1);
        layout->addWidget(bar);
        layout->addWidget(below);
        column.resize(700, 400);
        column.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&column));
    }

    // Key and name are fixed because the tests vary only the two flags. With stillPlaying false
    // the bar shows its stopped form, the one that offers the play button.
    void warn(bool stillPlaying, bool dismissed = false)
    {
        model.setFlashWarning(AppModel::FlashWarning{"key", "Strobe", stillPlaying, dismissed});
        QApplication::processEvents();
    }
    // The room the page above gets: everything the bar does not take.
    int roomAbove() const { return above->height(); }
};

}

TEST(FlashBar, TakesNoRoomWithoutAWarningToShow)
{
    FlashFixture f;
    EXPECT_FALSE(f.bar->isVisible());
    EXPECT_EQ(f.roomAbove(), 340);

    // A dismissed warning must count as no warning at all, down to the last pixel of height.
    f.warn(true, /*dismissed=*/true);
    EXPECT_FALSE(f.bar->isVisible());
    EXPECT_EQ(f.roomAbove(), 340);

    f.warn(false);
    EXPECT_TRUE(f.bar->isVisible());
    // Compared with "less than" because the bar's own height depends on the font and style in use.
    EXPECT_LT(f.roomAbove(), 340);
    EXPECT_NE(findById(&f.column, "flash.bar"), nullptr);
}

TEST(FlashBar, StoppedWallpaperOffersToPlayAnyway)
{
    FlashFixture f;
    f.warn(true);
    EXPECT_EQ(byId<QLabel>(&f.column, "flash.text")->text(), FlashBar::kStillPlayingText);
    // The button exists in both forms and is only hidden here, so the lookup by id succeeds before
    // its visibility is read.
    EXPECT_FALSE(byId<QPushButton>(&f.column, "flash.playAnyway")->isVisible());

    f.warn(false);
    EXPECT_EQ(byId<QLabel>(&f.column, "flash.text")->text(), FlashBar::kStoppedText);
    auto* playAnyway = byId<QPushButton>(&f.column, "flash.playAnyway");
    ASSERT_TRUE(playAnyway->isVisible());
    EXPECT_EQ(playAnyway->toolTip(), "Turn off the flash guard and resume");
    QTest::mouseClick(playAnyway, Qt::LeftButton);
    QTest::mouseClick(byId<QPushButton>(&f.column, "flash.dismiss"), Qt::LeftButton);
    // The list is compared as a whole, so it also fails on a doubled call or on the wrong order.
    EXPECT_EQ(f.actions.names(), QStringList({"playFlashingAnyway", "dismissFlashWarning"}));

    // The application marks it dismissed; the bar goes and the warning stays in the model.
    f.model.editFlashWarning([](AppModel::OptionalFlashWarning& warning) { warning->dismissed = true; });
    EXPECT_FALSE(f.bar->isVisible());
    EXPECT_TRUE(f.model.flashWarning().has_value());
}

TEST(FlashBar, WithoutActionsTheButtonsDoNothing)
{
    FlashFixture f;
    f.withoutActions();
    f.warn(false);
    QTest::mouseClick(byId<QPushButton>(&f.column, "flash.dismiss"), Qt::LeftButton);
    QTest::mouseClick(byId<QPushButton>(&f.column, "flash.playAnyway"), Qt::LeftButton);
    // Neither click may record a call, and the bar stays up because the warning in the model has
    // not changed.
    EXPECT_TRUE(f.actions.calls.empty());
    EXPECT_TRUE(f.bar->isVisible());
}

TEST(FlashBar, ALongWarningWrapsToThreeLinesAtMost)
{
    FlashFixture f;
    f.warn(false);
    // Down from 700, so that the text no longer fits on one line.
    f.column.resize(360, 400);
    QApplication::processEvents();
    auto* text = byId<QLabel>(&f.column, "flash.text");
    // Measured against plain labels in the same font holding one and four lines.
    const auto linesHigh = [&](const QString& lines) {
        QLabel reference(lines);
        reference.setFont(text->font());
        return reference.sizeHint().height();
    };
    // Taller than one line and lower than four leaves two or three lines as the passing heights.
    EXPECT_GT(text->height(), linesHigh("1")) << "the warning does not wrap";
    EXPECT_LT(text->height(), linesHigh("1\n2\n3\n4"));

    // What shows is the beginning of the warning: its first line is drawn, its last is not.
    const auto drawn = [&](const QString& first, const QString& last) {
        // The filler is 60 times 8 characters, far more than three lines of this narrow label can
        // hold, so the last word has to fall outside what is drawn.
        text->setText(first + "\n" + QString("flashes ").repeated(60) + last);
        QApplication::processEvents();
        return text->grab().toImage();
    };
    // Reference picture for two comparisons that each change one word: a different first word must
    // alter the pixels, a different last word must not.
    const QImage shown = drawn("Alpha", "end");
    EXPECT_NE(drawn("Omega", "end"), shown) << "the first line is not shown";
    EXPECT_EQ(drawn("Alpha", "END"), shown) << "the last line is shown";
}

TEST(FlashBar, AWarningTallerThanThreeLinesKeepsItsFirstLineWhole)
{
    FlashFixture f;
    f.warn(false);
    auto* text = byId<QLabel>(&f.column, "flash.text");
    // Narrow enough that the warning needs four lines or more.
    int width = 700;
    // Narrows the column by 20 at a time until the text needs more than three lines at the label's
    // real width, or until the column is down to 200. Events must run in each round, or the label
    // would keep its old width and the condition would not move.
    while (width > 200 && text->heightForWidth(text->width()) <= text->fontMetrics().lineSpacing() * 3) {
        width -= 20;
        f.column.resize(width, 400);
        QApplication::processEvents();
    }
    // Tells the two ways out of the loop apart: if it ended on the width limit, the rest of the
    // test would prove nothing.
    ASSERT_GT(text->heightForWidth(text->width()), text->fontMetrics().lineSpacing() * 3);
    // What the label shows: ink starts below its top edge, so the first line is not sliced off.
    const QImage shown = text->grab().toImage();
    // The top right corner serves as the background colour, so the check needs no knowledge of the
    // theme.
    const QColor paper = shown.pixelColor(shown.width() - 1, 0);
    auto inkInRow = [&](int y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            // The differences of the three channels are summed: a pixel 50 away in each gives 150
            // and counts as ink, one 30 away gives 90 and does not, which leaves out faint
            // smoothing.
            if (std::abs(c.red() - paper.red()) + std::abs(c.green() - paper.green()) +
                    std::abs(c.blue() - paper.blue()) >
                120)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(inkInRow(0));
    bool firstLineInked = false;
    // Ink has to turn up within the first line's height as well, otherwise a blank label would
    // pass the check on row 0.
    for (int y = 1; y < text->fontMetrics().lineSpacing(); ++y)
        firstLineInked = firstLineInked || inkInRow(y);
    EXPECT_TRUE(firstLineInked);
}
TEST(FlashBar, TheWarningTriangleIsCrimson)
{
    FlashFixture f;
    f.warn(false);
    const QImage symbol = seenOnScreen(byId(&f.column, "flash.symbol"));
    // Stops here without a picture, so a failed capture is not reported as a wrong colour.
    ASSERT_FALSE(symbol.isNull()) << "no framebuffer";
    EXPECT_GT(pixelsNear(symbol, Theme::crimson()), 20);
}

}
