/*
 * Builds a real Customisation panel over a real AppModel, sends it mouse and key events, and
 * checks two results: the action recorded with its arguments, and what the controls then show.
 * Control input goes from the panel to the recorder, which stores nothing, so the model stays as
 * it was until a test publishes a new state itself. That split lets the tests tell a requested
 * change from a stored one: after a click the controls must still show the model, and they change
 * only once the item is stored again. The last test measures widget geometry instead of actions.
 */
#include "Controls/CommitSlider.h"
#include "Model/AppModel.h"
#include "Pages/Wallpaper/Customisation.h"
#include "RecordingActions.h"
#include "Shell/WindowServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavimora::test {

namespace {

// The panel is declared last, so it is destroyed first, while the model, services and recorder it
// was given still exist. Its callback captures this, so the fixture has to stay at one address.
struct PanelFixture
{
    AppModel model;
    RecordingActions actions;
    WindowServices services;
    int editorOpened = 0;
    std::unique_ptr<Customisation> panel;

    explicit PanelFixture(const LibraryItem& item)
    {
        model.setActions(&actions);
        // The item goes into the model before the panel is built, because the panel is given only
        // its id.
        model.setItems({item});
        panel = std::make_unique<Customisation>(model, services, item.id, [this] { ++editorOpened; });
        panel->resize(300, 900);
        panel->show();
    }
    LibraryItem stored() const { return *model.item(panel->item().id); }
    // Plays the part of the application accepting a change. It replaces the whole list, so the
    // model then holds just this item.
    void store(const LibraryItem& item) { model.setItems({item}); }
    template <typename T = QWidget>
    T* find(const QString& id) const
    {
        return panel->findChild<T*>(id);
    }
    // False both for a widget that was never made and for one that is hidden. Visibility is taken
    // relative to the panel, so the state of the panel's own window does not matter.
    bool shown(const QString& id) const
    {
        QWidget* w = find(id);
        return w && w->isVisibleTo(panel.get());
    }
    // The label must exist, as the pointer is not checked. Use shown() first where a panel may be
    // absent.
    QString text(const QString& id) const { return find<QLabel>(id)->text(); }
    // Needs at least one recorded update, since back() has no meaning on an empty list.
    LibraryItem lastUpdate() const { return actions.named("update").back().arg<LibraryItem>(0); }
};

// A click on the box itself: a stretched check box takes clicks only on its box and text.
void tick(QCheckBox* box)
{
    // A fatal assertion leaves only this helper. The calling test is marked as failed but runs on.
    ASSERT_TRUE(box);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Each item gets the id "c1", which the tests rely on when they check action arguments or address
// jobs and notes to this item.
LibraryItem makeItem(WallpaperKind kind, const QString& file)
{
    return LibraryItem("c1", kind, "items/c1/" + file, "Item", "sha");
}

}

TEST(Customisation, EachKindShowsItsPanels)
{
    struct Case
    {
        WallpaperKind kind;
        QString file;
        QStringList present;
        QStringList absent;
    };
    const Case cases[] = {
        {WallpaperKind::web, "index.html", {"detail.allowNetwork"},
         {"detail.fit", "detail.mirrorH", "detail.sharpness", "detail.crop", "detail.pingPong", "detail.upscale"}},
        {WallpaperKind::image, "a.gif", {"detail.fit", "detail.mirrorV", "detail.sharpness", "detail.crop", "detail.upscale"},
         {"detail.allowNetwork", "detail.pingPong"}},
        {WallpaperKind::video, "a.mp4", {"detail.fit", "detail.mirrorH", "detail.sharpness", "detail.crop", "detail.pingPong"},
         {"detail.allowNetwork", "detail.upscale"}},
    };
    for (const Case& c : cases) {
        // A new panel for each case, so no widget left from the previous kind can satisfy a check.
        PanelFixture f(makeItem(c.kind, c.file));
        for (const QString& id : c.present)
            EXPECT_TRUE(f.shown(id)) << id.toStdString();
        for (const QString& id : c.absent)
            EXPECT_FALSE(f.shown(id)) << id.toStdString();
    }
}

// The three clicks happen with no store between them, so the changes must not add up: the mirror
// update still carries the original fit, and the crop reset carries neither the new fit nor the
// mirroring.
TEST(Customisation, FieldControlsSendTheStoredItemWithOneFieldChanged)
{
    LibraryItem item = makeItem(WallpaperKind::image, "a.png");
    // Without a crop or a trim the reset button is not shown, so the item needs one for the click
    // below.
    item.crop = CropRect{0, 0, 0.5, 0.5};
    PanelFixture f(item);
    QTest::mouseClick(f.find<QPushButton>("detail.fit.stretch"), Qt::LeftButton);
    tick(f.find<QCheckBox>("detail.mirrorH"));
    QTest::mouseClick(f.find<QPushButton>("detail.cropReset"), Qt::LeftButton);
    // Fatal, because the lines below index into the recorded updates.
    ASSERT_EQ(f.actions.count("update"), 3);
    LibraryItem fit = item;
    fit.fit = FitMode::stretch;
    EXPECT_TRUE(f.actions.named("update")[0].arg<LibraryItem>(0).sameFieldsAs(fit));
    LibraryItem mirrored = item;
    mirrored.mirrorHorizontal = true;
    EXPECT_TRUE(f.actions.named("update")[1].arg<LibraryItem>(0).sameFieldsAs(mirrored));
    LibraryItem reset = item;
    reset.crop.reset();
    EXPECT_TRUE(f.lastUpdate().sameFieldsAs(reset));

    // Nothing was stored: the controls show the model again, and the subtitle follows the store only.
    EXPECT_FALSE(f.find<QCheckBox>("detail.mirrorH")->isChecked());
    // The item was made without naming a fit, so this also pins fill as the default that the panel
    // returns to.
    EXPECT_TRUE(f.find<QPushButton>("detail.fit.fill")->isChecked());
    f.store(fit);
    EXPECT_TRUE(f.find<QPushButton>("detail.fit.stretch")->isChecked());
    EXPECT_EQ(f.text("detail.fitSubtitle"), "Covers the screen exactly, distorting the picture to do it.");
}

// Three things vary separately: the kind sets the button's text, a missing file or a clip such as
// the .webm disables it, and a stored trim alone is enough to show the reset button.
TEST(Customisation, CropPanelFollowsKindPlayabilityAndTrim)
{
    struct Case
    {
        WallpaperKind kind;
        QString file;
        bool missing;
        std::optional<double> trimEnd;
        QString button;
        bool enabled;
        bool reset;
        QString summary;
    };
    // A trim with only an end starts at zero. An end of 65.0 is one minute and five seconds,
    // printed as 1:05.0, while a time under a minute is printed as 0.0 s.
    const Case cases[] = {
        {WallpaperKind::image, "a.png", false, std::nullopt, "Crop…", true, false, "The whole frame."},
        {WallpaperKind::video, "a.mp4", false, 65.0, "Crop and trim…", true, true,
         "The whole frame, playing 0.0 s to 1:05.0."},
        {WallpaperKind::video, "a.webm", false, std::nullopt, "Crop and trim…", false, false,
         "The whole frame, the whole clip."},
        {WallpaperKind::image, "a.png", true, std::nullopt, "Crop…", false, false, "The whole frame."},
    };
    for (const Case& c : cases) {
        LibraryItem item = makeItem(c.kind, c.file);
        item.missing = c.missing;
        item.trimEnd = c.trimEnd;
        PanelFixture f(item);
        auto* crop = f.find<QPushButton>("detail.crop");
        EXPECT_EQ(crop->text(), c.button);
        EXPECT_EQ(crop->isEnabled(), c.enabled) << c.file.toStdString();
        EXPECT_EQ(f.shown("detail.cropReset"), c.reset);
        EXPECT_EQ(f.text("detail.cropSummary"), c.summary);
        if (c.enabled) {
            QTest::mouseClick(crop, Qt::LeftButton);
            EXPECT_EQ(f.editorOpened, 1);
        }
    }
}

TEST(Customisation, OwnSharpeningSwitchAndSlider)
{
    LibraryItem item = makeItem(WallpaperKind::image, "a.png");
    PanelFixture f(item);
    // The item has no value of its own, so the disabled slider shows the global 0.35 as 35%.
    f.model.setEnhance(EnhanceSettings{"default", 0.35, 0});
    auto* own = f.find<QCheckBox>("detail.sharpenOwn");
    auto* row = f.panel->findChild<CommitSlider*>();
    ASSERT_TRUE(own && row);
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(row->valueText(), "35%");
    EXPECT_EQ(f.text("detail.sharpenSubtitle"), "Follows Settings (35%).");
    tick(own);
    // Switching on starts from the value followed until now, 0.35, and not from zero.
    auto call = f.actions.named("setSharpness").back();
    EXPECT_EQ(call.arg<std::optional<double>>(0), 0.35);
    EXPECT_EQ(call.arg<QString>(1), "c1");

    f.model.setEnhance(EnhanceSettings{"default", 0, 0});
    // Zero is a value of its own and differs from no value: the slider is enabled and the text
    // names this wallpaper, although the global setting is zero too.
    item.enhanceSharpness = 0;
    f.store(item);
    EXPECT_TRUE(row->isEnabled());
    EXPECT_EQ(row->valueText(), "Off for this wallpaper");
    EXPECT_EQ(f.text("detail.sharpenSubtitle"), "This wallpaper's own setting.");

    // Released values go out on multiples of 0.05.
    for (const auto& [position, sent] : {std::pair{370, 0.35}, std::pair{380, 0.4}, std::pair{20, 0.0},
                                         std::pair{30, 0.05}}) {
        // Pressing, moving and releasing imitates a drag. Positions are thousandths: 370 is 0.37,
        // or 7.4 steps of 0.05, which rounds to 7 steps and 0.35, while 380 is 7.6 steps and goes
        // up to 0.4. Likewise 20 falls to 0 and 30 rises to 0.05.
        row->slider()->setSliderDown(true);
        row->slider()->setValue(position);
        row->slider()->setSliderDown(false);
        EXPECT_NEAR(f.actions.named("setSharpness").back().arg<std::optional<double>>(0).value(), sent, 1e-12);
    }

    // The stored item still has its own value, so this click switches it off. An empty optional is
    // sent, which means following Settings again; sending 0 would mean off for this wallpaper.
    tick(own);
    EXPECT_EQ(f.actions.named("setSharpness").back().arg<std::optional<double>>(0), std::nullopt);
}

TEST(Customisation, SeamlessLoopStates)
{
    LibraryItem item = makeItem(WallpaperKind::video, "a.mp4");
    PanelFixture f(item);
    auto* toggle = f.find<QCheckBox>("detail.pingPong");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(f.shown("detail.pingPongRebuild"));
    EXPECT_TRUE(f.text("detail.pingPongNote").startsWith("Builds a copy that plays forwards then backwards"));
    tick(toggle);
    EXPECT_EQ(f.actions.named("setPingPong").back().arg<bool>(1), true);
    EXPECT_FALSE(toggle->isChecked()); // until the model says so

    // A build for another item shows nothing here; one for this item shows its progress.
    f.model.setPingPongJob(AppModel::PingPongJob{"other", 0.5, "Elsewhere"});
    EXPECT_FALSE(f.shown("detail.pingPongProgress"));
    // The item itself still has the loop off. The running job alone makes the switch show as on,
    // and locks it, leaving the cancel button as the way to stop.
    f.model.setPingPongJob(AppModel::PingPongJob{"c1", 0.25, "Building the reversed copy…"});
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    // The bar counts in thousandths, so a fraction of 0.25 reads 250.
    EXPECT_EQ(f.find<QProgressBar>("detail.pingPongProgress")->value(), 250);
    EXPECT_EQ(f.text("detail.pingPongNote"), "Building the reversed copy…");
    QTest::mouseClick(f.find<QPushButton>("detail.pingPongCancel"), Qt::LeftButton);
    EXPECT_EQ(f.actions.count("cancelPingPong"), 1);

    // On, but the copy does not cover the trim.
    f.model.setPingPongJob(std::nullopt);
    item.pingPongEnabled = true;
    f.store(item);
    EXPECT_TRUE(f.shown("detail.pingPongRebuild"));
    EXPECT_TRUE(f.text("detail.pingPongNote").startsWith("This wallpaper is playing forwards only"));
    // Notes are keyed by item id, and one for this item takes the place of the general text.
    f.model.setPingPongNotes({{"c1", "The new trim needs the reversed copy built again."}});
    EXPECT_EQ(f.text("detail.pingPongNote"), "The new trim needs the reversed copy built again.");
    QTest::mouseClick(f.find<QPushButton>("detail.pingPongRebuild"), Qt::LeftButton);
    EXPECT_EQ(f.actions.count("rebuildPingPong"), 1);

    f.model.setPingPongNotes({});
    // The store that follows makes the panel ask again whether a copy exists.
    f.model.hasPingPongCopy = [](const LibraryItem&) { return true; };
    f.store(item);
    EXPECT_FALSE(f.shown("detail.pingPongRebuild"));
    EXPECT_TRUE(f.text("detail.pingPongNote").startsWith("Ready."));
}

TEST(Customisation, AnUpscaleTurnedOnCanBeTurnedOffWhenTheUpscalerIsGone)
{
    LibraryItem item = makeItem(WallpaperKind::image, "a.png");
    item.upscaleEnabled = true;
    PanelFixture f(item);
    // With the upscale already on, the switch has to stay enabled even though nothing is offered,
    // or the user could not get back to the original.
    f.model.upscaleOffer = [](const LibraryItem&) {
        return AppModel::UpscaleOffer{false, false, "Tavimora's copy of the upscaler is missing, so this cannot be done."};
    };
    f.store(item);
    auto* toggle = f.find<QCheckBox>("detail.upscale");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(f.text("detail.upscaleNote"), "Tavimora's copy of the upscaler is missing, so this cannot be done.");
    tick(toggle);
    EXPECT_EQ(f.actions.named("setUpscale").back().arg<bool>(1), false);

    // Off and not offered: it cannot be turned on.
    item.upscaleEnabled = false;
    f.store(item);
    EXPECT_FALSE(toggle->isEnabled());

    // The rebuild button follows the offer: it appears here although the stored item has upscaling
    // off.
    f.model.upscaleOffer = [](const LibraryItem&) {
        return AppModel::UpscaleOffer{true, true, "The larger copy is missing or out of date, so the original is showing."};
    };
    f.store(item);
    EXPECT_TRUE(f.shown("detail.upscaleRebuild"));
    QTest::mouseClick(f.find<QPushButton>("detail.upscaleRebuild"), Qt::LeftButton);
    EXPECT_EQ(f.actions.count("rebuildUpscale"), 1);
}

TEST(Customisation, TheSandboxSwitchAndAnItemGone)
{
    LibraryItem item = makeItem(WallpaperKind::web, "index.html");
    PanelFixture f(item);
    EXPECT_EQ(f.text("detail.networkNote"), "Only what is in its own folder can be loaded.");
    tick(f.find<QCheckBox>("detail.allowNetwork"));
    EXPECT_TRUE(f.lastUpdate().allowNetwork);
    item.allowNetwork = true;
    f.store(item);
    EXPECT_TRUE(f.text("detail.networkNote").startsWith("It can load anything from the internet"));

    // Gone: the blank record's picture panels, whose field switches send nothing.
    f.model.setItems({});
    ASSERT_TRUE(f.shown("detail.mirrorH"));
    EXPECT_FALSE(f.find<QPushButton>("detail.crop")->isEnabled());
    EXPECT_EQ(f.text("detail.cropSummary"), "The whole frame.");
    // The earlier network click already sent an update, so the count is compared with itself and
    // not with zero.
    const int before = f.actions.count("update");
    tick(f.find<QCheckBox>("detail.mirrorH"));
    EXPECT_EQ(f.actions.count("update"), before);
}

TEST(Customisation, ARefusedNetworkChangeSnapsBackCaptionAndAll)
{
    LibraryItem item = makeItem(WallpaperKind::web, "index.html");
    item.allowNetwork = true;
    PanelFixture f(item);
    auto* network = f.find<QCheckBox>("detail.allowNetwork");
    ASSERT_TRUE(network->isChecked());
    // The application does not store the change: the switch and its caption still say what is stored.
    tick(network);
    // A check box flips itself when clicked, so the panel has to set it back from the model after
    // sending the request.
    ASSERT_EQ(f.actions.count("update"), 1);
    EXPECT_FALSE(f.lastUpdate().allowNetwork);
    EXPECT_TRUE(network->isChecked());
    EXPECT_TRUE(f.text("detail.networkNote").startsWith("It can load anything from the internet"));

    // With no actions set there is nobody to send to, and the switch must still return to the
    // stored state.
    f.model.setActions(nullptr);
    tick(network);
    EXPECT_TRUE(network->isChecked());
    EXPECT_TRUE(f.text("detail.networkNote").startsWith("It can load anything from the internet"));
}

TEST(Customisation, OneArrowKeyMovesTheOwnSharpeningOneStep)
{
    LibraryItem item = makeItem(WallpaperKind::image, "a.png");
    item.enhanceSharpness = 0.45;
    PanelFixture f(item);
    // Keyboard focus takes effect only in an active window, so the test waits for activation
    // before focusing the slider.
    f.panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.panel.get()));
    auto* slider = f.find<QSlider>("detail.sharpness");
    slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(slider, Qt::Key_Right);
    // A key press has no release to commit on, so the value goes out after a delay. The extra 150
    // ms is slack, and the count of one shows that the press was sent once: 0.45 plus one step of
    // 0.05 is 0.5.
    QTest::qWait(CommitSlider::kWaitMs + 150);
    ASSERT_EQ(f.actions.count("setSharpness"), 1);
    EXPECT_EQ(f.actions.named("setSharpness")[0].arg<std::optional<double>>(0), 0.5);
}

}

namespace tavimora::test {

TEST(Customisation, TheSharpeningSliderKeepsItsWidthWhateverItsValueSays)
{
    LibraryItem item = makeItem(WallpaperKind::image, "a.png");
    PanelFixture f(item);
    auto* row = f.panel->findChild<CommitSlider*>();
    ASSERT_TRUE(row);
    // An empty own value falls back to the global one. The longest text comes first, so the width
    // that the others are compared with is measured where the value needs most room.
    const struct
    {
        std::optional<double> own;
        double global;
        const char* text;
    } cases[] = {
        {0.0, 0, "Off for this wallpaper"},
        {std::nullopt, 0, "Off"},
        {0.05, 0, "5%"},
        {1.0, 0.35, "100%"},
        {std::nullopt, 0.35, "35%"},
    };
    int firstWidth = -1;
    for (const auto& c : cases) {
        f.model.setEnhance(EnhanceSettings{"default", c.global, 0});
        item.enhanceSharpness = c.own;
        f.store(item);
        // Lets the pending layout run, so the widths below belong to the new text.
        QApplication::processEvents();
        ASSERT_EQ(row->valueText(), c.text);
        QSlider* slider = row->slider();
        QLabel* value = nullptr;
        // The value label is found by its text, which the assertion above has just confirmed.
        for (QLabel* label : row->findChildren<QLabel*>())
            if (label->text() == row->valueText())
                value = label;
        ASSERT_TRUE(value);
        // A slider a hand can use, the same at every text, beside a value shown whole and apart from it.
        EXPECT_GE(slider->width(), 150) << c.text;
        if (firstWidth < 0)
            firstWidth = slider->width();
        EXPECT_EQ(slider->width(), firstWidth) << c.text;
        EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(value->text())) << c.text;
        // Both rectangles are mapped to the panel, since positions relative to different parents
        // could not be compared.
        const QRect valueArea(value->mapTo(f.panel.get(), QPoint()), value->size());
        const QRect sliderArea(slider->mapTo(f.panel.get(), QPoint()), slider->size());
        EXPECT_FALSE(valueArea.intersects(sliderArea)) << c.text;
        EXPECT_TRUE(f.panel->rect().contains(valueArea)) << c.text;
    }
}

}
