// The warning triangles that stand before a crimson warning text are crimson too, as the screen shows
// them, not the desktop theme's own yellow or orange.
#include "Shell/MainWindow.h"

#include "Controls/Theme.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tavimora::test {

// Colours are counted in an image captured from the screen, so the test covers what was really
// painted and not just the colour a widget was given.
TEST(WarningSymbols, AreCrimsonBesideTheirCrimsonTexts)
{
    ModelFixture f;
    LibraryItem strobe = makeItem("0000000000f1", WallpaperKind::video, "strobe.mp4", "Strobe");
    // The time and the peak together are what the flash note is written from.
    strobe.flashedAt = QDateTime::currentDateTimeUtc();
    strobe.flashPeakPerSecond = 6;
    f.item(strobe).screen("s1", "Left", true);
    // Settings that cannot be written bring up the other warning.
    f.model.setSettingsWritable(false);
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    RootView* root = window.rootView();

    struct Case
    {
        const char* symbol;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"detail.flashNote.symbol", [&] { root->openItem("0000000000f1"); }},
        {"settings.readOnly.symbol", [&] { root->showPage(Page::settings); }},
    };
    for (const Case& c : cases) {
        c.show();
        // Looked up only after its page has been opened, and anew for each case.
        auto* symbol = byId<QWidget>(root, c.symbol);
        ASSERT_NE(symbol, nullptr) << c.symbol;
        ASSERT_TRUE(waitUntil([&] { return symbol->isVisible(); })) << c.symbol;
        // Goes through every scroll area around the symbol, since one left outside the visible
        // part would be absent from the captured image.
        for (QWidget* up = symbol->parentWidget(); up; up = up->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(up))
                scroll->ensureWidgetVisible(symbol);
        const QImage seen = seenOnScreen(symbol);
        ASSERT_FALSE(seen.isNull()) << "no framebuffer";
        // More than 30 matching pixels ask for a drawn shape; the check below tolerates up to four
        // stray ones.
        EXPECT_GT(pixelsNear(seen, Theme::crimson()), 30) << c.symbol;
        // Nothing of a yellow or orange triangle.
        EXPECT_LT(pixelsNear(seen, QColor(245, 170, 40), 60), 5) << c.symbol;
    }
}

}
