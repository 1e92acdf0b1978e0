// A long name under "Files set aside for flashing", in the window at 1920 × 1080 and 200 % with a panel:
// cut before its extension with an ellipsis, the whole path in its tooltip, the whole name copied.
#include "Controls/Theme.h"
#include "Desk.h"
#include "FitChecks.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OwnXvfb.h"
#include "Controls/SelectableLabel.h"
#include "Screenshots.h"
#include "Shell/MainWindow.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

TEST(SetAsideName, ALongNameIsCutBeforeItsExtension)
{
    // The test runs in two processes: the outer one starts a private X display with openbox on it
    // and runs this same test again there as a child at scale factor 2. Only the child goes past
    // this block; the outer run passes or fails with it and prints its output on failure.
    if (!isChildRun()) {
        const OwnXvfb display({QStringLiteral("1920x1080")}, true);
        ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        Desk desk(display.display());
        ASSERT_TRUE(desk.running()) << "openbox did not start";
        TempFolder config;
        const ChildRun child = runSelf("SetAsideName.ALongNameIsCutBeforeItsExtension", display.display(),
                                       {{"QT_SCALE_FACTOR", "2"},
                                        {"TAVIMORA_TEST_FBDIR", display.framebufferFolder()},
                                        {"XDG_CONFIG_HOME", config.path()}});
        EXPECT_TRUE(child.passed) << child.output.toStdString();
        return;
    }
    ModelFixture f;
    DockPanel panel(kFitPanel);
    const QRect area = workAreaWithPanel();
    f.screen("s1", "Screen", true);
    // Ninety-six wide letters and a four-character extension. With one letter throughout, the text
    // on both sides of the ellipsis is known wherever the cut falls.
    const QString name = QString(96, QLatin1Char('w')) + QStringLiteral(".mp4");
    const QString path = QStringLiteral("/home/someone/Videos/") + name;
    f.model.setFlashingPaths({path});
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(framedWithin(&window, area));
    window.rootView()->showPage(Page::settings);

    // The row's name: the label whose tooltip is the path.
    SelectableLabel* label = nullptr;
    // The label is sought by tooltip because its text is the shortened name. The path goes through
    // the same plainToolTip() call, so both sides have the same form.
    for (auto* candidate : window.findChildren<SelectableLabel*>())
        if (candidate->toolTip() == Theme::plainToolTip(path))
            label = candidate;
    ASSERT_NE(label, nullptr);
    QScrollArea* scroll = nullptr;
    // Walks up from the label and stops at the nearest scroll area around it.
    for (QWidget* at = label->parentWidget(); at && !scroll; at = at->parentWidget())
        scroll = qobject_cast<QScrollArea*>(at);
    ASSERT_NE(scroll, nullptr);
    scroll->ensureWidgetVisible(label);
    ASSERT_TRUE(waitUntil([&] { return bool(shownWhole(label, area)); }))
        << shownWhole(label, area).message();

    const QString shown = label->text();
    EXPECT_NE(shown.toStdString(), name.toStdString());
    EXPECT_TRUE(shown.endsWith(QStringLiteral("w\u2026.mp4"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("ww")));
    // An ellipsis alone does not prove a fit: the shortened text must also measure no wider than
    // the label's contents.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_EQ(label->accessibleName(), name);
    QPushButton* forget = nullptr;
    for (QPushButton* button : label->parentWidget()->findChildren<QPushButton*>())
        if (button->text() == "Forget")
            forget = button;
    EXPECT_TRUE(shownWhole(forget, area));

    // All that shows, copied, is the whole name.
    label->selectAll();
    label->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), name);
    // Reached after failed EXPECT checks only; a failed ASSERT returns earlier and saves no
    // picture.
    if (::testing::Test::HasFailure())
        saveGrabOnFailure(window, QStringLiteral("set-aside-name"));
}

}
