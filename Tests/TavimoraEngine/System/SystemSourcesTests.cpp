/*
 * Checks how thermal pressure is read from zone folders and how running programs are named, using
 * small imitations of the kernel's file trees in temporary folders. The table-driven tests build
 * or pass one case's text at a time and compare the result with the expected one. The last test
 * mixes a made-up process tree with the real /proc, because a name cut short by the kernel needs a
 * live process.
 */
#include "TestSupport.h"

#include "System/ApplicationIdentity.h"
#include "System/ThermalZones.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace tavimora;

TEST(ThermalZones, AZoneAtOrAboveItsLowestPassiveOrHotTripIsSerious)
{
    struct Zone
    {
        QByteArray temp;
        QList<QPair<QByteArray, QByteArray>> trips; // type, temperature
    };
    struct Case
    {
        const char* name;
        QList<Zone> zones;
        bool serious;
    };
    // Temperatures are in thousandths of a degree, as the kernel writes them. In "the lowest of
    // two", 60000 is under the hot trip at 90000 but over the passive one at 55000, and the lower
    // trip decides. The 99000 zone is past its active trip and still not serious, since active
    // trips don't count. In "unused trips", 45000 is above both 0 and the lowest integer, so the
    // expected false shows that such trips are skipped.
    const Case cases[] = {
        {"no zones", {}, false},
        {"below the passive trip", {{"69999", {{"critical", "100000"}, {"passive", "70000"}}}}, false},
        {"at the passive trip", {{"70000", {{"critical", "100000"}, {"passive", "70000"}}}}, true},
        {"the lowest of two", {{"60000", {{"hot", "90000"}, {"passive", "55000"}}}}, true},
        {"only critical and active trips", {{"99000", {{"critical", "100000"}, {"active", "50000"}}}}, false},
        // Wireless cards mark unused trips with the lowest integer.
        {"unused trips", {{"45000", {{"passive", "-2147483648"}, {"passive", "0"}}}}, false},
        {"an unreadable zone beside a hot one",
         {{"", {{"passive", "1000"}}}, {"80000", {{"hot", "75000"}}}},
         true},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so zones left by a longer case can't affect a shorter one.
        test::TempFolder root;
        for (int z = 0; z < c.zones.size(); ++z) {
            const QString zone = QStringLiteral("thermal_zone%1/").arg(z);
            root.write(zone + QStringLiteral("temp"), c.zones[z].temp + "\n");
            for (int t = 0; t < c.zones[z].trips.size(); ++t) {
                root.write(zone + QStringLiteral("trip_point_%1_type").arg(t),
                           c.zones[z].trips[t].first + "\n");
                root.write(zone + QStringLiteral("trip_point_%1_temp").arg(t),
                           c.zones[z].trips[t].second + "\n");
            }
        }
        EXPECT_EQ(ThermalZones::serious(root.path()), c.serious) << c.name;
    }
    EXPECT_FALSE(ThermalZones::serious(QStringLiteral("/nonexistent/thermal")));
}

TEST(ApplicationIdentity, TheDefaultMeetingApplicationsAreKnownByTheirNamesHere)
{
    // The set holds more than its input: com.tinyspeck.slackmacgap also brings in slack and
    // com.slack.slack, while OBS comes back as obs.
    const QSet<QString> set = ApplicationIdentity::matchSet(
        {QStringLiteral("us.zoom.xos"), QStringLiteral("Cisco-Systems.Spark"),
         QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("com.skype.skype"),
         QStringLiteral("com.microsoft.teams2"), QStringLiteral("OBS")});
    for (const char* name :
         {"us.zoom.xos", "zoom", "us.zoom.zoom", "cisco-systems.spark", "ciscocollabhost", "webex", "slack",
          "com.slack.slack", "skypeforlinux", "com.skype.client", "teams", "teams-for-linux", "obs"})
        EXPECT_TRUE(set.contains(QLatin1String(name))) << name;
    // Lookups are case-sensitive, so a name has to be lower-cased before it is looked up.
    EXPECT_FALSE(set.contains(QStringLiteral("OBS"))) << "the set holds lower-cased names";
    EXPECT_TRUE(ApplicationIdentity::matchSet({}).isEmpty());
}

TEST(ApplicationIdentity, TheFlatpakIdComesFromTheProcessScope)
{
    // The id stands between app-flatpak- and the hyphen before the number, with or without a line
    // end after it. In app-flatpak--1.scope nothing is left between the two, which counts as no
    // id.
    const QList<QPair<QByteArray, std::optional<QString>>> cases{
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-us.zoom.Zoom-12345.scope\n",
         QStringLiteral("us.zoom.Zoom")},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-com.slack.Slack-9.scope",
         QStringLiteral("com.slack.Slack")},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-7.scope\n",
         std::nullopt},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {"0::/app-flatpak--1.scope\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [cgroup, id] : cases)
        EXPECT_EQ(ApplicationIdentity::flatpakId(cgroup), id) << cgroup.constData();
}

TEST(ApplicationIdentity, AProcessIsKnownByItsFlatpakIdItsDesktopIdOrItsName)
{
    test::TempFolder proc;
    proc.write(QStringLiteral("10/cgroup"), "0::/app.slice/app-flatpak-us.zoom.Zoom-3.scope\n");
    proc.write(QStringLiteral("10/comm"), "zoom\n");
    proc.write(QStringLiteral("11/cgroup"), "0::/session-2.scope\n");
    proc.write(QStringLiteral("11/comm"), "skypeforlinux\n");
    // The Flatpak id wins over both the desktop id and the name in comm.
    EXPECT_EQ(ApplicationIdentity::ofProcess(proc.path(), 10, QStringLiteral("Zoom")),
              QStringLiteral("us.zoom.Zoom"));
    EXPECT_EQ(ApplicationIdentity::ofProcess(proc.path(), 11, QStringLiteral("org.example.App")),
              QStringLiteral("org.example.App"));
    EXPECT_EQ(ApplicationIdentity::ofProcess(proc.path(), 11, {}), QStringLiteral("skypeforlinux"));
    EXPECT_EQ(ApplicationIdentity::ofProcess(proc.path(), 12, {}), QString()) << "a process that is gone";
    EXPECT_EQ(ApplicationIdentity::ofProcess(proc.path(), 0, {}), QString());

    // The kernel keeps 15 bytes of a name; a real process with a longer one is known by its executable.
    test::TempFolder folder;
    // This name has 20 characters, so comm would hold teams-for-linux, a different and plausible
    // answer. Getting the full name back proves that the executable was consulted.
    const QString longName = folder.file(QStringLiteral("teams-for-linux-beta"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), longName));
    QProcess process;
    process.start(longName, {QStringLiteral("30")});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_EQ(ApplicationIdentity::ofProcess(QStringLiteral("/proc"), process.processId(), {}),
              QStringLiteral("teams-for-linux-beta"));
    // Waiting after the kill reaps the process before its folder is removed.
    process.kill();
    process.waitForFinished();
}
