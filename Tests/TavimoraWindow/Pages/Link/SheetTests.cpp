/*
 * Opens the two link-import sheets, works them with mouse and keys, and checks both what they show
 * and what they answer. The fixture's model hands its actions to a recorder, so a click or key
 * ends as a recorded call that the tests count and read. Widgets are found by object name, with a
 * picker row's name ending in its height. Keyboard tests must wait until the sheet's window is
 * active before sending keys. Nothing here closes a sheet after an answer, so one sheet can be
 * asked several times.
 */
#include "Pages/Link/LongVideoSheet.h"
#include "Pages/Link/ResolutionSheet.h"
#include "RecordingActions.h"
#include "Screenshots.h"
#include "Controls/Theme.h"
#include "OnScreen.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora {
namespace {

// The callout font test finds its labels by the exact advice and size texts set here, so change
// them in both places.
AppModel::PickerRow row(int height, bool playable, QString warning = {})
{
    AppModel::PickerRow r;
    r.option.format.height = height;
    r.option.playable = playable;
    r.headline = QString::number(height) + "p  ·  H.264";
    r.advice = "Sharper than your screens";
    r.size = "about 40 MB";
    r.warning = warning;
    return r;
}

// The subtitle carries markup so that a label reading it as rich text would lose the tags. The
// unplayable row comes first, which makes the default choice the one that needs "Download anyway".
// A preselected height of 720 matches neither row.
AppModel::Picker picker(std::optional<qint64> preselected = {})
{
    AppModel::Picker p;
    p.videoTitle = "Waves";
    p.subtitle = "<b>Waves</b> & more";
    p.rows = {row(2160, false, "This computer cannot play AV1; pick 1080p."), row(1080, true)};
    p.preselectedHeight = preselected;
    return p;
}

class SheetTest : public ::testing::Test
{
protected:
    SheetTest() { model.setActions(&actions); }

    // Expects exactly one answer since the last clear, then clears the recorder so the next check
    // counts afresh. A wrong count leaves only this helper: the test carries on with the old calls
    // still recorded.
    void expectAnswer(std::optional<qint64> height, bool remember)
    {
        ASSERT_EQ(actions.count("chooseResolution"), 1);
        const auto call = actions.named("chooseResolution")[0];
        EXPECT_EQ(call.arg<std::optional<qint64>>(0), height);
        EXPECT_EQ(call.arg<bool>(1), remember);
        actions.clear();
    }

    // Declared before the model, which is given its address, so it is destroyed after the model.
    test::RecordingActions actions;
    AppModel model;
};

TEST_F(SheetTest, ResolutionSheetChoosesARowAndAnswersOnce)
{
    ResolutionSheet sheet(model, picker());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Escape and Return are the sheet's shortcuts, which answer only in the active window.
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto* download = sheet.findChild<QPushButton*>("picker.download");
    auto* first = sheet.findChild<QAbstractButton*>("picker.row.2160");
    auto* second = sheet.findChild<QAbstractButton*>("picker.row.1080");
    EXPECT_EQ(sheet.findChild<QLabel*>("picker.subtitle")->textFormat(), Qt::PlainText);

    // No suggestion: the first row, which this computer cannot play.
    EXPECT_EQ(first->accessibleDescription(), "selected");
    EXPECT_EQ(download->text(), "Download anyway");
    EXPECT_TRUE(download->isEnabled());
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_EQ(second->accessibleDescription(), "selected");
    EXPECT_EQ(first->accessibleDescription(), "");
    EXPECT_EQ(download->text(), "Download");
    // Choosing a row changes only the sheet; no action of any kind is sent until the user answers.
    EXPECT_EQ(actions.calls.size(), 0u);

    // Cancel answers no height and false, whatever the toggle says.
    sheet.findChild<QCheckBox*>("picker.remember")->click();
    QTest::mouseClick(sheet.findChild<QPushButton*>("picker.cancel"), Qt::LeftButton);
    expectAnswer(std::nullopt, false);

    // Escape answers as Cancel does, with the toggle still on.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    expectAnswer(std::nullopt, false);

    // The key goes to the check box, yet the sheet's shortcut answers. Row 1080 and the toggle
    // have kept their state through both cancels, hence 1080 and true here and for the Download
    // click below.
    QTest::keyClick(sheet.findChild<QCheckBox*>("picker.remember"), Qt::Key_Return);
    expectAnswer(1080, true);
    QTest::mouseClick(download, Qt::LeftButton);
    expectAnswer(1080, true);
    test::saveGrabOnFailure(sheet, "screens-resolution");
}

TEST_F(SheetTest, ResolutionSheetWithoutAUsableRowCannotDownload)
{
    {
        // A suggestion that matches no row does not fall back to the first one, unlike no
        // suggestion at all: nothing is selected until the user clicks a row.
        ResolutionSheet sheet(model, picker(720));
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        // Active, so that Return reaches the sheet's shortcut: only the disabled Download keeps it quiet.
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        auto* download = sheet.findChild<QPushButton*>("picker.download");
        EXPECT_FALSE(download->isEnabled());
        EXPECT_EQ(sheet.findChild<QAbstractButton*>("picker.row.2160")->accessibleDescription(), "");
        QTest::keyClick(&sheet, Qt::Key_Return);
        // Qt reports the keypad's Enter as a key of its own, so both need checking.
        QTest::keyClick(&sheet, Qt::Key_Enter);
        EXPECT_EQ(actions.count("chooseResolution"), 0);
        QTest::mouseClick(sheet.findChild<QAbstractButton*>("picker.row.2160"), Qt::LeftButton);
        EXPECT_TRUE(download->isEnabled());
        // The same key now answers with the chosen row.
        QTest::keyClick(&sheet, Qt::Key_Return);
        expectAnswer(2160, false);
    }
    {
        // With no rows there is nothing to select, so Download stays disabled. This sheet is never
        // shown, as only its state after construction is read.
        AppModel::Picker empty = picker();
        empty.rows.clear();
        ResolutionSheet sheet(model, empty);
        EXPECT_FALSE(sheet.findChild<QPushButton*>("picker.download")->isEnabled());
        // The warning is left out altogether, not merely hidden, when the picker is not marked as
        // incomplete.
        EXPECT_EQ(sheet.findChild<QWidget*>("picker.incomplete"), nullptr);
    }
}

TEST_F(SheetTest, LongVideoSheetIgnoresReturn)
{
    LongVideoSheet sheet(model, AppModel::LongVideo{"<i>Waves</i>", "12:05"});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto* message = sheet.findChild<QLabel*>("long.message");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(message->text().startsWith(QString::fromUtf8("\u201C<i>Waves</i>\u201D runs 12:05.")));
    auto* fetch = sheet.findChild<QPushButton*>("long.fetch");
    auto* cancel = sheet.findChild<QPushButton*>("long.cancel");
    // A QPushButton in a QDialog is an auto-default button unless told otherwise, and Return would
    // then press it. Both buttons must opt out, or a stray Return could answer the question.
    EXPECT_FALSE(fetch->autoDefault());
    EXPECT_FALSE(cancel->autoDefault());

    // Focus on Fetch is the likeliest way for Return to start a long download, so the key is sent
    // straight to that button.
    fetch->setFocus();
    QTest::keyClick(fetch, Qt::Key_Return);
    QTest::keyClick(&sheet, Qt::Key_Enter);
    EXPECT_EQ(actions.count("confirmLongVideo"), 0);

    QTest::keyClick(&sheet, Qt::Key_Escape);
    QTest::mouseClick(fetch, Qt::LeftButton);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Nothing is cleared between the three gestures, so the calls are read by position: Escape
    // gives false, Fetch true, Cancel false. The count is asserted first because the lines below
    // index up to 2.
    ASSERT_EQ(actions.count("confirmLongVideo"), 3);
    EXPECT_FALSE(actions.named("confirmLongVideo")[0].arg<bool>(0));
    EXPECT_TRUE(actions.named("confirmLongVideo")[1].arg<bool>(0));
    EXPECT_FALSE(actions.named("confirmLongVideo")[2].arg<bool>(0));
}

}
TEST_F(SheetTest, TheRowsNotesAndTheIncompleteWarningAreInTheCalloutFont)
{
    AppModel::Picker incomplete = picker();
    incomplete.mayBeIncomplete = true;
    ResolutionSheet sheet(model, incomplete);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const qreal callout = Theme::calloutFont().pointSizeF();
    auto* row = sheet.findChild<QAbstractButton*>("picker.row.1080");
    // Only the advice and size labels are compared; the row's other labels, such as its headline,
    // may use another size.
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label->text() == "Sharper than your screens" || label->text() == "about 40 MB")
            EXPECT_EQ(label->font().pointSizeF(), callout) << label->text().toStdString();
    auto* warning = sheet.findChild<QLabel*>("picker.incomplete");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->font().pointSizeF(), callout);
    EXPECT_TRUE(warning->text().startsWith("This list may be incomplete."));
    // Its symbol is the warning triangle, orange like the text.
    const QImage symbol = test::seenOnScreen(sheet.findChild<QLabel*>("picker.incomplete.symbol"));
    ASSERT_FALSE(symbol.isNull()) << "no framebuffer";
    // Counts pixels close to the warning text's own colour, taken from its palette, so the check
    // follows a change of the orange. A minimum count, not an exact picture, leaves room for
    // smoothed edges.
    EXPECT_GT(test::pixelsNear(symbol, warning->palette().color(QPalette::WindowText)), 15);
}

}
