/*
 * Checks the bar that takes a link and follows its import. The test plays the application's part:
 * it sets the import's phase in the model and looks at what the bar shows, while the bar's own
 * requests are caught by recording actions. Nothing is fetched, and a request does not change the
 * phase by itself, so each step of an import has to be set by hand.
 */
#include "Pages/Link/LinkBar.h"
#include "Controls/ElidedLabel.h"
#include "Pages/PageParts.h"
#include "RecordingActions.h"
#include "Screenshots.h"

#include "Controls/Theme.h"
#include "OnScreen.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tavimora {
namespace {

using Phase = AppModel::LinkImport::Phase;

// The members stand in the order they depend on each other: the model keeps a pointer to the
// actions and the bar refers to the model. They are destroyed the other way round, so the bar goes
// first.
class LinkBarTest : public ::testing::Test
{
protected:
    LinkBarTest() { model.setActions(&actions); }

    template <typename T> T* find(const char* name) const
    {
        T* widget = bar.findChild<T*>(QString::fromLatin1(name));
        // Names the widget that was not found, as the callers' own messages would not.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Starts from a fresh import each time, so nothing is left over from the phase before: a call
    // without a note also clears the earlier note. An empty total means that the size is not
    // known.
    void phase(Phase phase, QString status = "Working…", qint64 downloaded = 0,
               std::optional<qint64> total = {}, std::optional<QString> note = {})
    {
        AppModel::LinkImport link;
        link.phase = phase;
        link.status = status;
        link.downloaded = downloaded;
        link.total = total;
        link.note = note;
        model.setLink(link);
    }

    void type(const QString& text)
    {
        // Typed as a paste would put it, tabs included.
        QLineEdit* field = find<QLineEdit>("link.url");
        field->setFocus();
        // Inserts at the cursor and keeps what is there, so two calls in a row add up to one text.
        field->insert(text);
    }

    test::RecordingActions actions;
    AppModel model;
    LinkBar bar{model};
};

TEST_F(LinkBarTest, FetchesTheTextAsTypedOnlyWhenItHoldsMoreThanBlanks)
{
    bar.show();
    auto* fetch = find<QPushButton>("link.fetch");
    EXPECT_FALSE(fetch->isEnabled());
    EXPECT_FALSE(find<QWidget>("link.status")->isVisible());

    type(" \t ");
    EXPECT_FALSE(fetch->isEnabled());
    // Return is a second way to send, and has to be held back for blanks just as the disabled
    // button is.
    QTest::keyClick(find<QLineEdit>("link.url"), Qt::Key_Return);
    EXPECT_EQ(actions.count("importLink"), 0);

    type("https://youtu.be/abcdefghijk ");
    EXPECT_TRUE(fetch->isEnabled());
    QTest::keyClick(find<QLineEdit>("link.url"), Qt::Key_Return);
    QTest::mouseClick(fetch, Qt::LeftButton);
    // One from Return and one from the click. The recorder leaves the phase alone, so the bar is
    // still ready for the second.
    ASSERT_EQ(actions.count("importLink"), 2);
    // Sent exactly as typed: the tab and the blanks around the link are not trimmed here.
    EXPECT_EQ(actions.named("importLink")[0].arg<QString>(0), " \t https://youtu.be/abcdefghijk ");
    // The field keeps its text until the import is added.
    EXPECT_EQ(find<QLineEdit>("link.url")->text(), " \t https://youtu.be/abcdefghijk ");

    // Without the application, nothing is sent and nothing breaks.
    model.setActions(nullptr);
    QTest::mouseClick(fetch, Qt::LeftButton);
    EXPECT_EQ(actions.count("importLink"), 2);
}

TEST_F(LinkBarTest, FollowsThePhases)
{
    bar.show();
    type("https://youtu.be/abcdefghijk");
    struct Case
    {
        Phase phase;
        qint64 downloaded;
        std::optional<qint64> total;
        bool busy;
        bool progress;
        int maximum; // 0: indeterminate
        int value;
        QString bytes; // empty: hidden
    };
    // Progress runs to 1000: 5242880 of 10485760 bytes is half, so 500. A megabyte is 1048576
    // bytes in the text, which makes these 5.0 and 10.0 MB, and 1572864 bytes 1.5 MB. Without a
    // total the bar is indeterminate and only the amount so far is shown; at 0 bytes the text is
    // hidden even if the total is known.
    const Case cases[] = {
        {Phase::looking, 0, {}, true, true, 0, 0, ""},
        {Phase::choosing, 0, {}, true, false, 0, 0, ""},
        {Phase::confirmingLong, 0, {}, true, false, 0, 0, ""},
        {Phase::fetching, 0, 10485760, true, true, 1000, 0, ""},
        {Phase::fetching, 5242880, 10485760, true, true, 1000, 500, "5.0 / 10.0 MB"},
        {Phase::fetching, 1572864, {}, true, true, 0, 0, "1.5 MB"},
        {Phase::failed, 0, {}, false, false, 0, 0, ""},
        {Phase::cancelled, 0, {}, false, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        phase(c.phase, "Step", c.downloaded, c.total);
        const auto what = int(c.phase);
        EXPECT_EQ(find<QLineEdit>("link.url")->isEnabled(), !c.busy) << what;
        EXPECT_EQ(find<QPushButton>("link.fetch")->isVisible(), !c.busy) << what;
        EXPECT_EQ(find<QPushButton>("link.cancel")->isVisible(), c.busy) << what;
        EXPECT_EQ(find<QLabel>("link.status")->text(), "Step") << what;
        // Hides the fixture's bar inside the loop; find still searches the fixture's own.
        auto* bar = find<QProgressBar>("link.progress");
        EXPECT_EQ(bar->isVisible(), c.progress) << what;
        if (c.progress) {
            EXPECT_EQ(bar->maximum(), c.maximum) << what;
            // An indeterminate bar has no position to compare.
            if (c.maximum > 0)
                EXPECT_EQ(bar->value(), c.value) << what;
        }
        EXPECT_EQ(find<QLabel>("link.bytes")->isVisible(), !c.bytes.isEmpty()) << what;
        if (!c.bytes.isEmpty())
            EXPECT_EQ(find<QLabel>("link.bytes")->text(), c.bytes) << what;
        if (c.busy) {
            // A running import takes no second link: a Return the field still delivers (pressed as the
            // phase changed) sends nothing.
            Q_EMIT find<QLineEdit>("link.url")->returnPressed();
            EXPECT_EQ(actions.count("importLink"), 0) << what;
        }
    }
    // After a failure or a cancel the link stays for another try.
    EXPECT_EQ(find<QLineEdit>("link.url")->text(), "https://youtu.be/abcdefghijk");

    phase(Phase::fetching, "Fetching");
    QTest::mouseClick(find<QPushButton>("link.cancel"), Qt::LeftButton);
    EXPECT_EQ(actions.count("cancelLink"), 1);

    // Success is the phase that empties the field. The progress must read full although this
    // update carries no byte counts.
    phase(Phase::added, "Added Waves");
    EXPECT_EQ(find<QLineEdit>("link.url")->text(), "");
    EXPECT_EQ(find<QProgressBar>("link.progress")->value(), 1000);
    EXPECT_TRUE(find<QPushButton>("link.fetch")->isVisible());
}

TEST_F(LinkBarTest, TheNoteIsCrimsonOnlyAfterAFailure)
{
    bar.show();
    phase(Phase::failed, "Not imported", 0, {}, QStringLiteral("That <b>cannot</b> be fetched"));
    auto* note = find<QLabel>("link.note");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    // Read through the label's foreground role, the one its text is painted in, whichever role
    // that is.
    EXPECT_EQ(note->palette().color(note->foregroundRole()), PageParts::crimson());
    phase(Phase::cancelled, "Cancelled", 0, {}, QStringLiteral("Some note"));
    EXPECT_NE(note->palette().color(note->foregroundRole()), PageParts::crimson());
    // This phase is set without a note, so the label has to disappear.
    phase(Phase::idle, "");
    EXPECT_FALSE(note->isVisible());
    bar.resize(720, 200);
    phase(Phase::fetching, "Fetching “Waves”", 5242880, 10485760);
    QTest::qWait(50);
    // The note and the byte text in the callout font, the bytes' digits of one width.
    EXPECT_EQ(note->font().pointSizeF(), Theme::calloutFont().pointSizeF());
    auto* bytes = find<QLabel>("link.bytes");
    EXPECT_EQ(bytes->font().pointSizeF(), Theme::calloutFont().pointSizeF());
    EXPECT_TRUE(test::digitsOfEqualWidth(bytes->font()));
    test::saveGrabOnFailure(bar, "screens-linkbar");
}

TEST_F(LinkBarTest, ALongStatusEndsInAnEllipsisOnOneLine)
{
    const QString status = QStringLiteral("Downloading the highest resolution the site offers for this very long "
                                          "video title that goes on and on past the panel's edge");
    phase(Phase::fetching, status);
    // The width is set before showing and is far too small for the status, which the check on the
    // text's advance confirms.
    bar.resize(420, bar.sizeHint().height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    auto* label = find<QLabel>("link.status");
    auto* elided = qobject_cast<ElidedLabel*>(label);
    ASSERT_NE(elided, nullptr) << "the status is cut by its box, without an ellipsis";
    EXPECT_EQ(label->text(), status); // whole, for the tooltip and assistive technology
    EXPECT_LT(label->width(), label->fontMetrics().horizontalAdvance(status));
    // One line of the font plus four pixels; a status wrapped to two lines would be higher.
    EXPECT_LE(label->height(), label->fontMetrics().height() + 4);
    // The long status must not push up the bar's minimum width, or the window could not be made
    // this narrow.
    EXPECT_LE(bar.minimumSizeHint().width(), 420);
}

// Built without the fixture, since the model has to be in the added phase before the bar exists.
TEST(LinkBarBuilt, AnImportAlreadyAddedDoesNotEmptyANewBarsField)
{
    test::RecordingActions actions;
    AppModel model;
    model.setActions(&actions);
    AppModel::LinkImport added;
    added.phase = Phase::added;
    added.status = "Added";
    model.setLink(added);
    LinkBar bar(model);
    bar.field()->setText("typed");
    added.status = "Added again";
    // The phase is the same as before and just the status differs. The field may be emptied when
    // an import becomes added, not on each update while it stays so, or text typed for the next
    // link would be lost.
    model.setLink(added);
    EXPECT_EQ(bar.field()->text(), "typed");
}

}
}
