/*
 * Works the mute button and the slider as a user would and checks the setSound calls that go out,
 * then changes the model and checks what slider and label show. A user's move goes out as an
 * action, and the display follows the model alone. The fixture's actions record calls and store
 * nothing, so the model keeps its values until a test sets them. The slider counts in thousandths
 * of the volume: 250 is 0.25.
 */
#include "Controls/SoundControl.h"

#include "Controls/Theme.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Sound.h"

#include <QApplication>

#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// The model lives in the base, so it exists before the control that refers to it and outlives it.
struct SoundFixture : ModelFixture
{
    SoundControl control{model};

    QToolButton* toggle() { return byId<QToolButton>(&control, "sound.toggle"); }
    QSlider* slider() { return byId<QSlider>(&control, "sound.volume"); }
    QLabel* label() { return byId<QLabel>(&control, "sound.label"); }

    // The last call as (muted, volume). With no call it records a failure and returns (false,
    // 0.0), since back() on an empty list is undefined.
    std::pair<bool, double> lastSent() const
    {
        const auto calls = actions.named("setSound");
        EXPECT_FALSE(calls.empty());
        if (calls.empty())
            return {};
        return {calls.back().arg<bool>(0), calls.back().arg<double>(1)};
    }
};

}

TEST(SoundControl, MuteButtonSendsTheToggledSetting)
{
    struct Case
    {
        bool muted;
        double volume;
        bool sentMuted;
        double sentVolume;
    };
    // Unmuting at volume 0 sends 0.5, as zero would leave it silent; at 0.3 the stored volume is
    // kept. Muting sends the volume along unchanged, so 0.7 is there to come back to.
    const QList<Case> cases{{true, 0.0, false, 0.5}, {true, 0.3, false, 0.3}, {false, 0.7, true, 0.7}};
    for (const Case& c : cases) {
        SoundFixture f;
        f.model.setSoundMuted(c.muted);
        f.model.setVolume(c.volume);
        QTest::mouseClick(f.toggle(), Qt::LeftButton);
        EXPECT_EQ(f.lastSent(), std::make_pair(c.sentMuted, c.sentVolume)) << c.muted << " " << c.volume;
        EXPECT_EQ(f.actions.count("setSound"), 1);
    }
}

TEST(SoundControl, EverySliderMoveIsSentAtOnce)
{
    SoundFixture f;
    f.control.show();
    // Muted, the slider starts at zero despite the stored 0.6, so the drag below also has to turn
    // the sound on.
    f.model.setSoundMuted(true);
    f.model.setVolume(0.6);

    // A drag reports each position it passes; each one is sent, not only the last.
    f.slider()->setSliderDown(true);
    f.slider()->setSliderPosition(400);
    f.slider()->setSliderPosition(250);
    // Letting go must not send a third call: the count below is one for each position.
    f.slider()->setSliderDown(false);
    ASSERT_EQ(f.actions.count("setSound"), 2);
    // Position 250 of 1000 is 0.25, and a move above zero sends muted as false.
    EXPECT_EQ(f.lastSent(), std::make_pair(false, 0.25));

    // Muted, the slider already stands at zero: Home moves nothing and sends nothing.
    f.actions.clear();
    f.slider()->setFocus();
    QTest::keyClick(f.slider(), Qt::Key_Home);
    EXPECT_EQ(f.actions.count("setSound"), 0);

    // To zero while on stays on.
    f.actions.clear();
    // Unmuting puts the slider back at the stored 0.6, so Home now has a way to go and sends a
    // call.
    f.model.setSoundMuted(false);
    QTest::keyClick(f.slider(), Qt::Key_Home);
    EXPECT_EQ(f.lastSent(), std::make_pair(false, 0.0));
}

TEST(SoundControl, ShowsOnlyWhatTheModelStores)
{
    SoundFixture f;
    f.model.setSoundMuted(false);
    f.model.setVolume(0.4);
    // The recording actions store nothing: a move snaps back to the model's volume.
    f.slider()->setSliderPosition(900);
    EXPECT_EQ(f.actions.count("setSound"), 1);
    EXPECT_EQ(f.slider()->value(), 400);
    // A value the model stores is shown, without sending it back.
    f.actions.clear();
    // Setting the slider from the model must not count as a user's move, or each stored value
    // would be sent out again.
    f.model.setVolume(0.75);
    EXPECT_EQ(f.slider()->value(), 750);
    EXPECT_EQ(f.actions.count("setSound"), 0);

    // Without actions nothing is sent and nothing moves.
    f.withoutActions();
    // The model is on at 0.75, so the slider must still read 750 after both attempts.
    QTest::mouseClick(f.toggle(), Qt::LeftButton);
    f.slider()->setSliderPosition(100);
    EXPECT_EQ(f.actions.count("setSound"), 0);
    EXPECT_EQ(f.slider()->value(), 750);
}

TEST(SoundControl, SliderStandsWhereTheLabelSays)
{
    SoundFixture f;
    f.model.setVolume(0.8);
    f.model.setSoundMuted(true);
    EXPECT_EQ(f.label()->text(), "off");
    EXPECT_EQ(f.slider()->value(), 0);
    // Unmuted, the stored volume comes back; held quiet by a rule, the slider still shows it.
    f.model.setSoundMuted(false);
    EXPECT_EQ(f.slider()->value(), 800);
    f.model.setAudible(false);
    EXPECT_EQ(f.label()->text(), "quiet");
    EXPECT_EQ(f.slider()->value(), 800);
    // None of the model changes above may come back as an action.
    EXPECT_EQ(f.actions.count("setSound"), 0);
}

TEST(SoundControl, LabelSaysWhatIsHeard)
{
    struct Case
    {
        bool muted;
        bool audible;
        double volume;
        QString text;
        bool heldQuiet;
    };
    // Mute is looked at first, then a volume of zero, then the rule: row three is silent by a rule
    // too, but shows "0%" and no crimson. 0.125 is 12.5 percent and must not be rounded up to 13.
    const QList<Case> cases{
        {false, false, 0.4, "quiet", true}, // a rule keeps it silent
        {true, false, 0.4, "off", false},   // the user's mute comes first
        {false, false, 0.0, "0%", false},
        {false, true, 0.125, "12%", false},
    };
    for (const Case& c : cases) {
        SoundFixture f;
        f.model.setSoundMuted(c.muted);
        f.model.setAudible(c.audible);
        f.model.setVolume(c.volume);
        EXPECT_EQ(f.label()->text(), c.text);
        // Compared with the expected flag, so crimson is checked both where it must appear and
        // where it must not.
        EXPECT_EQ(f.label()->palette().color(f.label()->foregroundRole()) == Theme::crimson(), c.heldQuiet)
            << c.text.toStdString();
        EXPECT_EQ(f.label()->toolTip(), c.heldQuiet ? Sound::heldQuietExplanation : QString());
    }
    SoundFixture f;
    f.model.setSoundMuted(true);
    // The tooltip tells the present state, while the accessible name tells what a click will do,
    // so the two read as opposites.
    EXPECT_EQ(f.toggle()->toolTip(), "Wallpaper sound is off");
    EXPECT_EQ(f.toggle()->accessibleName(), "Turn wallpaper sound on");
    f.model.setSoundMuted(false);
    EXPECT_EQ(f.toggle()->toolTip(), "Wallpaper sound is on");
    EXPECT_EQ(f.toggle()->accessibleName(), "Turn wallpaper sound off");
}

TEST(SoundControl, TheLabelsDigitsTakeOneWidthWhateverTheDesktopsFont)
{
    const QString unequal = familyWithUnequalDigits();
    if (unequal.isEmpty())
        GTEST_SKIP() << "every installed font has digits of one width";
    // The font belongs to the whole application, so it is put back at the end for the tests that
    // follow.
    const QFont before = QApplication::font();
    QApplication::setFont(QFont(unequal, 10));
    {
        // Built after the font change, so the control starts out with that font, and gone again
        // before the old one returns.
        SoundFixture f;
        f.model.setVolume(0.41);
        EXPECT_TRUE(digitsOfEqualWidth(f.label()->font())) << f.label()->font().family().toStdString();
    }
    QApplication::setFont(before);
}

}
