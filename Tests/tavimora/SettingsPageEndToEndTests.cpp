// The settings page on the real delegate: each panel's control, driven by its identifier, changes
// settings.json as it should.
#include "AppTestSupport.h"

#include "../TavimoraWindow/Settings/SettingsDriving.h"

#include "App/Settings.h"
#include "Pages/Settings/SettingsPage.h"
#include "Shell/WindowServices.h"

#include <gtest/gtest.h>

#include <QMessageBox>

using namespace tavimora;
using namespace tavimora::apptest;
using tavimora::test::byId;
using tavimora::test::click;
using tavimora::test::drag;
using tavimora::test::pick;

namespace {

// Each test gets its own folder, delegate and page. Controls are driven on the page, which works
// on the delegate's model, and the results are read back from settings.json.
class SettingsPageEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppLog::setWritesTranscript(false);
        delegate = makeDelegate(folder);
        // Saves once up front, so onDisk() has a file to read before any control is touched.
        delegate->persist(QStringLiteral("start"));
        page = std::make_unique<SettingsPage>(delegate->model(), services);
        page->resize(760, 900);
        page->show();
        // A fatal failure here skips the test body, but TearDown() still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override
    {
        // The page was built on the delegate's model, so it has to go before the delegate does.
        page.reset();
        if (delegate)
            delegate->quit();
        delegate.reset();
        test::pump(50);
        // The switch is static and outlives the fixture, so it is turned back on for the tests
        // that follow.
        AppLog::setWritesTranscript(true);
    }
    TavimoraSettings onDisk() const
    {
        // Reads the file afresh on each call, so expectations see what was saved and not what the
        // model holds in memory.
        return Settings::deserialize(QString::fromUtf8(test::readAll(folder.file("settings.json")))).value();
    }
    template <class T> T* reach(const QString& id)
    {
        T* found = byId<T>(*page, id);
        // An ASSERT cannot be used in a function that returns a value, so a missing control is
        // reported here and null goes on to the caller.
        EXPECT_NE(found, nullptr) << id.toStdString();
        if (found)
            page->ensureWidgetVisible(found);
        return found;
    }

    TempFolder folder;
    std::unique_ptr<AppDelegate> delegate;
    WindowServices services;
    std::unique_ptr<SettingsPage> page;
};

}

TEST_F(SettingsPageEndToEnd, EachPanelChangesSettingsJson)
{
    const TavimoraSettings before = onDisk();

    // The slider works in hundredths: 0.456 is saved as 0.46.
    drag(reach<QSlider>("a11y.dim"), 0.456, 0.0, 0.9);
    EXPECT_DOUBLE_EQ(onDisk().accessibility.dim, 0.46);

    // Two rows in quick succession: both reach the file.
    ASSERT_TRUE(pick(reach<QComboBox>("power.battery"), "Pause"));
    ASSERT_TRUE(pick(reach<QComboBox>("power.locked"), "Stop and free memory"));
    TavimoraSettings saved = onDisk();
    EXPECT_EQ(saved.power.onBattery, PauseAction::pause);
    EXPECT_EQ(saved.power.onLocked, PauseAction::stop);
    // Changing one row must leave the rest of its section as it was.
    EXPECT_EQ(saved.power.fpsCap, before.power.fpsCap);
    EXPECT_EQ(saved.power.gpu, before.power.gpu);

    // One choice in this box stands for three fields: the guard is on, skipping is on and the
    // action is pause.
    ASSERT_TRUE(pick(reach<QComboBox>("a11y.flashing"), "Skip to the next wallpaper"));
    saved = onDisk();
    EXPECT_TRUE(saved.accessibility.flashGuard);
    EXPECT_TRUE(saved.accessibility.skipFlashingWallpaper);
    EXPECT_EQ(saved.accessibility.onFlashing, PauseAction::pause);
    EXPECT_DOUBLE_EQ(saved.accessibility.dim, 0.46) << "the flash choice keeps the dim";

    click(reach<QCheckBox>("transitions.enabled"));
    // Seconds are kept to a tenth, so 1.25 is saved as 1.3.
    drag(reach<QSlider>("transitions.seconds"), 1.25, 0.2, 5.0);
    saved = onDisk();
    EXPECT_TRUE(saved.transitions.enabled);
    EXPECT_DOUBLE_EQ(saved.transitions.seconds, 1.3);
    EXPECT_EQ(saved.transitions.maxConcurrent, before.transitions.maxConcurrent);

    ASSERT_TRUE(pick(reach<QComboBox>("import.resolution"), "Up to 1440p"));
    saved = onDisk();
    EXPECT_EQ(saved.import.preferredHeight, 1440);
    EXPECT_EQ(saved.import.askWhenUnavailable, before.import.askWhenUnavailable);

    // Sharpness moves in steps of 0.05, so 0.47 lands on 0.45.
    drag(reach<QSlider>("enhance.sharpness"), 0.47, 0.0, 1.0);
    EXPECT_DOUBLE_EQ(onDisk().enhance.sharpness, 0.45);
}

TEST_F(SettingsPageEndToEnd, AnUpdateCheckTheUserAskedForIsAnsweredOnTheMainWindow)
{
    // The page stands in for the main window the shell installs.
    delegate->mainWindow = [this] { return page->window(); };
    // The call returns while the box is still open, which is why the test can look it up and close
    // it itself.
    delegate->showUpdateAnswer(QStringLiteral("You're up to date: Tavimora 1.4.0 is the newest version."));
    auto* box = page->window()->findChild<QMessageBox*>(QStringLiteral("updates.answer"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "You're up to date: Tavimora 1.4.0 is the newest version.");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    box->accept();
}
