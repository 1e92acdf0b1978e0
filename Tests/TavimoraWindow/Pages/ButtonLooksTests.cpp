/*
 * Checks by pixels that buttons look as they should: crimson fill and white ink. The helpers grab
 * a button into an image, find its fill and look for near-white pixels; expectProminent() does
 * this for a list of identifiers and enables disabled buttons for the length of the grab. The
 * first test walks through the window's pages, the crop editor and the sheets with it, and each
 * page or item must be opened before its buttons are looked up. The second takes the settings
 * page's buttons as they are, since there the enabled state itself is in question.
 */
#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "Pages/Link/LongVideoSheet.h"
#include "Pages/Link/ResolutionSheet.h"
#include "Pages/Settings/SettingsPage.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Shell/RootView.h"
#include "Shell/WelcomeSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// Adds up the differences of the three channels, from 0 for equal colours to 765 for black against
// white. Alpha is left out.
int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// What a button shows: its fill left of the label, and whether white ink is on it.
struct Shown
{
    QColor fill;
    bool whiteInk = false;
};

Shown shown(const QImage& image)
{
    // Column 7 at half height lies left of the label, so the picture has to be at least 8 pixels
    // wide.
    Shown result{image.pixelColor(7, image.height() / 2)};
    // Stops at the first pixel near white. A grey of (240, 240, 240) is 45 away and does not count
    // as ink.
    for (int y = 0; y < image.height() && !result.whiteInk; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixelColor(x, y), Qt::white) < 40) {
                result.whiteInk = true;
                break;
            }
    return result;
}

Shown shown(QWidget* button)
{
    return shown(button->grab().toImage());
}

// The middle of a button, clear of its rounded corners and of the page around it.
QImage middle(const QImage& image)
{
    // A button of 100 by 32 gives the 84 by 16 pixels that start at (8, 8).
    return image.copy(8, image.height() / 4, image.width() - 16, image.height() / 2);
}

// The colour most of a picture shows: a button's fill whatever its label.
QColor mostShown(const QImage& image)
{
    // Counts exact colours. The smoothed edges of letters scatter over many shades, so an even
    // fill comes out ahead.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    return QColor::fromRgb(most);
}

// Each button is drawn crimson with white ink, as an enabled one shows it; a disabled one is enabled for
// the look, since both looks share one disabled face.
void expectProminent(QWidget* root, const QStringList& ids)
{
    // Moves the pointer out of the way, since a button under it could be drawn in its hover look.
    QCursor::setPos(0, 0);
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        auto* button = byId<QAbstractButton>(root, id);
        if (!button)
            continue;
        // Disabled by itself or by a panel around it.
        QList<QWidget*> disabled;
        // Qt sets this attribute on a widget that was disabled itself, not on one that is grey
        // only because its parent is. So just the widgets that need enabling are collected, and
        // just those are disabled again.
        for (QWidget* widget = button; widget; widget = widget->parentWidget())
            if (widget->testAttribute(Qt::WA_ForceDisabled))
                disabled.append(widget);
        for (QWidget* widget : disabled)
            widget->setEnabled(true);
        const QImage image = middle(button->grab().toImage());
        // Put back before the assertion below, which returns from this function when it fails and
        // would leave them enabled.
        for (QWidget* widget : disabled)
            widget->setEnabled(false);
        ASSERT_FALSE(image.isNull());
        // The limit is for the three channels together: a fill off by 3 in each adds up to 9 and
        // passes, one off by 4 reaches 12 and fails.
        EXPECT_LT(distance(mostShown(image), Theme::crimson()), 12) << mostShown(image).name().toStdString();
        EXPECT_TRUE(shown(image).whiteInk);
    }
}

}

TEST(ButtonLooks, ThePagesActionsAreProminent)
{
    ModelFixture f;
    LibraryItem clip = makeItem("0000000000c1", WallpaperKind::video, "clip.mp4", "Clip");
    clip.sourceURL = QStringLiteral("https://example.com/clip");
    clip.crop = CropRect{0.1, 0.1, 0.5, 0.5};
    f.item(clip).item("0000000000p1", WallpaperKind::image, "still.png").screen("s1", "Left", true);
    RootView root(f.model, f.services);
    root.resize(1120, 740);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

    expectProminent(&root, {"library.import", "card.apply.0000000000c1", "link.fetch"});
    // The counterpart: a card's details button keeps the ordinary look, so prominence is not
    // simply given to every button.
    EXPECT_EQ(buttonLook(byId<QAbstractButton>(&root, "card.details.0000000000c1")), ButtonLook::ordinary);

    root.showPage(Page::browse);
    expectProminent(&root, {"browser.open", "browser.home", "browser.back", "browser.use", "browser.close"});

    root.showPage(Page::playlists);
    expectProminent(&root, {"playlist.new"});

    root.showPage(Page::library);
    root.openItem("0000000000c1");
    expectProminent(&root, {"detail.apply", "detail.reveal", "detail.source", "detail.remove", "detail.crop",
                            "detail.cropReset", "detail.pingPongCancel", "detail.pingPongRebuild"});
    // Only a picture has the upscale panel.
    root.showPage(Page::library);
    root.openItem("0000000000p1");
    expectProminent(&root, {"detail.upscaleCancel", "detail.upscaleRebuild"});

    // No show() is called on the editor and the sheets here; grab() lays out and draws a hidden
    // widget too.
    CropTrimEditor editor(clip, f.model, f.services, [](std::optional<LibraryItem>) {});
    expectProminent(&editor, {"crop.whole", "trim.whole", "crop.cancel", "crop.save"});

    ResolutionSheet picker(f.model, AppModel::Picker{"Clip", "Pick one", {}, std::nullopt, false});
    expectProminent(&picker, {"picker.cancel", "picker.download"});
    LongVideoSheet longVideo(f.model, AppModel::LongVideo{"Clip", "12:05"});
    expectProminent(&longVideo, {"long.cancel", "long.fetch"});
    WelcomeSheet welcome(std::nullopt);
    expectProminent(&welcome, {"welcome.review"});
}

TEST(ButtonLooks, TheSettingsPagesEnabledButtonsDoNotLookDisabled)
{
    ModelFixture f;
    SettingsPage page(f.model, f.services);
    // The page stands alone here, with no RootView around it, so the test applies the tint itself.
    Theme::tint(&page);
    page.resize(640, 1400);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (const QString& text : {QStringLiteral("Save diagnostics…"), QStringLiteral("Open settings.json"),
                                QStringLiteral("Show in the file manager")}) {
        SCOPED_TRACE(text.toStdString());
        QPushButton* button = nullptr;
        // Found by label, so a changed text fails at the null check below.
        for (QPushButton* candidate : page.findChildren<QPushButton*>())
            if (candidate->text() == text)
                button = candidate;
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        // Grabbed whole and without enabling anything, unlike in expectProminent(), so a disabled
        // look would show up here.
        const Shown look = shown(button);
        EXPECT_LT(distance(look.fill, Theme::crimson()), 12);
        EXPECT_TRUE(look.whiteInk);
    }
}

}
