/*
 * Sends Tab and arrow presses to a shown RootView and checks which widget Qt reports as focused,
 * or how the crop changed. The first test walks from a page's sidebar row round to that row again,
 * for each page and then for an opened item; the second opens the crop editor through its button
 * and works it by keyboard. Both wait for the window to be active first, because
 * QApplication::focusWidget() is null while no window of the application has the focus. Each key
 * goes to the widget focused at that moment, so every step builds on the last.
 */
#include "Lookup.h"
#include "Model/PageInfo.h"
#include "ModelFixture.h"
#include "TestSupport.h"
#include "Pages/Wallpaper/CropCanvas.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Shell/RootView.h"
#include "Shell/Sidebar.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace tavimora::test {

// Every stop of every page's Tab chain is a control that shows its focus: never a scroll area around a
// page or a grid, which takes the focus and draws nothing for it.
TEST(TabChain, EveryStopIsAControlThatShowsItsFocus)
{
    ModelFixture f;
    LibraryItem clip = makeItem("0000000000c1", WallpaperKind::video, "clip.mp4", "Clip");
    f.item(clip).item("0000000000a1", WallpaperKind::image, "a.png", "Alpha").screen("s1", "Left", true);
    f.playlist("Evening", {"0000000000a1"});
    RootView root(f.model, f.services);
    root.resize(1120, 740);
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));

    // A failed ASSERT in here leaves only the lambda, so the remaining pages are still walked.
    auto walk = [&](Page page, const std::string& where) {
        root.sidebar()->row(page)->setFocus(Qt::TabFocusReason);
        // Read back from Qt, as a focus proxy could hold the focus in the row's place.
        QWidget* start = QApplication::focusWidget();
        ASSERT_NE(start, nullptr);
        // The cap bounds a chain that never comes back to its start.
        for (int step = 0; step < 80; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* at = QApplication::focusWidget();
            ASSERT_NE(at, nullptr) << where;
            // Item views derive from QAbstractScrollArea too, so they are let through by name.
            const bool blankArea = qobject_cast<QAbstractScrollArea*>(at) && !qobject_cast<QAbstractItemView*>(at);
            EXPECT_FALSE(blankArea) << where << ": stop " << step << " is " << at->metaObject()->className()
                                    << " " << at->objectName().toStdString();
            if (at == start)
                break;
        }
    };
    for (Page page : allPages()) {
        root.showPage(page);
        walk(page, pageIdentifier(page).toStdString());
    }
    root.showPage(Page::library);
    root.openItem("0000000000c1");
    walk(Page::library, "wallpaper page");
}

// The crop editor as the wallpaper page opens it: Tab reaches the frame and Save, the arrows move the frame.
TEST(TabChain, TheCropEditorOpenedFromItsPageAnswersTheKeyboard)
{
    ModelFixture f;
    LibraryItem picture = makeItem("0000000000a1", WallpaperKind::image, "a.png", "Alpha");
    // A quarter of the picture stays free on each side, leaving the frame room to move left and
    // up.
    picture.crop = CropRect{0.25, 0.25, 0.5, 0.5};
    f.item(picture).screen("s1", "Left", true);
    RootView root(f.model, f.services);
    root.resize(1120, 740);
    root.show();
    root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    root.openItem("0000000000a1");
    QTest::mouseClick(byId<QPushButton>(&root, "detail.crop"), Qt::LeftButton);
    auto* editor = root.findChild<CropTrimEditor*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return editor->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
    // Tab pressed before the focus enters the editor would not walk the editor's chain.
    ASSERT_TRUE(waitUntil([&] { return editor->isAncestorOf(QApplication::focusWidget()); }))
        << "focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none")
        << ", active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");

    // Only membership is checked, so the order of stops and the starting point may change.
    QStringList chain;
    for (int step = 0; step < 8; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << QApplication::focusWidget()->objectName();
    }
    for (const char* id : {"crop.aspect", "crop.canvas", "crop.whole", "crop.cancel", "crop.save"})
        EXPECT_TRUE(chain.contains(id)) << id << " missing from " << chain.join(", ").toStdString();

    // Focused directly, wherever the eight presses ended.
    editor->canvas()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    // One press moves the frame by 0.01: 0.25 becomes 0.24, across for Left and down for Up.
    EXPECT_NEAR(editor->crop().x, 0.24, 1e-9);
    EXPECT_NEAR(editor->crop().y, 0.24, 1e-9);
}

}
