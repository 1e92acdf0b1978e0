#include "Playback/AccessibilitySettings.h"
#include "Playback/MeetingApps.h"

#include <gtest/gtest.h>

namespace tavimora {

TEST(MeetingApps, EveryDefaultIdentifierHasANameAndLocalNames)
{
    for (const QString& identifier : AccessibilitySettings::defaultScreenShareApps()) {
        EXPECT_NE(MeetingApps::displayName(identifier), identifier) << identifier.toStdString();
        EXPECT_FALSE(MeetingApps::localNames(identifier).isEmpty()) << identifier.toStdString();
    }
}

TEST(MeetingApps, NamesOfAStoredList)
{
    const struct
    {
        QList<QString> stored;
        QList<QString> shown;
    } cases[] = {
        {{}, {}},
        {{"us.zoom.xos"}, {"Zoom"}},
        // Case does not matter, a local name reads as its application, two identifiers of one read once.
        {{"Cisco-Systems.Spark", "com.cisco.webexmeetingsapp", "teams-for-linux"}, {"Webex", "Microsoft Teams"}},
        // Anything else is shown as the user wrote it.
        {{"obs", "com.skype.skype", "OBS"}, {"obs", "Skype", "OBS"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingApps::displayNames(c.stored), c.shown);
    EXPECT_TRUE(MeetingApps::localNames("obs").isEmpty());
    EXPECT_TRUE(MeetingApps::localNames("COM.TINYSPECK.SLACKMACGAP").contains("slack"));
}

}
