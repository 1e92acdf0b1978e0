/*
 * Puts fake system services on a bus of the test's own, runs a SystemWatcher against them, and
 * compares the state it probes and the notes it emits with what the fakes said. Messages travel
 * asynchronously, so a test sends a signal or changes a property and then waits, either on the
 * number of notes or on a probe, before it asserts. Where nothing is expected to happen, it pumps
 * the event loop for a fixed time instead. Services faked before start() test the first reading,
 * those faked after it test late arrival.
 */
#include "SystemTestSupport.h"

#include "System/SystemWatcher.h"

#include <gtest/gtest.h>

#include <QDBusObjectPath>

using namespace tavimora;
using namespace tavimora::systemtest;

namespace {

const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kUPowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString kUPowerInterface = QStringLiteral("org.freedesktop.UPower");

// Ties a watcher to one bus and keeps its notes in order of arrival. The callback captures this,
// so a Watched must stay where it was built. It is installed in the constructor, ahead of start(),
// so that notes from the first reading are kept too.
struct Watched
{
    explicit Watched(PrivateBus& bus) : watcher(bus.sources())
    {
        watcher.onNote = [this](const QString& note) { notes << note; };
    }
    // Notes other than the ones about missing sources.
    QStringList announcements() const
    {
        QStringList list;
        // The prefix is what tells the two kinds apart. Tests that fake only some services rely on
        // it: a note about the absent portal, say, must not shift the counts they wait for.
        for (const QString& note : notes)
            if (!note.startsWith(QLatin1String("system watcher: ")))
                list << note;
        return list;
    }
    SystemWatcher watcher;
    QStringList notes;
};

}

TEST(SystemWatcherBus, ReadsTheStateOfEveryServiceAtStart)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    auto logind = fakeLogind(bus, true);
    auto upower = fakeUPower(bus, true);
    auto profiles = fakeProfiles(bus, QStringLiteral("power-saver"));
    auto saver = fakeScreenSaver(bus, true);
    auto portal = fakePortal(bus, false, std::nullopt);
    // Display power has no fake service here; the watcher gets it through the sources that the bus
    // hands out.
    bus.displaysAsleep = true;
    Watched w(bus);

    const SystemState before = w.watcher.probe();
    // Every source already reports true at this point, so a false can only mean that probe() has
    // not read them.
    EXPECT_FALSE(before.locked || before.onBattery || before.powerSaving || before.screensaverShowing ||
                 before.displayOff)
        << "nothing is read before start";

    w.watcher.start();
    // The portal is told that animations are off, which reads as reduced motion. This is the one
    // value that needs a wait.
    ASSERT_TRUE(waitUntil([&] { return w.watcher.probe().reducedMotion; })) << "the portal answers later";
    const SystemState state = w.watcher.probe();
    EXPECT_TRUE(state.locked) << "a screen locked before start reads as locked";
    EXPECT_TRUE(state.onBattery);
    EXPECT_TRUE(state.powerSaving);
    EXPECT_TRUE(state.screensaverShowing);
    EXPECT_TRUE(state.displayOff);
    EXPECT_FALSE(state.remoteSession);
    EXPECT_FALSE(state.suspended);
    // What is found at start is state, not news: the screen is locked, the saver runs and the
    // displays are off, yet none of it is announced.
    EXPECT_TRUE(w.announcements().isEmpty()) << w.notes.join(u'|').toStdString();
}

TEST(SystemWatcherBus, TheSessionReadsRemoteWhenLogindSaysSoOrItHasNoDisplayOrTerminal)
{
    struct Case
    {
        bool remote;
        QString type;
        bool expected;
    };
    // The remote flag decides on its own, so {true, "x11"} is remote. With the flag off the type
    // decides: "tty" is still local, while "unspecified" counts as remote.
    const Case cases[] = {{false, QStringLiteral("x11"), false},
                          {false, QStringLiteral("wayland"), false},
                          {false, QStringLiteral("tty"), false},
                          {true, QStringLiteral("x11"), true},
                          {false, QStringLiteral("unspecified"), true}};
    for (const Case& c : cases) {
        // A fresh bus for each case keeps the previous logind from answering for this one.
        PrivateBus bus;
        auto logind = fakeLogind(bus, false, c.remote, c.type);
        Watched w(bus);
        w.watcher.start();
        // Probed without any wait, so the session must have been read by the time start() returns.
        EXPECT_EQ(w.watcher.probe().remoteSession, c.expected) << c.remote << " " << c.type.toStdString();
    }
}

TEST(SystemWatcherBus, MissingServicesReadNeutralAndAreLoggedOnce)
{
    PrivateBus bus;
    // No value stands for a display power source that cannot answer, which earns a note like an
    // absent service does.
    bus.displaysAsleep = std::nullopt;
    Watched w(bus);
    w.watcher.start();
    SystemState state;
    // Three probes and then a restart give the watcher several chances to repeat itself; the
    // counts below must still be one per source.
    for (int i = 0; i < 3; ++i)
        state = w.watcher.probe();
    w.watcher.stop();
    w.watcher.start();
    ASSERT_TRUE(waitUntil([&] { return w.notes.filter(QStringLiteral("portal")).size() == 1; }))
        << w.notes.join(u'|').toStdString();
    // The wait above ends at the first portal note; this leaves time for a second one to show up
    // and fail the count.
    pump(100);
    state = w.watcher.probe();

    EXPECT_FALSE(state.locked || state.onBattery || state.powerSaving || state.screensaverShowing ||
                 state.displayOff || state.remoteSession || state.reducedMotion || state.suspended);
    for (const char* source :
         {"logind", "UPower", "power-profiles-daemon", "screen saver", "portal", "display power"}) {
        EXPECT_EQ(w.notes.filter(QLatin1String(source)).size(), 1)
            << source << ": " << w.notes.join(u'|').toStdString();
    }
    for (const QString& note : w.notes)
        EXPECT_TRUE(note.startsWith(QLatin1String("system watcher: "))) << note.toStdString();
}

TEST(SystemWatcherBus, AnnouncementsSetTheirFlagsAndEachLeavesANote)
{
    PrivateBus bus;
    auto logind = fakeLogind(bus, false);
    auto saver = fakeScreenSaver(bus, false);
    auto upower = fakeUPower(bus, false);
    auto profiles = fakeProfiles(bus, QStringLiteral("balanced"));
    Watched w(bus);
    w.watcher.start();
    // Waits for an exact running total since the watcher was built, not for a number of new notes.
    // After one unlock and two locks the total is 3, so each step below depends on the ones before
    // it.
    const auto settle = [&](qsizetype notes) {
        return waitUntil([&] { return w.announcements().size() == notes; });
    };

    // An unlock without a lock leaves the screen unlocked; a second lock keeps it locked. Each is noted.
    logind->emitSignal(kSessionPath, kSessionInterface, QStringLiteral("Unlock"), {});
    ASSERT_TRUE(settle(1));
    EXPECT_FALSE(w.watcher.probe().locked);
    logind->emitSignal(kSessionPath, kSessionInterface, QStringLiteral("Lock"), {});
    logind->emitSignal(kSessionPath, kSessionInterface, QStringLiteral("Lock"), {});
    ASSERT_TRUE(settle(3));
    EXPECT_TRUE(w.watcher.probe().locked);
    // The property alone unlocks as well, with no Unlock signal, and leaves the same note.
    logind->change(kSessionPath, kSessionInterface, QStringLiteral("LockedHint"), false);
    ASSERT_TRUE(settle(4));
    EXPECT_FALSE(w.watcher.probe().locked);

    // Waking clears both sleep and displays off, although the displays never said they woke.
    logind->emitSignal(kLogindPath, kManagerInterface, QStringLiteral("PrepareForSleep"), {true});
    ASSERT_TRUE(settle(5));
    // No signal goes with this change. The next probe finds it and adds "displays off" as the
    // sixth note, which is why waking is awaited as the seventh.
    bus.displaysAsleep = true;
    SystemState state = w.watcher.probe();
    EXPECT_TRUE(state.suspended);
    EXPECT_TRUE(state.displayOff);
    logind->emitSignal(kLogindPath, kManagerInterface, QStringLiteral("PrepareForSleep"), {false});
    ASSERT_TRUE(settle(7));
    state = w.watcher.probe();
    EXPECT_FALSE(state.suspended);
    // The source still says that the displays are asleep, so the wake-up has to outweigh that
    // reading.
    EXPECT_FALSE(state.displayOff);
    // Brings the source back in line with the flag before going on. By the next wait "displays on"
    // must have been noted as the eighth, which makes the saver's start the ninth.
    bus.displaysAsleep = false;
    w.watcher.probe();

    saver->emitSignal(kSaverPath, kSaverInterface, QStringLiteral("ActiveChanged"), {true});
    ASSERT_TRUE(settle(9));
    EXPECT_TRUE(w.watcher.probe().screensaverShowing);
    saver->emitSignal(kSaverPath, kSaverInterface, QStringLiteral("ActiveChanged"), {false});
    ASSERT_TRUE(settle(10));
    EXPECT_FALSE(w.watcher.probe().screensaverShowing);

    EXPECT_EQ(w.announcements(),
              (QStringList{"screen unlocked", "screen locked", "screen locked", "screen unlocked",
                           "system is sleeping", "displays off", "system woke", "displays on",
                           "screen saver started", "screen saver stopped"}));

    // Power changes are read without a note.
    upower->change(kUPowerPath, kUPowerInterface, QStringLiteral("OnBattery"), true);
    profiles->change(QStringLiteral("/net/hadess/PowerProfiles"), QStringLiteral("net.hadess.PowerProfiles"),
                     QStringLiteral("ActiveProfile"), QStringLiteral("power-saver"));
    // With no note to count, the probe itself is polled until both changes have arrived.
    ASSERT_TRUE(waitUntil([&] {
        const SystemState s = w.watcher.probe();
        return s.onBattery && s.powerSaving;
    }));
    EXPECT_EQ(w.announcements().size(), 10);
}

TEST(SystemWatcherBus, SignalsFromAnyoneButTheServiceOrOnAnotherPathChangeNothing)
{
    PrivateBus bus;
    auto logind = fakeLogind(bus, false);
    auto saver = fakeScreenSaver(bus, false);
    auto upower = fakeUPower(bus, false);
    Watched w(bus);
    w.watcher.start();

    // A look-alike on its own connection sends exactly what the services would.
    QDBusConnection impostor = bus.connect();
    const auto send = [&](QDBusConnection& from, const QString& path, const QString& interface,
                          const QString& name, const QVariantList& args) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(args);
        from.send(signal);
    };
    send(impostor, kSessionPath, kSessionInterface, QStringLiteral("Lock"), {});
    send(impostor, kLogindPath, kManagerInterface, QStringLiteral("PrepareForSleep"), {true});
    send(impostor, kSaverPath, kSaverInterface, QStringLiteral("ActiveChanged"), {true});
    // Carries the interface, the changed values and the invalidated names, the full form of a
    // property change, so only its sender can rule it out.
    send(impostor, kUPowerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
         QStringLiteral("PropertiesChanged"),
         {kUPowerInterface, QVariantMap{{QStringLiteral("OnBattery"), true}}, QStringList{}});
    // The real services on paths that are not ours, or with arguments of the wrong kind.
    logind->emitSignal(QStringLiteral("/org/freedesktop/login1/session/c2"), kSessionInterface,
                       QStringLiteral("Lock"), {});
    // PrepareForSleep needs a bool: neither a text nor an empty argument list may count as sleep.
    // The saver's 1 below is likewise not taken for true.
    logind->emitSignal(kLogindPath, kManagerInterface, QStringLiteral("PrepareForSleep"),
                       {QStringLiteral("yes")});
    logind->emitSignal(kLogindPath, kManagerInterface, QStringLiteral("PrepareForSleep"), {});
    saver->emitSignal(kSaverPath, kSaverInterface, QStringLiteral("ActiveChanged"), {1});
    upower->emitSignal(kUPowerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"), {kUPowerInterface, QStringLiteral("OnBattery")});
    // A marker from the real screen saver tells when everything before it has been delivered.
    saver->emitSignal(kSaverPath, kSaverInterface, QStringLiteral("ActiveChanged"), {false});
    ASSERT_TRUE(waitUntil([&] { return !w.announcements().isEmpty(); }));
    // The marker only orders what the screen saver sent itself; this gives signals from the other
    // connections time to arrive as well.
    pump(100);

    // The saver was never showing, yet its stop is noted. That is what makes it usable as a
    // marker, and any signal wrongly accepted would add a line.
    EXPECT_EQ(w.announcements(), QStringList{"screen saver stopped"});
    const SystemState state = w.watcher.probe();
    EXPECT_FALSE(state.locked || state.suspended || state.screensaverShowing || state.onBattery);
}

TEST(SystemWatcherBus, AServiceThatComesLaterIsReadAndOneThatQuitsReadsNeutral)
{
    PrivateBus bus;
    Watched w(bus);
    w.watcher.start();
    EXPECT_FALSE(w.watcher.probe().onBattery);

    auto upower = fakeUPower(bus, true);
    auto logind = fakeLogind(bus, true);
    // Both services came after start() and nothing restarts the watcher, so it has to notice them
    // and read their current values by itself.
    ASSERT_TRUE(waitUntil([&] {
        const SystemState s = w.watcher.probe();
        return s.onBattery && s.locked;
    }));
    // Now that logind is there, its session's announcements arrive.
    logind->emitSignal(kSessionPath, kSessionInterface, QStringLiteral("Unlock"), {});
    ASSERT_TRUE(waitUntil([&] { return !w.watcher.probe().locked; }));

    upower->quit();
    // The last value was true; once its owner is gone, the flag falls back to false instead of
    // keeping it.
    ASSERT_TRUE(waitUntil([&] { return !w.watcher.probe().onBattery; }));
    // The single note dates from the start without UPower. Its later departure adds no second one.
    EXPECT_EQ(w.notes.filter(QStringLiteral("UPower")).size(), 1);
}

TEST(SystemWatcherBus, StoppedWatcherKeepsItsFlagsAndHearsNothing)
{
    PrivateBus bus;
    auto logind = fakeLogind(bus, false);
    Watched w(bus);
    w.watcher.start();
    // If this subscribed again, the one Lock below would be noted twice.
    w.watcher.start();
    logind->emitSignal(kSessionPath, kSessionInterface, QStringLiteral("Lock"), {});
    ASSERT_TRUE(waitUntil([&] { return w.announcements().size() == 1; }));
    EXPECT_EQ(w.announcements(), QStringList{"screen locked"}) << "a second start subscribes nothing twice";

    w.watcher.stop();
    EXPECT_FALSE(w.watcher.observing());
    logind->emitSignal(kSessionPath, kSessionInterface, QStringLiteral("Unlock"), {});
    // Silence cannot be awaited, so a fixed time has to do.
    pump(200);
    EXPECT_TRUE(w.watcher.probe().locked);
    EXPECT_EQ(w.announcements().size(), 1);

    w.watcher.start();
    // The unlock sent while stopped is lost for good, so a new one is needed, and the total
    // becomes 2, not 3.
    logind->emitSignal(kSessionPath, kSessionInterface, QStringLiteral("Unlock"), {});
    ASSERT_TRUE(waitUntil([&] { return w.announcements().size() == 2; }));
    EXPECT_FALSE(w.watcher.probe().locked);
}

TEST(SystemWatcherBus, ReducedMotionFollowsTheDesktopsAnimationSetting)
{
    struct Case
    {
        std::optional<bool> gnomeAnimations;
        std::optional<double> kdeFactor;
        bool reduced;
    };
    // Animations off or a factor of 0.0 mean reduced motion. A factor of 0.5 only changes the
    // speed and does not count, and neither does a portal that knows neither setting.
    const Case cases[] = {{true, std::nullopt, false},
                          {false, std::nullopt, true},
                          {std::nullopt, 0.0, true},
                          {std::nullopt, 0.5, false},
                          {std::nullopt, std::nullopt, false}};
    for (const Case& c : cases) {
        PrivateBus bus;
        auto portal = fakePortal(bus, c.gnomeAnimations, c.kdeFactor);
        Watched w(bus);
        w.watcher.start();
        // An unread setting also probes as false, so the test first makes sure that the portal got
        // both Read calls; the short pump after it lets the replies come back.
        ASSERT_TRUE(waitUntil([&] {
            return portal->object(QStringLiteral("/org/freedesktop/portal/desktop"))
                       ->calls(QStringLiteral("Read")) == 2;
        }));
        pump(50);
        EXPECT_EQ(w.watcher.probe().reducedMotion, c.reduced);
    }

    // A change announced while the first reading is still on its way wins over that reading.
    PrivateBus bus;
    // The portal will answer that animations are on, while the signal below says off, so the two
    // sources disagree on purpose.
    auto portal = fakePortal(bus, true, std::nullopt);
    Watched w(bus);
    w.watcher.start();
    portal->emitSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                       QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"),
                       {QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                        QVariant::fromValue(QDBusVariant(false))});
    ASSERT_TRUE(waitUntil([&] { return w.watcher.probe().reducedMotion; }));
    // Only once both reads have been served can a late "on" have overwritten the change, so the
    // flag is checked again after that.
    ASSERT_TRUE(waitUntil([&] {
        return portal->object(QStringLiteral("/org/freedesktop/portal/desktop"))
                   ->calls(QStringLiteral("Read")) == 2;
    }));
    pump(100);
    EXPECT_TRUE(w.watcher.probe().reducedMotion);
}
