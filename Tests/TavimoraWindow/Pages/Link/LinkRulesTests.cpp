/*
 * Calls the LinkRules functions directly on hand-built model values, without opening a window, and
 * pins what they return for link text, byte counts, import phases, the resolution picker and the
 * long-video question. In the picker test, a height, whether preselected or given by hand, leads
 * to a row, and that row decides the button's label. Each test builds its own values, so they can
 * run in any order.
 */
#include "Pages/Link/LinkRules.h"

#include <gtest/gtest.h>

namespace tavimora {
namespace {

using Phase = AppModel::LinkImport::Phase;
using Kind = LinkRules::ProgressKind;

// Rows are looked up by height, so give the rows of one picker different heights.
AppModel::PickerRow row(int height, bool playable)
{
    AppModel::PickerRow r;
    r.option.format.height = height;
    r.option.playable = playable;
    r.headline = QString::number(height) + "p";
    return r;
}

TEST(LinkRulesTest, FetchAllowedTrimsOnlySpacesAndTabs)
{
    EXPECT_FALSE(LinkRules::fetchAllowed(""));
    EXPECT_FALSE(LinkRules::fetchAllowed(" \t  "));
    // A lone newline counts as text; trimming with QString::trimmed(), which strips every kind of
    // whitespace, would fail here.
    EXPECT_TRUE(LinkRules::fetchAllowed("\n"));
    EXPECT_TRUE(LinkRules::fetchAllowed("  https://youtu.be/x  "));
}

TEST(LinkRulesTest, ByteText)
{
    // A megabyte is 1024 * 1024 bytes: 5242880 / 1048576 gives 5.0.
    EXPECT_EQ(LinkRules::bytes(5242880, 10485760), "5.0 / 10.0 MB");
    EXPECT_EQ(LinkRules::bytes(1572864, std::nullopt), "1.5 MB");
    // A count past the total is shown as it is, while the progress fraction stops at 1.
    EXPECT_EQ(LinkRules::bytes(20971520, 10485760), "20.0 / 10.0 MB");
    EXPECT_EQ(LinkRules::bytes(1, std::nullopt), "0.0 MB");
}

TEST(LinkRulesTest, ProgressAndBusyByPhase)
{
    struct Case
    {
        Phase phase;
        qint64 downloaded;
        std::optional<qint64> total;
        bool busy;
        LinkRules::Progress progress;
        bool bytes;
    };
    // Busy includes the two phases that wait for the user, though they show no bar. While
    // fetching, 25 of 100 gives 0.25, 250 of 100 is capped at 1, and a total of 0 counts as
    // unknown instead of being divided by. Bytes show only while fetching and once something has
    // arrived, so a failed import hides its 25 of 100.
    const Case cases[] = {
        {Phase::idle, 0, std::nullopt, false, {Kind::none, 0}, false},
        {Phase::looking, 0, std::nullopt, true, {Kind::indeterminate, 0}, false},
        {Phase::choosing, 0, std::nullopt, true, {Kind::none, 0}, false},
        {Phase::confirmingLong, 0, std::nullopt, true, {Kind::none, 0}, false},
        {Phase::fetching, 0, 100, true, {Kind::determinate, 0}, false},
        {Phase::fetching, 25, 100, true, {Kind::determinate, 0.25}, true},
        {Phase::fetching, 250, 100, true, {Kind::determinate, 1}, true},
        {Phase::fetching, 25, 0, true, {Kind::indeterminate, 0}, true},
        {Phase::fetching, 25, std::nullopt, true, {Kind::indeterminate, 0}, true},
        {Phase::added, 0, std::nullopt, false, {Kind::determinate, 1}, false},
        {Phase::failed, 25, 100, false, {Kind::none, 0}, false},
        {Phase::cancelled, 0, std::nullopt, false, {Kind::none, 0}, false},
    };
    for (const Case& c : cases) {
        AppModel::LinkImport link;
        link.phase = c.phase;
        link.downloaded = c.downloaded;
        link.total = c.total;
        EXPECT_EQ(LinkRules::isBusy(c.phase), c.busy) << int(c.phase);
        EXPECT_EQ(LinkRules::progress(link), c.progress) << int(c.phase) << " " << c.downloaded;
        EXPECT_EQ(LinkRules::showsBytes(link), c.bytes) << int(c.phase) << " " << c.downloaded;
    }
}

TEST(LinkRulesTest, PreselectionAndDownloadLabel)
{
    AppModel::Picker picker;
    EXPECT_EQ(LinkRules::preselection(picker), std::nullopt);
    EXPECT_EQ(LinkRules::downloadLabel(picker, std::nullopt), "Download");

    picker.rows = {row(2160, false), row(1080, true)};
    // Without a suggestion the first row's height wins, even when that row cannot be played.
    EXPECT_EQ(LinkRules::preselection(picker), 2160);
    EXPECT_EQ(LinkRules::downloadLabel(picker, 2160), "Download anyway");
    EXPECT_EQ(LinkRules::downloadLabel(picker, 1080), "Download");

    // A suggested height no row has: kept, but no row is selected.
    picker.preselectedHeight = 720;
    EXPECT_EQ(LinkRules::preselection(picker), 720);
    EXPECT_FALSE(LinkRules::selectedRow(picker, 720));
    // A height without a row falls back to the plain label, as no row is there to warn about.
    EXPECT_EQ(LinkRules::downloadLabel(picker, 720), "Download");
}

TEST(LinkRulesTest, LongVideoMessage)
{
    EXPECT_EQ(
        LinkRules::longVideoMessage({"Waves", "12:05"}),
        QString::fromUtf8("\u201CWaves\u201D runs 12:05. Wallpapers are usually a few seconds long, and a "
                          "video this long will be a large file. Fetch it anyway?"));
}

}
}
