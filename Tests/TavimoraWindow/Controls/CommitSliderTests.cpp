/*
 * Checks when a slider row hands its value to its owner: once on release after a drag, or once
 * after a 400 ms wait when the value moves without a press. A small harness builds the row with a
 * timer factory of its own, so the tests end the wait by hand, and records every committed value.
 * The tests move the inner slider in thousandths of the range and compare the shown text with what
 * was committed. Values set from outside are display only and must not come back as commits.
 */
#include "Controls/CommitSlider.h"
#include "Shell/WindowServices.h"

#include <QLabel>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavimora::test {

namespace {

// A row whose 0.4 s wait the test fires by hand, and the owner's side: what it received.
struct Row
{
    // Each value handed to the owner, in order, so the length also shows how often it happened.
    std::vector<double> commits;
    // Not owned: each timer belongs to the parent it was created with, so these pointers must not
    // be used once that parent is gone.
    std::vector<QTimer*> timers;
    WindowServices services;
    std::unique_ptr<CommitSlider> slider;

    explicit Row(CommitSlider::Range range = {0, 1}, double value = 0)
    {
        // Set before the slider is built, because the slider is given the services in its
        // constructor. The callbacks capture this object, so a row has to stay where it was made.
        services.makeTimer = [this](QObject* parent) {
            auto* timer = new QTimer(parent);
            timers.push_back(timer);
            return timer;
        };
        slider = std::make_unique<CommitSlider>(
            "Sharpen", range, [](double v) { return QString::asprintf("%.0f%%", v * 100); }, "detail.sharpness",
            [this](double v) { commits.push_back(v); }, services);
        // Plays the model's first value, which shows in the row without being committed.
        slider->setValue(value);
    }

    QTimer* wait() const { return timers.at(0); }
    bool waiting() const { return wait()->isActive(); }
    // The wait runs out.
    void elapse() const
    {
        // Stopped first, as a wait that ran out is no longer active; timeout is then invoked by
        // name, because QTimer's signal is private to it.
        wait()->stop();
        QMetaObject::invokeMethod(wait(), "timeout");
    }
    // A user's move to `position` thousandths of the range.
    void move(int position) const { slider->slider()->setValue(position); }
    // The press comes before the moves, which makes them a drag: they stay pending until
    // release().
    void drag(const std::vector<int>& positions) const
    {
        slider->slider()->setSliderDown(true);
        for (int p : positions)
            move(p);
    }
    void release() const { slider->slider()->setSliderDown(false); }
};

}

TEST(CommitSlider, ReleaseCommitsOnceAndNoWaitFollows)
{
    Row row;
    row.drag({100, 200, 300});
    // The label follows the hand, but the owner hears nothing until the release.
    EXPECT_TRUE(row.commits.empty());
    EXPECT_EQ(row.slider->valueText(), "30%");
    row.release();
    // Only the last position counts: 300 thousandths of 0 to 1 is 0.3.
    EXPECT_EQ(row.commits, std::vector<double>({0.3}));
    EXPECT_FALSE(row.waiting());
    EXPECT_FALSE(row.slider->live());
}

TEST(CommitSlider, MovesWithoutReleaseCommitOnceAfterTheLastWait)
{
    Row row;
    // No press, as with the keyboard or the wheel, so no release will follow and the wait has to
    // commit.
    row.move(100);
    ASSERT_TRUE(row.waiting());
    EXPECT_EQ(row.wait()->interval(), 400);
    row.move(200); // each move restarts the same wait
    row.move(300);
    EXPECT_EQ(row.timers.size(), 1u);
    EXPECT_TRUE(row.commits.empty());
    row.elapse();
    EXPECT_EQ(row.commits, std::vector<double>({0.3}));
    // A late timeout finds nothing pending.
    QMetaObject::invokeMethod(row.wait(), "timeout");
    EXPECT_EQ(row.commits.size(), 1u);
}

TEST(CommitSlider, CommittedValuesAreRoundedToHundredths)
{
    // Halves round away from zero: position 125 is 0.125 and becomes 0.13, while 124 becomes 0.12.
    const std::pair<int, double> cases[] = {{456, 0.46}, {125, 0.13}, {124, 0.12}, {1000, 1.0}, {0, 0.0}};
    for (const auto& [position, committed] : cases) {
        // Starts at 0.5 because none of the cases is position 500. A row starting at 0 would see
        // no change for the case at 0, and so nothing to commit.
        Row row({0, 1}, 0.5);
        row.drag({position});
        EXPECT_NEAR(row.slider->live().value(), position / 1000.0, 1e-12); // shown unrounded meanwhile
        row.release();
        ASSERT_EQ(row.commits.size(), 1u);
        EXPECT_DOUBLE_EQ(row.commits[0], committed) << position;
    }
    // Away from zero below it too; 0.125 is exact in binary, so this is a true half.
    EXPECT_DOUBLE_EQ(CommitSlider::rounded(-0.125), -0.13);
}

TEST(CommitSlider, AwayAndBackStillCommits)
{
    Row row({0, 1}, 0.5);
    // Ends where it began, at 500. That the user moved it is what counts, not whether the value
    // differs.
    row.drag({600, 500});
    row.release();
    EXPECT_EQ(row.commits, std::vector<double>({0.5}));
}

TEST(CommitSlider, APendingValueDiesWithItsRow)
{
    Row row;
    row.move(700);
    // Destroying the row must not commit the 0.7 that is still waiting.
    row.slider.reset();
    EXPECT_TRUE(row.commits.empty());
}

TEST(CommitSlider, ShowsAStoredValueOutsideItsRangeAndNeverCommitsTheClamp)
{
    // The stored 0.3 lies below the range. Drawing the handle at the lower end moves the inner
    // slider, and that move must not pass for the user's.
    Row row({0.5, 1}, 0.3);
    EXPECT_EQ(row.slider->valueText(), "30%");
    EXPECT_EQ(row.slider->slider()->value(), 0); // drawn at the lower end
    EXPECT_FALSE(row.waiting());
    // The same above the range: the text tells the stored value, not the limit of 1.
    row.slider->setValue(1.4);
    EXPECT_EQ(row.slider->valueText(), "140%");
    EXPECT_TRUE(row.commits.empty());
    EXPECT_FALSE(row.waiting());
}

TEST(CommitSlider, ShowsTheModelAfterACommitAndIgnoresItWhilePending)
{
    Row row({0, 1}, 0.2);
    row.drag({800});
    // While a value is pending the row keeps showing the user's 0.8 but remembers 0.1 for
    // afterwards.
    row.slider->setValue(0.1); // an outside change while the hand moves
    EXPECT_EQ(row.slider->valueText(), "80%");
    row.release();
    // The owner refused: the model still holds 0.1, and that is what shows.
    EXPECT_EQ(row.slider->valueText(), "10%");
    // 0.1 of the range 0 to 1 is position 100, so handle and text agree again.
    EXPECT_EQ(row.slider->slider()->value(), 100);
}

TEST(CommitSlider, TheValueTextIsNeverCut)
{
    // The wallpaper page's own sharpening says so at 0, in words far wider than a percentage.
    WindowServices services;
    services.makeTimer = [](QObject* parent) { return new QTimer(parent); };
    // Stays 0, so the formatter gives the long text for a value of 0.
    double own = 0;
    CommitSlider slider(
        "Sharpen", {0, 1},
        [&own](double v) { return v <= 0 ? QString(own ? "Off" : "Off for this wallpaper") : QString::number(v); },
        "detail.sharpness", [](double) {}, services);
    slider.setValue(0);
    // A narrow row, where the label has to hold its width against the title and the slider.
    slider.resize(300, 30);
    static_cast<QWidget&>(slider).show();
    // The label is found by its text, since the row shows other labels as well.
    QLabel* text = nullptr;
    for (QLabel* label : slider.findChildren<QLabel*>())
        if (label->text() == slider.valueText())
            text = label;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(slider.valueText(), "Off for this wallpaper");
    EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(slider.valueText()));
    // A percentage still gets its 50 points.
    Row row;
    QLabel* percent = nullptr;
    for (QLabel* label : row.slider->findChildren<QLabel*>())
        if (label->text() == row.slider->valueText())
            percent = label;
    ASSERT_NE(percent, nullptr);
    EXPECT_GE(percent->width(), 50);
}
}
