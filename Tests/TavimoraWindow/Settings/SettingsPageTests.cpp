/*
 * Drives the settings page with clicks, pop-up picks, slider drags and keys, then checks both what
 * it sends and what it shows afterwards. A change goes from a control to StoringActions, which
 * records the call and, for the sections it overrides, writes the result into the AppModel, from
 * which the page is refreshed. Calls it does not override are recorded and leave the model alone,
 * which is how tests tell a switch that follows the model from one that follows the click. State a
 * test needs at the start goes into the model or the services before open() builds the page.
 */
#include "SettingsDriving.h"

#include "Model/AppModel.h"
#include "Pages/Settings/SettingsPage.h"
#include "FakeTimers.h"
#include "RecordingActions.h"
#include "Shell/WindowServices.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeZone>

#include <memory>

namespace tavimora::test {

namespace {

// Records like the kit's recorder and stores each section as the application does, so the page sees
// its own changes come back through the model.
class StoringActions : public RecordingActions
{
public:
    // Keeps a reference, so the model must outlive this object.
    explicit StoringActions(AppModel& model) : m_model(model) {}
    void setPower(const PowerSettings& power) override
    {
        // The recorder gets the value as the page sent it, before sanitised() can change it. Tests
        // that read the recorded argument therefore check the page's own rounding and not the
        // model's.
        RecordingActions::setPower(power);
        m_model.setPower(power.sanitised());
    }
    void setAccessibility(const AccessibilitySettings& accessibility) override
    {
        RecordingActions::setAccessibility(accessibility);
        m_model.setAccessibility(accessibility.sanitised());
    }
    void setTransitions(const TransitionSettings& transitions) override
    {
        RecordingActions::setTransitions(transitions);
        m_model.setTransitions(transitions.sanitised());
    }
    void setSharpness(double sharpness) override
    {
        // The page sends a single number here, so the rest of the enhance section is read from the
        // model and written back with it; a fresh EnhanceSettings would reset the other fields.
        RecordingActions::setSharpness(sharpness);
        EnhanceSettings enhance = m_model.enhance();
        enhance.sharpness = sharpness;
        m_model.setEnhance(enhance);
    }
    void setScreensaver(const ScreensaverSettings& screensaver) override
    {
        RecordingActions::setScreensaver(screensaver);
        // Stored exactly as sent; this section goes through no sanitised() step.
        m_model.setScreensaver(screensaver);
    }
    void setImportSettings(const ImportSettings& settings) override
    {
        RecordingActions::setImportSettings(settings);
        m_model.setImportSettings(settings.sanitised());
    }

private:
    AppModel& m_model;
};

class SettingsPageTest : public ::testing::Test
{
protected:
    SettingsPageTest() : actions(model)
    {
        model.setActions(&actions);
        // A fixed clock makes relative texts such as "3 hours ago" the same in every run.
        services.now = [] { return QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()); };
        services.appVersion = QStringLiteral("1.4.0");
        // Reads the flag when it is called, so a test can change saverSettings after the fixture
        // is built.
        services.saverSettingsAvailable = [this] { return saverSettings; };
    }

    SettingsPage& open()
    {
        // Built here and not in the constructor, so that a test can first prepare the model and
        // the services. Lookups through find() and reach() need this call to have been made, since
        // page is null until then.
        page = std::make_unique<SettingsPage>(model, services);
        page->resize(760, 900);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return *page;
    }
    template <class T> T* find(const QString& id)
    {
        // An unknown id is reported with its name as a failed expectation, and null is returned;
        // the test is not stopped here.
        T* found = byId<T>(*page, id);
        EXPECT_NE(found, nullptr) << id.toStdString();
        return found;
    }
    // Scrolls the control into view first, as a person would.
    template <class T> T* reach(const QString& id)
    {
        T* found = find<T>(id);
        if (found)
            page->ensureWidgetVisible(found);
        return found;
    }
    QString text(const QString& id) { return find<QLabel>(id)->text(); }

    // The order of these members matters: actions takes a reference to model while it is being
    // constructed, so model comes first. The page stands last and is therefore destroyed first,
    // while the model and services it was given still exist.
    AppModel model;
    StoringActions actions;
    WindowServices services;
    bool saverSettings = true;
    std::unique_ptr<SettingsPage> page;
};

}

TEST_F(SettingsPageTest, TheReadOnlyWarningStandsAboveThePanelsOnlyWhileSettingsCannotBeWritten)
{
    open();
    QWidget* warning = find<QWidget>("settings.readOnly");
    EXPECT_FALSE(warning->isVisible());
    model.setSettingsWritable(false);
    // Checked straight after the setter with no wait, so the page has to react within the model's
    // own call.
    EXPECT_TRUE(warning->isVisible());
    // Between the header and the General panel.
    EXPECT_LT(warning->y(), find<QWidget>("settings.launchAtLogin")->mapTo(page->widget(), QPoint()).y());
    model.setSettingsWritable(true);
    EXPECT_FALSE(warning->isVisible());
}

TEST_F(SettingsPageTest, ShowingThePageAsksForTheLoginItemAndTheSaverAgain)
{
    open();
    // open() builds the page and shows it once, so a count of one also proves that building it
    // sends no request of its own.
    EXPECT_EQ(actions.count("refreshLaunchAtLogin"), 1);
    EXPECT_EQ(actions.count("refreshSaverStatus"), 1);
    page->hide();
    page->show();
    EXPECT_EQ(actions.count("refreshLaunchAtLogin"), 2);
    EXPECT_EQ(actions.count("refreshSaverStatus"), 2);
}

TEST_F(SettingsPageTest, GeneralPanelShowsTheModelAndItsPathsAsSelectablePlainText)
{
    // The tags would disappear if the label took the path for rich text. The checks below want the
    // full string back and the plain text format.
    model.setSettingsPath("/home/u/.config/Tavimora/<b>settings</b>.json");
    model.setLibraryRoot("/home/u/Library & more");
    open();
    auto* login = find<QCheckBox>("settings.launchAtLogin");
    EXPECT_FALSE(login->isChecked());

    // A refusal: the switch shows what the model says, not what was clicked.
    reach<QCheckBox>("settings.launchAtLogin");
    click(login);
    // StoringActions does not override this call, so it is recorded but the model keeps its old
    // value. That stands in for a refused request, and the switch has to return to unchecked.
    ASSERT_EQ(actions.count("setLaunchAtLogin"), 1);
    EXPECT_TRUE(actions.named("setLaunchAtLogin")[0].arg<bool>(0));
    EXPECT_FALSE(login->isChecked());
    model.setLaunchAtLoginProblem(QString("Could not write the autostart entry."));
    // Collected once the problem text is set, then reused to the end of the path checks. The
    // pointers stay usable only because the page hides the message's label and does not delete it
    // when the problem is cleared.
    const auto labels = page->findChildren<QLabel*>();
    const auto shows = [&](const QString& text) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](QLabel* l) { return l->text() == text && l->isVisible(); });
    };
    EXPECT_TRUE(shows("Could not write the autostart entry."));
    model.setLaunchAtLoginProblem(std::nullopt);
    EXPECT_FALSE(shows("Could not write the autostart entry."));

    for (const QString& path : {model.settingsPath(), model.libraryRoot()}) {
        const auto it =
            std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == path; });
        ASSERT_NE(it, labels.end()) << path.toStdString();
        EXPECT_EQ((*it)->textFormat(), Qt::PlainText);
        EXPECT_TRUE((*it)->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    struct Case
    {
        QString button, action;
    };
    // Each button is found by its accessible name, which also checks what assistive software is
    // told.
    for (const Case& c :
         std::initializer_list<Case>{{"Show logs", "showLogs"},
                                     {QString::fromUtf8("Save diagnostics…"), "saveDiagnostics"},
                                     {"Open settings.json", "openSettingsFile"},
                                     {"Show in the file manager", "revealInFinder"}}) {
        const auto buttons = page->findChildren<QPushButton*>();
        const auto it = std::find_if(buttons.begin(), buttons.end(),
                                     [&](QPushButton* b) { return b->accessibleName() == c.button; });
        ASSERT_NE(it, buttons.end()) << c.button.toStdString();
        page->ensureWidgetVisible(*it);
        QTest::mouseClick(*it, Qt::LeftButton);
        // Comparing the latest recorded name ties each click to its own action; two buttons wired
        // the wrong way round would fail here.
        EXPECT_EQ(actions.names().last(), c.action);
    }
    // The button passes an empty optional and not the library's path.
    EXPECT_EQ(actions.named("revealInFinder")[0].arg<std::optional<QString>>(0), std::nullopt);
}

TEST_F(SettingsPageTest, UpdatesRowTakesOneOfItsThreeForms)
{
    open();
    auto* status = find<QLabel>("settings.updateStatus");
    auto* check = find<QPushButton>("settings.checkForUpdates");
    // Not running and nothing to say: no row, no divider.
    QWidget* row = status->parentWidget();
    EXPECT_FALSE(row->isVisible());

    // With the first flag false, the reason in the fifth field brings up the short form of the
    // row: the status text alone, with the button and the switch hidden.
    model.setAppUpdates(
        {false, false, std::nullopt, std::nullopt, QString("no feed in this build"), std::nullopt});
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(check->isVisible());
    EXPECT_FALSE(find<QCheckBox>("settings.autoCheckUpdates")->isVisible());
    EXPECT_EQ(status->text(), "Updates are not available in this copy: no feed in this build");

    const QDateTime now = services.now();
    // The clock stands at 12:00, so a check stamped 09:00 reads as 3 hours ago.
    model.setAppUpdates({true, true, now.addSecs(-3 * 3600), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(check->isVisible());
    EXPECT_EQ(status->text(), "Version 1.4.0. Last checked 3 hours ago.");
    EXPECT_EQ(check->text(), "Check Now");
    // Only the waiting version changes. The time of the last check is still set, yet the caption
    // and the button both turn to the waiting version.
    model.editAppUpdates([](AppUpdateStatus& s) { s.waiting = QString("1.5.0"); });
    EXPECT_EQ(check->text(), QString::fromUtf8("Update…"));
    EXPECT_EQ(status->text(), "Tavimora 1.5.0 is ready to install.");

    page->ensureWidgetVisible(check);
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(actions.count("checkForAppUpdates"), 1);
    auto* automatic = reach<QCheckBox>("settings.autoCheckUpdates");
    click(automatic);
    // The fake records this call without changing the model, so the published value stays true
    // although the page has asked for false.
    ASSERT_EQ(actions.count("setAutoCheckAppUpdates"), 1);
    EXPECT_FALSE(actions.named("setAutoCheckAppUpdates")[0].arg<bool>(0));
    EXPECT_TRUE(automatic->isChecked()) << "the switch follows the published state, not the click";
}

TEST_F(SettingsPageTest, PowerRowsEachStartFromTheModelAndCarryTheFieldsTheyDoNotShow)
{
    PowerSettings power;
    // These three fields are not touched by the picks below. Each change sends a whole
    // PowerSettings, so a page that built one from its visible controls alone would lose them.
    power.fpsCap = 24;
    power.fpsCapOnBattery = 7;
    power.gpu = GpuPreference::discrete;
    model.setPower(power);
    open();
    auto* battery = reach<QComboBox>("power.battery");
    ASSERT_EQ(battery->count(), 4);
    EXPECT_EQ(battery->itemText(1), "Mute");
    EXPECT_EQ(find<QComboBox>("power.displayoff")->itemText(3), "Stop and free memory");

    ASSERT_TRUE(pick(battery, "Mute"));
    // This pick starts from the model after the first pick was stored there, so the second call
    // must carry both changes.
    ASSERT_TRUE(pick(reach<QComboBox>("power.locked"), "Stop and free memory"));
    const auto sent = actions.named("setPower");
    ASSERT_EQ(sent.size(), 2u);
    const PowerSettings second = sent[1].arg<PowerSettings>(0);
    EXPECT_EQ(second.onBattery, PauseAction::mute) << "the second change keeps the first";
    EXPECT_EQ(second.onLocked, PauseAction::stop);
    EXPECT_EQ(second.fpsCap, 24);
    EXPECT_EQ(second.fpsCapOnBattery, 7);
    EXPECT_EQ(second.gpu, GpuPreference::discrete);

    // perMonitor was not set above and starts out on, so a single click has to send false.
    click(reach<QCheckBox>("power.perMonitor"));
    EXPECT_FALSE(actions.named("setPower").back().arg<PowerSettings>(0).perMonitor);
}

TEST_F(SettingsPageTest, CoverageRowExistsOnlyWhileCoverDoesSomethingAndShowsHandWrittenValues)
{
    PowerSettings power;
    // With keepRunning nothing happens when a wallpaper is covered, so the coverage slider has no
    // meaning and starts hidden.
    power.onOccluded = PauseAction::keepRunning;
    // Below the slider's lowest value of 0.5, as a person could write it in the settings file. The
    // row must still read 30% and not 50%, even after the pick below has sent the section through
    // sanitised().
    power.occludedCoverage = 0.3;
    model.setPower(power);
    open();
    auto* coverage = find<QSlider>("power.coverage");
    EXPECT_FALSE(coverage->isVisible());
    ASSERT_TRUE(pick(reach<QComboBox>("power.occluded"), "Pause"));
    EXPECT_TRUE(coverage->isVisible());
    auto* row = qobject_cast<CommitSlider*>(coverage->parentWidget());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->valueText(), "30%");

    // 0.75 lies halfway between 0.5 and 1.0, so drag() puts the handle in the middle of its range.
    drag(coverage, 0.75, 0.5, 1.0);
    EXPECT_DOUBLE_EQ(actions.named("setPower").back().arg<PowerSettings>(0).occludedCoverage, 0.75);
    EXPECT_EQ(model.power().onOccluded, PauseAction::pause) << "the slider's change keeps the rule's";
}

TEST_F(SettingsPageTest, SliderCommitsAreRoundedToTheirSteps)
{
    open();
    struct Case
    {
        QString id;
        double lower, upper, dragged, sent;
        QString shown;
    };
    // Sharpness goes in steps of 1/20: 0.47 × 20 = 9.4 gives 9 and so 0.45, 0.48 × 20 = 9.6 gives
    // 10 and so 0.5, and 0.02 × 20 = 0.4 gives 0, which reads "Off". Dim goes in hundredths, so
    // 0.456 becomes 0.46.
    for (const Case& c : std::initializer_list<Case>{
             {"enhance.sharpness", 0, 1, 0.47, 0.45, "45%"},
             {"enhance.sharpness", 0, 1, 0.48, 0.5, "50%"},
             {"enhance.sharpness", 0, 1, 0.02, 0.0, "Off"},
             {"a11y.dim", 0, 0.9, 0.456, 0.46, "46%"},
         }) {
        auto* slider = reach<QSlider>(c.id);
        drag(slider, c.dragged, c.lower, c.upper);
        // The two sliders belong to different sections: dim arrives inside a whole
        // AccessibilitySettings, sharpness as a bare number.
        const double sent = c.id == "a11y.dim"
                                ? actions.named("setAccessibility").back().arg<AccessibilitySettings>(0).dim
                                : actions.named("setSharpness").back().arg<double>(0);
        // Exactly: settings.json gets 0.45, not 0.45000000000000001.
        EXPECT_EQ(sent, c.sent) << c.id.toStdString() << " " << c.dragged;
        EXPECT_EQ(qobject_cast<CommitSlider*>(slider->parentWidget())->valueText(), c.shown);
    }

    // Lengths in tenths, while transitions are on.
    model.editTransitions([](TransitionSettings& t) { t.enabled = true; });
    // In tenths, 12.34 goes down to 12, 12.5 goes up to 13, and 49.6 goes up to 50, the top of the
    // range. The last case leaves the row at 5.0 for the text check after the loop.
    for (auto [dragged, sent] : {std::pair{1.234, 1.2}, {1.25, 1.3}, {4.96, 5.0}}) {
        drag(reach<QSlider>("transitions.seconds"), dragged, 0.2, 5.0);
        EXPECT_EQ(actions.named("setTransitions").back().arg<TransitionSettings>(0).seconds, sent) << dragged;
    }
    EXPECT_EQ(qobject_cast<CommitSlider*>(find<QSlider>("transitions.seconds")->parentWidget())->valueText(),
              "5.0s");
}

TEST_F(SettingsPageTest, TransitionsOffShowTheStoredEffectAndLengthDisabled)
{
    // The last number, 4, belongs to a field this test never edits; it has to come back unchanged
    // in each recorded call.
    model.setTransitions({false, "wipeUp", 2.5, 4});
    open();
    auto* effect = find<QComboBox>("transitions.effect");
    auto* seconds = find<QSlider>("transitions.seconds");
    EXPECT_FALSE(effect->isEnabled());
    EXPECT_FALSE(seconds->isEnabled());
    // The page translates the stored "wipeUp" into its label even while the pop-up is disabled, so
    // switching transitions off does not hide what would be used.
    EXPECT_EQ(effect->currentText(), "Wipe from the bottom");
    EXPECT_EQ(effect->count(), 12);
    EXPECT_EQ(qobject_cast<CommitSlider*>(seconds->parentWidget())->valueText(), "2.5s");

    click(reach<QCheckBox>("transitions.enabled"));
    // The whole struct is compared, so the switch may change the first field and nothing else.
    EXPECT_EQ(actions.named("setTransitions").back().arg<TransitionSettings>(0),
              (TransitionSettings{true, "wipeUp", 2.5, 4}));
    EXPECT_TRUE(effect->isEnabled());
    ASSERT_TRUE(pick(reach<QComboBox>("transitions.effect"), "Zoom out"));
    EXPECT_EQ(actions.named("setTransitions").back().arg<TransitionSettings>(0),
              (TransitionSettings{true, "zoomOut", 2.5, 4}));
}

TEST_F(SettingsPageTest, FlashChoiceWritesThroughTheModelAndItsNoteFollowsThePlaylist)
{
    AccessibilitySettings accessibility;
    // Both settings are given on purpose: while skipFlashingWallpaper is set, the pop-up shows the
    // skip entry and not the stop action stored beside it.
    accessibility.onFlashing = PauseAction::stop;
    accessibility.skipFlashingWallpaper = true;
    model.setAccessibility(accessibility);
    open();
    auto* flashing = reach<QComboBox>("a11y.flashing");
    EXPECT_EQ(flashing->currentText(), "Skip to the next wallpaper");
    EXPECT_EQ(text("a11y.flashingNote"),
              QString::fromUtf8(
                  "No playlist is running, so there is nothing to skip to — it will pause instead and "
                  "tell you."));
    // The note depends on the playlist as well as on the choice, so it has to change when only the
    // playlist's state does, in both directions.
    model.setPlaylistRunning(true);
    EXPECT_EQ(text("a11y.flashingNote"), "The next wallpaper in the playlist takes over.");
    model.setPlaylistRunning(false);
    EXPECT_TRUE(text("a11y.flashingNote").startsWith("No playlist is running"));

    ASSERT_TRUE(pick(flashing, "Don't check for flashing"));
    // One pop-up writes several fields. Turning the check off clears flashGuard and also replaces
    // the stored stop with pause.
    AccessibilitySettings sent = actions.named("setAccessibility").back().arg<AccessibilitySettings>(0);
    EXPECT_FALSE(sent.flashGuard);
    EXPECT_EQ(sent.onFlashing, PauseAction::pause);
    ASSERT_TRUE(pick(flashing, "Warn me, keep playing"));
    sent = actions.named("setAccessibility").back().arg<AccessibilitySettings>(0);
    // Picking an action again has to turn the guard back on; otherwise the new choice would be
    // stored but have no effect.
    EXPECT_TRUE(sent.flashGuard);
    EXPECT_EQ(sent.onFlashing, PauseAction::keepRunning);

    ASSERT_TRUE(pick(reach<QComboBox>("a11y.screenShare"), "Mute"));
    sent = actions.named("setAccessibility").back().arg<AccessibilitySettings>(0);
    EXPECT_EQ(sent.onScreenShare, PauseAction::mute);
    EXPECT_EQ(sent.onFlashing, PauseAction::keepRunning) << "the earlier choice travels on";
}

TEST_F(SettingsPageTest, ScreenSharingAppsReadAsTheirNamesAndKeepTheirIdentifiers)
{
    open();
    // The default list: each application once, by the name a user knows.
    EXPECT_EQ(text("a11y.screenShareApps"),
              "Screen-sharing apps: Zoom, Microsoft Teams, Webex, Slack, Skype");

    AccessibilitySettings accessibility = model.accessibility();
    // Traced in order: the first identifier is known as Slack, "obs" has no known name and stays
    // as written, and the last two both mean Zoom whatever their letter case, so Zoom appears
    // once, at the place of the first.
    accessibility.screenShareApps = {"com.tinyspeck.slackmacgap", "obs", "US.ZOOM.XOS", "zoom"};
    model.setAccessibility(accessibility);
    EXPECT_EQ(text("a11y.screenShareApps"), "Screen-sharing apps: Slack, obs, Zoom");

    // A change elsewhere in the section sends the identifiers as they were stored.
    ASSERT_TRUE(pick(reach<QComboBox>("a11y.screenShare"), "Pause"));
    const auto sent = actions.named("setAccessibility").back().arg<AccessibilitySettings>(0);
    // The shortened list is for display only. All four identifiers have to come back, including
    // the second one for Zoom and the capitals.
    EXPECT_EQ(sent.screenShareApps, accessibility.screenShareApps);
}

TEST_F(SettingsPageTest, SetAsideFilesShowTheirNamesAndForgetTheirWholePaths)
{
    open();
    // Looks the labels up again on each call, so it still works if the page rebuilds its rows. A
    // missing heading and a hidden one both count as not shown.
    const auto heading = [&] {
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == "Files set aside for flashing")
                return label->isVisible();
        return false;
    };
    EXPECT_FALSE(heading());
    // Two files with the same name in different folders: the rows look alike, and only the tooltip
    // and the path sent by the button tell them apart. The tags and the ampersand check that
    // neither is read as markup.
    model.setFlashingPaths({"/a/<b>clip & co.mp4", "/b/<b>clip & co.mp4"});
    EXPECT_TRUE(heading());
    QList<QLabel*> names;
    for (QLabel* label : page->findChildren<QLabel*>())
        if (label->text() == "<b>clip & co.mp4")
            names << label;
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    EXPECT_NE(names[0]->toolTip(), names[1]->toolTip());
    // A tooltip can be rendered as rich text, so the path is escaped there, while the label shows
    // it raw in plain text format.
    EXPECT_TRUE(names[0]->toolTip().contains("/a/&lt;b&gt;clip &amp; co.mp4"));

    QList<QPushButton*> forgets;
    for (QPushButton* button : page->findChildren<QPushButton*>())
        if (button->text() == "Forget")
            forgets << button;
    ASSERT_EQ(forgets.size(), 2);
    page->ensureWidgetVisible(forgets[1]);
    QTest::mouseClick(forgets[1], Qt::LeftButton);
    // The second button must send the second row's full path. The bare file name would not say
    // which of the two files is meant.
    EXPECT_EQ(actions.named("forgetFlashingPath").back().arg<QString>(0), "/b/<b>clip & co.mp4");

    model.setFlashingPaths({});
    EXPECT_FALSE(heading());
}

TEST_F(SettingsPageTest, ScreenSaverPanelFollowsTheStatusAndKeepsTheOtherChoice)
{
    // One item for each way the picker treats the library: an image offered by its title, a web
    // page offered as a picture, and a video whose missing file keeps it out of the list.
    LibraryItem still("s1", WallpaperKind::image, "s1.png", "Harbour", "00");
    LibraryItem page1("w1", WallpaperKind::web, "w1", "Clock", "01");
    LibraryItem gone("m1", WallpaperKind::video, "m1.mp4", "Missing", "02");
    gone.missing = true;
    model.setItems({still, page1, gone});
    // In order: the installed state, whether xscreensaver has Tavimora chosen, and its idle time
    // in minutes.
    model.setSaverStatus({SaverStatus::Installed::current, false, 5});
    open();
    EXPECT_EQ(text("saver.status"), "Installed");
    EXPECT_EQ(text("saver.chosen"),
              "Not chosen yet: pick Tavimora in xscreensaver's settings. It starts after 5 minutes idle.");
    auto* start = find<QPushButton>("saver.start");
    // The start button follows the chosen flag and not the installed state. It is disabled here
    // with a current copy installed, and enabled below with none installed but the flag set.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->toolTip(), "Choose Tavimora in xscreensaver's settings first");
    EXPECT_FALSE(find<QPushButton>("saver.install")->isVisible());
    EXPECT_TRUE(find<QPushButton>("saver.remove")->isVisible());

    model.setSaverStatus({SaverStatus::Installed::no, true, 5});
    EXPECT_EQ(text("saver.chosen"), "Install it, then choose Tavimora in xscreensaver's settings.");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(find<QPushButton>("saver.install")->text(), "Install the screen saver");
    EXPECT_FALSE(find<QPushButton>("saver.remove")->isVisible());
    // An older copy keeps the install button and changes only its words.
    model.setSaverStatus({SaverStatus::Installed::older, true, std::nullopt});
    EXPECT_EQ(find<QPushButton>("saver.install")->text(), "Update it");

    auto* whatPlays = reach<QComboBox>("saver.whatPlays");
    QStringList entries;
    for (int i = 0; i < whatPlays->count(); ++i)
        entries << whatPlays->itemText(i);
    // The first entry stands for no stored choice, which is why picking it later sends an empty
    // optional.
    EXPECT_EQ(entries, QStringList({"Same as my desktop", "Harbour", "Clock (as a picture)"}));

    // A stored choice the picker cannot offer is named as it is: by its title while its row is kept.
    for (const auto& [stored, shown] : {std::pair<QString, QString>{"m1", "Missing (its file is missing)"},
                                        {"gone", "A wallpaper no longer in the library"}}) {
        // "m1" is still in the library, so its title can be shown; "gone" matches no item and gets
        // a general text. The entry's data keeps the stored identifier in both cases.
        model.setScreensaver({stored, false});
        EXPECT_EQ(whatPlays->currentText(), shown);
        EXPECT_EQ(whatPlays->currentData().toString(), stored);
    }
    // Clears the stored choice, so the picks below start without an extra entry in the list.
    model.setScreensaver({std::nullopt, false});

    ASSERT_TRUE(pick(whatPlays, "Harbour"));
    click(reach<QCheckBox>("saver.sound"));
    // The sound click must send the wallpaper picked just before it, and the next pick must keep
    // the sound: each change is built on the whole stored section.
    EXPECT_EQ(actions.named("setScreensaver").back().arg<ScreensaverSettings>(0),
              (ScreensaverSettings{QString("s1"), true}));
    ASSERT_TRUE(pick(whatPlays, "Same as my desktop"));
    EXPECT_EQ(actions.named("setScreensaver").back().arg<ScreensaverSettings>(0),
              (ScreensaverSettings{std::nullopt, true}));

    QTest::mouseClick(reach<QPushButton>("saver.openSettings"), Qt::LeftButton);
    EXPECT_EQ(actions.names().last(), "openWallpaperSettings");
}

TEST_F(SettingsPageTest, WithoutXScreenSaverThereIsNoSettingsButton)
{
    // Set before open(), so the page already gets this answer while it is being built and shown.
    saverSettings = false;
    open();
    EXPECT_FALSE(find<QPushButton>("saver.openSettings")->isVisible());
}

TEST_F(SettingsPageTest, LinkImportOffersStoredValuesAndCarriesWhatItDoesNotShow)
{
    // Neither 480 nor "vivaldi" is among the fixed entries, so each pop-up has to add one for it.
    // The third field, false, is not edited below and must survive the changes.
    model.setImportSettings({480, false, false, "vivaldi"});
    model.setCodecSupport(CodecSupport{false, false, true});
    open();
    auto* resolution = reach<QComboBox>("import.resolution");
    // Five fixed heights and the stored 480.
    EXPECT_EQ(resolution->count(), 6);
    EXPECT_EQ(resolution->currentText(), "480p (from settings.json)");
    auto* signIn = find<QComboBox>("import.signIn");
    EXPECT_EQ(signIn->currentText(), "Use my sign-in from Vivaldi (from settings.json)");
    EXPECT_TRUE(text("import.signInNote").endsWith(" You need to be signed in to YouTube in Vivaldi."));
    EXPECT_EQ(text("import.downloader"),
              "Using yt-dlp (version unknown), the copy inside Tavimora; not checked yet.");
    // The system's own yt-dlp is named as such, never as the copy inside Tavimora.
    model.setDownloaderVersion(QStringLiteral("2023.03.04"));
    model.setDownloaderCopy(DownloaderCopy::system);
    EXPECT_EQ(text("import.downloader"), "Using yt-dlp 2023.03.04, the system's copy; not checked yet.");
    model.setDownloaderVersion(std::nullopt);
    model.setDownloaderCopy(DownloaderCopy::shipped);

    // Under the downloader's switch, the page names both things Tavimora does online by itself.
    QLabel* explanation = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains("does online by itself"))
            explanation = label;
    ASSERT_NE(explanation, nullptr);
    // Positions are taken relative to the page, so widgets with different parents can be compared.
    const auto top = [&](QWidget* w) { return w->mapTo(page.get(), QPoint(0, 0)).y(); };
    EXPECT_GT(top(explanation), top(find<QCheckBox>("import.autoUpdate")));
    EXPECT_LT(top(explanation), top(find<QLabel>("import.downloader")));
    for (const char* named : {"Keeping it up to date", "a newer Tavimora while its update check is on"})
        EXPECT_TRUE(explanation->text().contains(named)) << named;
    EXPECT_EQ(text("import.codecs"),
              "This computer decodes H.264. Only H.264, so nothing above 1080p will play.");

    ASSERT_TRUE(pick(resolution, "Up to 1080p"));
    click(reach<QCheckBox>("import.audio"));
    const auto sent = actions.named("setImportSettings");
    ASSERT_EQ(sent.size(), 2u);
    // Both changes are present, and the browser is still "vivaldi" although neither control that
    // was used shows it.
    EXPECT_EQ(sent[1].arg<ImportSettings>(0), (ImportSettings{1080, true, false, "vivaldi"}));
    // The stored height is one of the fixed entries now: no extra entry.
    EXPECT_EQ(resolution->count(), 5);

    ASSERT_TRUE(pick(reach<QComboBox>("import.signIn"), "Use my sign-in from Firefox"));
    // Seven fixed entries; the extra one for Vivaldi goes away once a fixed browser is stored.
    EXPECT_EQ(signIn->count(), 7);
    EXPECT_TRUE(text("import.signInNote").endsWith("You need to be signed in to YouTube in Firefox."));

    click(reach<QCheckBox>("import.autoUpdate"));
    EXPECT_FALSE(actions.named("setAutoUpdateDownloader").back().arg<bool>(0));
    EXPECT_TRUE(find<QCheckBox>("import.autoUpdate")->isChecked())
        << "follows the model, which did not change";
}

TEST_F(SettingsPageTest, WithoutTheApplicationAChoiceSnapsBack)
{
    open();
    // Taken away after the page is built, so the page must ask the model for the actions at each
    // change and cope with null.
    model.setActions(nullptr);
    // open() has already sent its refresh requests, so the count is compared with this starting
    // point and not with zero.
    const size_t sentBefore = actions.calls.size();
    const PowerSettings powerBefore = model.power();
    auto* battery = reach<QComboBox>("power.battery");
    const QString before = battery->currentText();
    ASSERT_TRUE(pick(battery, "Stop and free memory"));
    // Nothing stored the choice, so the pop-up has to go back to the model's value by itself.
    EXPECT_EQ(battery->currentText(), before);
    // Nothing reaches the actions the page was built with, and the page does not change the model itself.
    EXPECT_EQ(actions.calls.size(), sentBefore) << actions.names().join(", ").toStdString();
    EXPECT_EQ(model.power(), powerBefore);
}

TEST_F(SettingsPageTest, OneArrowKeyMovesASliderOneStepOfItsGridAndTheStoredValueIsExact)
{
    FakeTimers timers;
    // The fixed clock is saved before the fake timers are installed into the services and put back
    // afterwards, so they cannot replace it. Both steps come before open(), which hands the
    // services to the page.
    const auto now = services.now;
    timers.install(services);
    services.now = now;
    PowerSettings power;
    // The coverage row is hidden while covered wallpapers keep running, and the length slider is
    // disabled while transitions are off. Both sliders must be usable to take keys.
    power.onOccluded = PauseAction::pause;
    model.setPower(power);
    model.editTransitions([](TransitionSettings& t) { t.enabled = true; });
    open();
    page->activateWindow();
    // A widget gets keyboard focus only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));

    struct Case
    {
        QString id;
        // The grid: first / perUnit to last / perUnit.
        int first, last, perUnit;
        std::function<double()> stored;
    };
    // The limits are whole numbers of steps: 2 to 50 in tenths is 0.2 to 5.0 seconds, 0 to 20 in
    // twentieths is 0 to 1 in steps of 0.05, and 50 to 100 in hundredths is 0.5 to 1.0.
    for (const Case& c : std::initializer_list<Case>{
             {"transitions.seconds", 2, 50, 10, [this] { return model.transitions().seconds; }},
             {"enhance.sharpness", 0, 20, 20, [this] { return model.enhance().sharpness; }},
             {"power.coverage", 50, 100, 100, [this] { return model.power().occludedCoverage; }},
             {"a11y.saturation", 0, 100, 100, [this] { return model.accessibility().saturation; }},
         }) {
        auto* slider = reach<QSlider>(c.id);
        auto* row = qobject_cast<CommitSlider*>(slider->parentWidget());
        slider->setFocus(Qt::TabFocusReason);
        QTest::keyClick(slider, Qt::Key_Home);
        // A key press is committed after a wait, not at once. Advancing the fake timers by that
        // wait triggers the commit without a real delay.
        timers.advance(CommitSlider::kWaitMs);
        ASSERT_EQ(c.stored(), c.first / double(c.perUnit)) << c.id.toStdString();
        // Every value of the grid in turn, each stored exactly as written and kept by the row.
        for (int k = c.first + 1; k <= c.last; ++k) {
            // The expected value is one division, k / perUnit. A slider that kept adding 0.1 would
            // gather rounding errors and fail the exact comparison: in doubles, 0.1 + 0.2 is not
            // 0.3.
            QTest::keyClick(slider, Qt::Key_Right);
            timers.advance(CommitSlider::kWaitMs);
            EXPECT_EQ(c.stored(), k / double(c.perUnit)) << c.id.toStdString() << " step " << k;
            // The stored value comes back to the row through the model, and the row must not shift
            // it on the way.
            EXPECT_EQ(row->shownValue(), k / double(c.perUnit)) << c.id.toStdString() << " step " << k;
        }
    }
}

}
