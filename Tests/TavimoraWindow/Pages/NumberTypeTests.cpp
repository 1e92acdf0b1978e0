// Numbers that change as a control moves (the crop summary, the loop's times, a slider's value) keep the
// page's own type with digits of one width: a typewriter face only where the page's digits differ.
#include "Shell/MainWindow.h"

#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "Pages/Wallpaper/CropTrimEditor.h"
#include "Shell/RootView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora::test {

TEST(NumberType, ChangingNumbersKeepThePagesTypeWithDigitsOfOneWidth)
{
    const QFont before = QApplication::font();
    QList<QFont> fonts{before};
    if (const QString unequal = familyWithUnequalDigits(); !unequal.isEmpty())
        fonts.append(QFont(unequal, 10));
    for (const QFont& font : fonts) {
        QApplication::setFont(font);
        ModelFixture f;
        f.item("0000000000a1", WallpaperKind::video, "a.mp4", "Alpha").screen("s1", "Left", true);
        MainWindow window(f.model, f.services, false);
        window.bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        RootView* root = window.rootView();
        const std::string which = font.family().toStdString();

        QList<QLabel*> labels;
        root->showPage(Page::settings);
        labels.append(byId<QLabel>(root, "a11y.motion.value"));
        root->showPage(Page::library);
        root->openItem("0000000000a1");
        QTest::mouseClick(byId<QPushButton>(root, "detail.crop"), Qt::LeftButton);
        auto* editor = root->findChild<CropTrimEditor*>();
        ASSERT_NE(editor, nullptr);
        for (const char* id : {"crop.summary", "trim.start.value", "trim.end.value"})
            labels.append(byId<QLabel>(editor, id));

        for (QLabel* label : labels) {
            ASSERT_NE(label, nullptr) << which;
            const std::string name = label->objectName().toStdString();
            EXPECT_TRUE(digitsOfEqualWidth(label->font())) << name << " in " << which;
            // The page's own face wherever its digits already take one width.
            if (digitsOfEqualWidth(label->parentWidget()->font()))
                EXPECT_EQ(label->font().family(), label->parentWidget()->font().family())
                    << name << " in " << which;
        }
        QTest::mouseClick(byId<QPushButton>(editor, "crop.cancel"), Qt::LeftButton);
    }
    QApplication::setFont(before);
}

}
