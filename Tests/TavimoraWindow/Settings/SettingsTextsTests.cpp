/*
 * Checks the words and numbers shown on the settings page by calling the functions behind them
 * directly, with no window or model. Most tests are tables of input and expected result, so a new
 * case is one more row. Where a text depends on the time, the caller passes it in, which keeps the
 * results the same on any day. Numbers are compared exactly, since a rounded value is stored as it
 * is. Several cases cover stored values the pop-ups do not normally offer, which must be shown and
 * not dropped.
 */
#include "Controls/ItemTexts.h"
#include "Pages/Settings/SettingsTexts.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace tavimora::test {

using namespace SettingsTexts;

TEST(SettingsTexts, PowerRulesEditEachTriggerOnceInDisplayOrder)
{
    QStringList ids;
    QSet<QString> fieldsSeen;
    for (const PowerRule& rule : powerRules()) {
        ids << rule.id;
        // Each rule must edit its own field: writing through it changes nothing else.
        PowerSettings before;
        // All nine triggers start with the same action, so the single stop written below is the
        // only possible difference.
        before.onFullscreen = before.onMaximized = before.onFocused = before.onOccluded = before.onBattery =
            before.onPowerSaving = before.onLocked = before.onRemoteDesktop = before.onDisplayOff =
                PauseAction::keepRunning;
        PowerSettings after = before;
        // rule.field is a pointer to a member of PowerSettings, so one rule can read and write its
        // trigger in whichever settings object it is applied to.
        after.*rule.field = PauseAction::stop;
        int changed = 0;
        // Counts the rules that see the change. If two rules pointed at the same field, by a
        // copied row for instance, the count would be 2.
        for (const PowerRule& other : powerRules())
            changed += (after.*other.field != before.*other.field) ? 1 : 0;
        EXPECT_EQ(changed, 1) << rule.id.toStdString();
    }
    // The page builds control names from these identifiers, such as "power.battery", so a changed
    // identifier breaks lookups as well as this list.
    EXPECT_EQ(ids, QStringList({"fullscreen", "maximized", "focused", "occluded", "battery", "powersaving",
                                "locked", "remote", "displayoff"}));
    // The words each row shows, the desktop's own where the Mac's differ (the maximise button, power saver).
    const QList<QPair<QString, QString>> words{
        {"An app is fullscreen", "Only the screen it is on, unless “each screen on its own” is off."},
        {"A window is zoomed to fill the screen", "The maximise button, or a double-click on a title bar."},
        {"Any app is in front", "Anything but the desktop itself."},
        {"Windows cover most of the screen", "How much counts is set below."},
        {"On battery", "Unplugged."},
        {"Power saver mode is on", "Or the computer is running hot enough to throttle."},
        {"The screen is locked", "Nobody is there to see it."},
        {"This session is away from the screen",
         "Another user is switched in, or the session is in use from elsewhere. For Screen Sharing, use "
         "“Safe to screen-share”."},
        {"The display is asleep", "Nothing is drawn, so nothing needs decoding."},
    };
    QList<QPair<QString, QString>> shown;
    for (const PowerRule& rule : powerRules())
        shown.append({rule.label, rule.detail});
    EXPECT_EQ(shown, words);
    PowerSettings probe;
    probe.onRemoteDesktop = PauseAction::mute;
    // Index 7 is "remote" in the order checked above, which ties that rule to its field by name;
    // the loop only proves that the fields differ.
    EXPECT_EQ(probe.*powerRules()[7].field, PauseAction::mute);
    EXPECT_EQ(pauseActionLabel(PauseAction::stop), "Stop and free memory");
    EXPECT_EQ(pauseActionLabel(PauseAction::keepRunning), "Keep running");
}

TEST(SettingsTexts, SliderValuesAndCommitRoundings)
{
    struct Case
    {
        double value;
        int perUnit;
        double expected;
    };
    // Compared exactly: what is sent is what settings.json stores.
    for (const Case& c : std::initializer_list<Case>{{0.47, 20, 0.45},
                                                     {0.48, 20, 0.5},
                                                     {0.02, 20, 0.0},
                                                     {0.025, 20, 0.05},
                                                     {0.35, 20, 0.35},
                                                     {1.234, 10, 1.2},
                                                     {1.25, 10, 1.3},
                                                     {2.8, 10, 2.8},
                                                     {4.96, 10, 5.0},
                                                     {0.2, 10, 0.2}})
        EXPECT_EQ(roundToGrid(c.value, c.perUnit), c.expected) << c.value << " in 1/" << c.perUnit;

    // Zero and anything below it read as "Off", so a negative value never appears as a percentage.
    EXPECT_EQ(sharpnessText(0), "Off");
    EXPECT_EQ(sharpnessText(-0.1), "Off");
    EXPECT_EQ(sharpnessText(0.35), "35%");
    EXPECT_EQ(percentText(0.3), "30%");
    EXPECT_EQ(percentText(0.9), "90%");
    // One decimal is kept for whole seconds too.
    EXPECT_EQ(secondsText(5), "5.0s");
    EXPECT_EQ(secondsText(1.2), "1.2s");
}

TEST(SettingsTexts, ChosenTextSpeaksOfXScreenSaver)
{
    using I = SaverStatus::Installed;
    struct Case
    {
        SaverStatus status;
        QString expected;
    };
    const QString chosen = "Chosen as your screen saver.";
    const QString notChosen = "Not chosen yet: pick Tavimora in xscreensaver's settings.";
    // The idle time has three meanings: a positive number of minutes is named, with the singular
    // for 1; zero says that nothing starts by itself; and an empty optional adds no sentence at
    // all.
    for (const Case& c : std::initializer_list<Case>{
             {{I::current, true, 5}, chosen + " It starts after 5 minutes idle."},
             {{I::older, true, 1}, chosen + " It starts after 1 minute idle."},
             {{I::newer, false, 0},
              notChosen + " xscreensaver never starts a screen saver on its own: set \"Blank After\" there."},
             {{I::current, false, std::nullopt}, notChosen},
             // Not installed wins over whatever xscreensaver says.
             {{I::no, true, 5}, "Install it, then choose Tavimora in xscreensaver's settings."},
         })
        EXPECT_EQ(chosenText(c.status), c.expected);
    EXPECT_EQ(saverStatusText(I::older), "An older copy is installed");
    EXPECT_EQ(startNowTooltip(false), "Choose Tavimora in xscreensaver's settings first");
}

TEST(SettingsTexts, RelativeDatesAgainstAFixedClock)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
    struct Case
    {
        qint64 secondsBefore;
        QString expected;
    };
    // The rows sit around the changes of unit: 59 seconds is still "just now" and 60 is a minute.
    // Parts of a unit are dropped, so 3 minutes 5 seconds gives 3 minutes and 15 days gives 2
    // weeks. One day, week or year back has words of its own. Negative rows lie in the future.
    for (const Case& c : std::initializer_list<Case>{
             {0, "just now"},
             {59, "just now"},
             {60, "1 minute ago"},
             {3 * 60 + 5, "3 minutes ago"},
             {3 * 3600, "3 hours ago"},
             {86400, "yesterday"},
             {2 * 86400 + 10, "2 days ago"},
             {8 * 86400, "last week"},
             {15 * 86400, "2 weeks ago"},
             {65 * 86400, "2 months ago"},
             {400 * 86400, "last year"},
             {-2 * 3600, "in 2 hours"},
             {-86400, "tomorrow"},
         })
        EXPECT_EQ(relativeDate(now.addSecs(-c.secondsBefore), now), c.expected) << c.secondsBefore;
}

TEST(SettingsTexts, UpdateCaptionTakesTheFirstCaseThatApplies)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());
    // Passed in as the sixth field, the same one that carries the failure texts in the rows above
    // it.
    const QString move = "Move Tavimora to your Applications folder to get updates.";
    struct Case
    {
        AppUpdateStatus status;
        QString version;
        QString expected;
    };
    // A waiting version wins even over a failure. Next comes the failure text: with a check time
    // and the second flag set it gets a lead-in, while in the third row, with neither, it stands
    // as written. Only then does the time of the last check count. The fifth field has no effect
    // while the first flag is true.
    for (const Case& c : std::initializer_list<Case>{
             {{true, true, now.addSecs(-3600), QString("1.5.0"), std::nullopt, QString("offline")},
              "1.4.0",
              "Tavimora 1.5.0 is ready to install."},
             {{true, true, now.addSecs(-3600), std::nullopt, std::nullopt, QString("no route")},
              "1.4.0",
              "Version 1.4.0. The last check for updates failed: no route"},
             {{true, false, std::nullopt, std::nullopt, std::nullopt, move},
              "1.4.0",
              "Version 1.4.0. " + move},
             {{true, true, now.addSecs(-86400), std::nullopt, std::nullopt, std::nullopt},
              "1.4.0",
              "Version 1.4.0. Last checked yesterday."},
             {{true, true, std::nullopt, std::nullopt, QString("ignored"), std::nullopt},
              "1.4.0",
              "Version 1.4.0. Not checked yet."},
             // A build without a version leaves that part empty.
             {{true, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
              "",
              "Version . Not checked yet."},
         })
        EXPECT_EQ(updateCaption(c.status, c.version, now), c.expected);
}

TEST(SettingsTexts, ResolutionAndSignInEntriesOfferStoredValuesAsTheyAre)
{
    // 1080 is one of the fixed heights, so the list stays at five entries.
    const QList<HeightEntry> standard = resolutionEntries(1080);
    ASSERT_EQ(standard.size(), 5);
    EXPECT_EQ(standard[0], (HeightEntry{0, "Ask every time"}));
    EXPECT_EQ(standard[4], (HeightEntry{2160, "Up to 2160p (4K)"}));
    // Zero is the stored form of "Ask every time", so it adds no entry either.
    EXPECT_EQ(resolutionEntries(0).size(), 5);
    const QList<HeightEntry> odd = resolutionEntries(480);
    ASSERT_EQ(odd.size(), 6);
    // An extra entry goes last, so the places of the fixed ones do not move.
    EXPECT_EQ(odd.last(), (HeightEntry{480, "480p (from settings.json)"}));

    QStringList values;
    for (const SignInEntry& entry : signInEntries("firefox"))
        values << entry.value;
    // The stored identifiers and their order; the page shows the labels, but these values are what
    // is saved.
    EXPECT_EQ(values, QStringList({"off", "auto", "chrome", "safari", "firefox", "edge", "brave"}));
    EXPECT_EQ(signInEntries("edge")[5].label, "Use my sign-in from Microsoft Edge");
    // Vivaldi is not offered by default but has a known display name. The next check uses a
    // browser with no known name, which appears as it was stored.
    EXPECT_EQ(signInEntries("vivaldi").last(),
              (SignInEntry{"vivaldi", "Use my sign-in from Vivaldi (from settings.json)"}));
    EXPECT_EQ(signInEntries("netscape").last(),
              (SignInEntry{"netscape", "Use my sign-in from netscape (from settings.json)"}));
    EXPECT_EQ(signInEntries("auto").size(), 7);
}

TEST(SettingsTexts, SignInNotesFollowTheStoredBrowser)
{
    // The note for "off" is the opening that the other notes share, so it serves below as their
    // expected beginning.
    const QString opening = signInNote("off");
    EXPECT_TRUE(
        opening.startsWith("Age-restricted and members-only YouTube videos need a signed-in account."));
    EXPECT_TRUE(opening.endsWith("so a spare account is the safe choice."));
    struct Case
    {
        QString stored, tail;
    };
    // Matching is by exact spelling: "Firefox" with a capital is not the known "firefox", so it
    // loses the sentence about reading without asking and keeps only the general one.
    for (const Case& c : std::initializer_list<Case>{
             {"firefox",
              " Firefox's is read without asking. You need to be signed in to YouTube in Firefox."},
             {"vivaldi", " You need to be signed in to YouTube in Vivaldi."},
             {"Firefox", " You need to be signed in to YouTube in Firefox."}, // no display name: as written
             {"safari", " Safari does not exist on this computer, so there is no sign-in to borrow from it."},
         })
        EXPECT_EQ(signInNote(c.stored), opening + c.tail) << c.stored.toStdString();
    // Only the beginning is compared here, so the rest of the sentence may change without breaking
    // this check.
    EXPECT_TRUE(signInNote("auto").startsWith(opening + " Tavimora looks in Chrome, Safari, Firefox, Edge"));
    // Nothing here asks a keychain or for Full Disk Access.
    for (const QString& stored : {"auto", "chrome", "safari", "brave"}) {
        EXPECT_FALSE(signInNote(stored).contains("Safe Storage"));
        EXPECT_FALSE(signInNote(stored).contains("Full Disk Access"));
        EXPECT_FALSE(signInNote(stored).contains("Mac"));
    }
}

TEST(SettingsTexts, DownloaderAndCodecLines)
{
    EXPECT_EQ(downloaderNote(std::nullopt, DownloaderCopy::shipped, std::nullopt),
              "Using yt-dlp (version unknown), the copy inside Tavimora; not checked yet.");
    EXPECT_EQ(downloaderNote(QString("2023.03.04"), DownloaderCopy::system, std::nullopt),
              "Using yt-dlp 2023.03.04, the system's copy; not checked yet.");
    // Shown in local time with the month by name: a local moment reads the same whatever the machine's
    // time zone.
    const QDateTime checked(QDate(2026, 3, 10), QTime(12, 5), Qt::LocalTime);
    // The locale is passed in so that the month's name and the date's order do not depend on the
    // machine's language.
    EXPECT_EQ(downloaderNote(QString("2026.03.01"), DownloaderCopy::updated, checked,
                             QLocale(QLocale::English, QLocale::UnitedKingdom)),
              "Using yt-dlp 2026.03.01, an updated copy; last checked 10 Mar 2026, 12:05.");

    // An empty optional means that the answer is not there yet, which is different from an answer
    // with every flag false.
    EXPECT_EQ(codecNote(std::nullopt), "Checking which video codecs this computer decodes…");
    // The flags stand for VP9, AV1 and H.264 in that order, while the text lists H.264 first.
    EXPECT_EQ(codecNote(CodecSupport{false, false, true}),
              "This computer decodes H.264. Only H.264, so nothing above 1080p will play.");
    EXPECT_EQ(codecNote(CodecSupport{true, true, true}), "This computer decodes H.264, VP9, AV1.");
    EXPECT_EQ(codecNote(CodecSupport{false, true, true}), "This computer decodes H.264, AV1.");
    // Without H.264 the whole answer counts as unusable, so the other two codecs are not listed
    // even though their flags are set.
    EXPECT_EQ(codecNote(CodecSupport{true, true, false}),
              "This computer would not say which codecs it decodes, so Tavimora will offer H.264 only.");
}

}
