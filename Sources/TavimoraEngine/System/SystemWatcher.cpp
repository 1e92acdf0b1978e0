/*
 * Builds a SystemState on demand from two kinds of input: flags that D-Bus signals keep current,
 * and display, thermal, screen and window readings taken at probe time. start() records who owns
 * each service name, subscribes to signals, then reads the present values; that order matters,
 * because the readers and the signal handlers both rely on the owner table. Handlers drop messages
 * that do not come from the recorded owner and otherwise update the member flags. probe() copies
 * those flags, then classifies the windows of each X root against the monitors on that root. A
 * missing source is noted once and leaves a default or the last known value.
 */
#include "System/SystemWatcher.h"

#include "System/ApplicationIdentity.h"
#include "System/ThermalZones.h"

#include "Surfaces/DisplayInfo.h"
#include "Surfaces/XcbSupport.h"

#include "Playback/ActivityClassifier.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace tavimora {

namespace {

// The system's services answer in well under a millisecond; one that hangs must not hold the wallpaper.
constexpr int kCallTimeout = 1000;

// The service names here also serve as the keys of m_owners, so the readers, fromOwner() and the
// owner-change handlers must all use the same constants. For UPower, the power profiles and the
// screen saver the same string is the interface name too.
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kUPowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString kProfiles = QStringLiteral("net.hadess.PowerProfiles");
const QString kProfilesPath = QStringLiteral("/net/hadess/PowerProfiles");
const QString kSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kChanged = QStringLiteral("PropertiesChanged");

// The two settings have opposite senses: GNOME's is a bool that is true while animations run,
// KDE's a number that is 0 when they do not. animationsOff() brings both to one meaning.
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeAnimations = QStringLiteral("enable-animations");
const QString kKdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeAnimationFactor = QStringLiteral("AnimationDurationFactor");

// Peels off every layer of D-Bus variant, since the settings portal's Read answers with a variant
// inside a variant. A plain value comes back unchanged.
QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Blocks the calling thread for at most kCallTimeout and yields nothing when the bus is down, the
// call fails or times out, or the reply carries no argument. Callers may therefore take
// arguments().first() from a returned message without checking.
std::optional<QDBusMessage> call(const QDBusConnection& bus, const QString& service, const QString& path,
                                 const QString& interface, const QString& method,
                                 const QVariantList& arguments)
{
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // QDBus::Block waits without running the event loop, so no signal handler of this class can
    // run in the middle of a read.
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply;
}

// Nothing means the property could not be read at all. A value of an unexpected type is still
// returned, so callers check the type themselves.
std::optional<QVariant> readProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                                     const QString& interface, const QString& name)
{
    const auto reply = call(bus, service, path, kProperties, QStringLiteral("Get"), {interface, name});
    if (!reply)
        return std::nullopt;
    return unwrap(reply->arguments().first());
}

// A map of properties (a{sv}) from a message argument; empty when the argument is anything else.
QVariantMap propertyMap(const QVariant& argument)
{
    if (argument.metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    const QDBusArgument dbus = argument.value<QDBusArgument>();
    // The signature is tested before the cast because demarshalling a different structure as a
    // string-to-variant map would not give usable entries.
    if (dbus.currentSignature() != QLatin1String("a{sv}"))
        return {};
    QVariantMap map = qdbus_cast<QVariantMap>(dbus);
    for (QVariant& value : map)
        value = unwrap(value);
    return map;
}

// The properties a PropertiesChanged signal changed on `interface`; empty for another interface or a
// malformed message.
QVariantMap changedOn(const QDBusMessage& message, const QString& interface)
{
    const QVariantList arguments = message.arguments();
    // The signal carries the interface name, the changed properties and a list of invalidated
    // names. The first two are required here and the third is not read, so a property that is
    // merely invalidated counts as unchanged.
    if (arguments.size() < 2 || arguments[0].metaType() != QMetaType::fromType<QString>() ||
        arguments[0].toString() != interface)
        return {};
    return propertyMap(arguments[1]);
}

// Accepts a real bool only. QVariant::toBool() would convert other types, so that the string "no"
// would come out as true; here it gives nothing, as does a property missing from a map.
std::optional<bool> boolOf(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool();
}

// For signals whose whole payload is one bool. Extra or missing arguments make the message count
// as malformed, and the handler then leaves its state alone.
std::optional<bool> onlyBool(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    return arguments.size() == 1 ? boolOf(arguments[0]) : std::nullopt;
}

// GNOME's switch turned off, or KDE's animation speed set to instant.
bool animationsOff(const QString& group, const QVariant& value)
{
    // Any group other than GNOME's is treated as KDE's number: 0.0 means off, 0.5 means animations
    // still run. An invalid or wrongly typed value gives false in both branches, so an unreadable
    // setting never turns reduced motion on.
    if (group == kGnomeInterface)
        return value.metaType() == QMetaType::fromType<bool>() && !value.toBool();
    bool ok = false;
    const double factor = value.toDouble(&ok);
    return value.metaType() == QMetaType::fromType<double>() && ok && factor == 0;
}

}

SystemWatcher::Sources SystemWatcher::Sources::system()
{
    // A default Sources holds nameless, unconnected buses, on which call() returns nothing. Only
    // the two buses are replaced here; the other members keep their defaults.
    Sources sources;
    sources.systemBus = QDBusConnection::systemBus();
    sources.sessionBus = QDBusConnection::sessionBus();
    return sources;
}

// Contacts no service: until start() runs, the flags keep their initial values. The process ID is
// used twice, to find the logind session and as an argument to the window sampler.
SystemWatcher::SystemWatcher(Sources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)), m_ownPid(::getpid())
{
}

SystemWatcher::~SystemWatcher()
{
    stop();
}

void SystemWatcher::setScreenShareApps(const QList<QString>& apps)
{
    // An empty set also switches off the meeting search in snapshotWindows(), which then looks up
    // no process identities.
    m_screenShareApps = ApplicationIdentity::matchSet(apps);
}

void SystemWatcher::note(const QString& text)
{
    if (onNote)
        onNote(text);
}

// The key, not the text, decides what counts as a repeat. The set of keys is not emptied by
// stop(), so a source that is still missing after a restart of the watcher is not reported again.
void SystemWatcher::noteOnce(const QString& key, const QString& text)
{
    if (m_reported.contains(key))
        return;
    m_reported.insert(key);
    note(text);
}

void SystemWatcher::start()
{
    if (m_observing)
        return;
    // Set before anything else because fromOwner() rejects every message while it is false.
    m_observing = true;
    // Has to come before the reads below: each of them looks in m_owners first and would take its
    // service for missing if the table were still empty.
    trackOwners();

    QDBusConnection system = m_sources.systemBus;
    system.connect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                   SLOT(onPrepareForSleep(QDBusMessage)));
    system.connect(kUPower, kUPowerPath, kProperties, kChanged, this, SLOT(onUPowerProperties(QDBusMessage)));
    system.connect(kProfiles, kProfilesPath, kProperties, kChanged, this,
                   SLOT(onProfilesProperties(QDBusMessage)));
    QDBusConnection session = m_sources.sessionBus;
    session.connect(kSaver, kSaverPath, kSaver, QStringLiteral("ActiveChanged"), this,
                    SLOT(onScreenSaverActive(QDBusMessage)));
    session.connect(kPortal, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(onSettingChanged(QDBusMessage)));

    // Reading after subscribing closes a gap: a change that happens during these calls still
    // arrives as a signal afterwards and corrects the value. In the reverse order a change between
    // read and subscription would be lost.
    readLogind();
    readUPower();
    readProfiles();
    readScreenSaver();
    readPortal();
    // Displays already asleep at start read as off, without an announcement.
    pollDisplays();
}

// Every disconnect has to repeat the service, path, interface, signal and slot of its connect, so
// a subscription added in start() or readLogind() needs its counterpart here. The flags are left
// as they are, and probe() goes on reporting them.
void SystemWatcher::stop()
{
    if (!m_observing)
        return;
    m_observing = false;
    QDBusConnection system = m_sources.systemBus;
    system.disconnect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                      SLOT(onPrepareForSleep(QDBusMessage)));
    system.disconnect(kUPower, kUPowerPath, kProperties, kChanged, this,
                      SLOT(onUPowerProperties(QDBusMessage)));
    system.disconnect(kProfiles, kProfilesPath, kProperties, kChanged, this,
                      SLOT(onProfilesProperties(QDBusMessage)));
    if (!m_sessionPath.isEmpty()) {
        system.disconnect(kLogin1, m_sessionPath, kSession, QStringLiteral("Lock"), this,
                          SLOT(onLock(QDBusMessage)));
        system.disconnect(kLogin1, m_sessionPath, kSession, QStringLiteral("Unlock"), this,
                          SLOT(onUnlock(QDBusMessage)));
        system.disconnect(kLogin1, m_sessionPath, kProperties, kChanged, this,
                          SLOT(onSessionProperties(QDBusMessage)));
        // readLogind() subscribes to the session only while this path is empty, so clearing it
        // lets the next start() find the session and connect again.
        m_sessionPath.clear();
    }
    QDBusConnection session = m_sources.sessionBus;
    session.disconnect(kSaver, kSaverPath, kSaver, QStringLiteral("ActiveChanged"), this,
                       SLOT(onScreenSaverActive(QDBusMessage)));
    session.disconnect(kPortal, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QDBusMessage)));
    delete m_systemWatcher;
    m_systemWatcher = nullptr;
    delete m_sessionWatcher;
    m_sessionWatcher = nullptr;
    // A new start() asks the buses afresh; an owner kept from before could have been replaced
    // unnoticed while nothing was watching.
    m_owners.clear();
}

// Fills m_owners with the unique bus name behind each service name, for instance a name of the
// form ":1.42" under kUPower. A service that is not running gets no entry, which is how the
// readers recognise it as missing.
void SystemWatcher::trackOwners()
{
    const auto watch = [this](const QDBusConnection& bus, const QStringList& names) {
        auto* watcher = new QDBusServiceWatcher(this);
        watcher->setConnection(bus);
        watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        // The watch is set before the present owners are asked for, so a service that changes
        // hands in between is still announced.
        watcher->setWatchedServices(names);
        if (QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr) {
            for (const QString& name : names) {
                const QDBusReply<QString> owner = daemon->serviceOwner(name);
                if (owner.isValid())
                    m_owners.insert(name, owner.value());
            }
        }
        return watcher;
    };
    m_systemWatcher = watch(m_sources.systemBus, {kLogin1, kUPower, kProfiles});
    connect(m_systemWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &SystemWatcher::onSystemOwnerChanged);
    m_sessionWatcher = watch(m_sources.sessionBus, {kSaver, kPortal});
    connect(m_sessionWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &SystemWatcher::onSessionOwnerChanged);
}

bool SystemWatcher::fromOwner(const QDBusMessage& message, const QString& service, const QString& path) const
{
    // The bus names the sender by its unique name; only the current owner of the service's name speaks
    // for it.
    const QString owner = m_owners.value(service);
    // The m_observing test drops messages that were already on their way when stop() ran. The test
    // for an empty owner keeps an unknown service from matching a message that has no sender name.
    return m_observing && !owner.isEmpty() && message.service() == owner && message.path() == path;
}

void SystemWatcher::onSystemOwnerChanged(const QString& service, const QString&, const QString& newOwner)
{
    // The table is updated before any reader runs, since the readers decide by it whether the
    // service exists.
    if (newOwner.isEmpty())
        m_owners.remove(service);
    else
        m_owners.insert(service, newOwner);
    // Services differ in what their loss means. When logind goes away nothing is read, so the last
    // lock and session state stands until it returns. UPower and the profiles service are read
    // again even on loss, which resets their flags to mains power and no low-power mode.
    if (service == kLogin1) {
        if (!newOwner.isEmpty())
            readLogind();
    } else if (service == kUPower) {
        readUPower();
    } else if (service == kProfiles) {
        readProfiles();
    }
}

void SystemWatcher::onSessionOwnerChanged(const QString& service, const QString&, const QString& newOwner)
{
    if (newOwner.isEmpty())
        m_owners.remove(service);
    else
        m_owners.insert(service, newOwner);
    // A screen saver service that vanishes can no longer announce its end, so it is read again and
    // falls back to not running. The portal is asked only when a new owner appears; its loss keeps
    // the last known setting.
    if (service == kSaver)
        readScreenSaver();
    else if (service == kPortal && !newOwner.isEmpty())
        readPortal();
}

// Finds this process's session once, subscribes to it, and reads its properties. When logind
// restarts and m_sessionPath is already known, the lookup and the subscriptions are skipped and
// only the properties are read again.
void SystemWatcher::readLogind()
{
    const QDBusConnection& bus = m_sources.systemBus;
    if (!m_owners.contains(kLogin1)) {
        noteOnce(
            QStringLiteral("logind"),
            QStringLiteral("system watcher: logind is not running; the screen reads as unlocked and awake, "
                           "the session as local"));
        return;
    }
    if (m_sessionPath.isEmpty()) {
        QString path;
        // The conversion to quint32 matters: the method takes an unsigned 32-bit argument, and
        // D-Bus does not convert types. A failed call leaves the path empty.
        if (const auto reply = call(bus, kLogin1, kLogin1Path, kManager, QStringLiteral("GetSessionByPID"),
                                    {QVariant::fromValue(quint32(m_ownPid))}))
            path = reply->arguments().first().value<QDBusObjectPath>().path();
        // The fallback for a process that logind does not count as part of a session, but whose
        // environment still names one.
        const QString id = qEnvironmentVariable("XDG_SESSION_ID");
        if (path.isEmpty() && !id.isEmpty()) {
            if (const auto reply =
                    call(bus, kLogin1, kLogin1Path, kManager, QStringLiteral("GetSession"), {id}))
                path = reply->arguments().first().value<QDBusObjectPath>().path();
        }
        if (path.isEmpty()) {
            noteOnce(
                QStringLiteral("session"),
                QStringLiteral("system watcher: this process is in no logind session; the screen reads as "
                               "unlocked, the session as local"));
            return;
        }
        m_sessionPath = path;
        // connect() is not const, hence the copy. Copies of a QDBusConnection refer to the same
        // connection, so the subscriptions outlive this variable.
        QDBusConnection system = bus;
        system.connect(kLogin1, path, kSession, QStringLiteral("Lock"), this, SLOT(onLock(QDBusMessage)));
        system.connect(kLogin1, path, kSession, QStringLiteral("Unlock"), this, SLOT(onUnlock(QDBusMessage)));
        system.connect(kLogin1, path, kProperties, kChanged, this, SLOT(onSessionProperties(QDBusMessage)));
    }
    // Comes after the subscriptions, so that a lock between the two steps is not missed.
    readSession();
}

void SystemWatcher::readSession()
{
    const auto reply =
        call(m_sources.systemBus, kLogin1, m_sessionPath, kProperties, QStringLiteral("GetAll"), {kSession});
    if (!reply)
        return;
    // An absent LockedHint leaves m_locked as it was, while m_remote is always assigned. With
    // Remote false and Type "unspecified" the session counts as remote; with Remote false and Type
    // "x11" it counts as local.
    const QVariantMap properties = propertyMap(reply->arguments().first());
    if (const auto locked = boolOf(properties.value(QStringLiteral("LockedHint"))))
        m_locked = *locked;
    // A session that is remote, or has no display or terminal of its own, is not the console's.
    const std::optional<bool> remote = boolOf(properties.value(QStringLiteral("Remote")));
    const QString type = properties.value(QStringLiteral("Type")).toString();
    m_remote = remote.value_or(false) || type == QLatin1String("unspecified");
}

void SystemWatcher::readUPower()
{
    // Reset first, so every early return below leaves the reading at mains power. Asking only when
    // the name has an owner spares a blocking call to an absent service.
    m_onBattery = false;
    const auto value = m_owners.contains(kUPower) ? readProperty(m_sources.systemBus, kUPower, kUPowerPath,
                                                                 kUPower, QStringLiteral("OnBattery"))
                                                  : std::nullopt;
    if (!value) {
        noteOnce(QStringLiteral("upower"),
                 QStringLiteral("system watcher: UPower is not running; reading mains power"));
        return;
    }
    m_onBattery = boolOf(*value).value_or(false);
}

void SystemWatcher::readProfiles()
{
    m_powerSaver = false;
    const auto value = m_owners.contains(kProfiles)
                           ? readProperty(m_sources.systemBus, kProfiles, kProfilesPath, kProfiles,
                                          QStringLiteral("ActiveProfile"))
                           : std::nullopt;
    if (!value) {
        noteOnce(QStringLiteral("profiles"),
                 QStringLiteral(
                     "system watcher: power-profiles-daemon is not running; reading no low-power mode"));
        return;
    }
    // Only this exact profile name counts; "balanced", "performance" or a value that is no string
    // reads as no low-power mode.
    m_powerSaver = value->toString() == QLatin1String("power-saver");
}

void SystemWatcher::readScreenSaver()
{
    // Cleared before asking, so a service that is gone or fails to answer cannot leave an old
    // "showing" state behind.
    m_screensaver = false;
    const auto reply = m_owners.contains(kSaver) ? call(m_sources.sessionBus, kSaver, kSaverPath, kSaver,
                                                        QStringLiteral("GetActive"), {})
                                                 : std::nullopt;
    if (!reply) {
        noteOnce(QStringLiteral("saver"),
                 QStringLiteral("system watcher: no screen saver service; reading it as not running"));
        return;
    }
    m_screensaver = boolOf(unwrap(reply->arguments().first())).value_or(false);
}

// Sends one request for each desktop's setting and returns before either is answered. Until then
// the two flags keep their earlier values, so a probe right after start() may still report reduced
// motion as off.
void SystemWatcher::readPortal()
{
    // The portal may be started on demand, which takes a while: ask without waiting.
    if (!m_sources.sessionBus.isConnected()) {
        noteOnce(QStringLiteral("portal"),
                 QStringLiteral("system watcher: no desktop settings portal; reduced motion reads as off"));
        return;
    }
    for (const auto& [group, key] :
         {std::pair{kGnomeInterface, kGnomeAnimations}, std::pair{kKdeGlobals, kKdeAnimationFactor}}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, QStringLiteral("Read"));
        message.setArguments({group, key});
        auto* pending = new QDBusPendingCallWatcher(m_sources.sessionBus.asyncCall(message), this);
        // The lambda runs long after the loop's pair is gone, so it needs a string of its own.
        const QString g = group;
        // Remembers how many changes had been announced when the question was sent. If it was 4
        // and SettingChanged raises the count to 5 before the answer comes, the answer is dropped
        // and the announced value stays.
        const int asked = m_settingChanges;
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, g, asked] {
            pending->deleteLater();
            // A change announced while the answer was on its way is newer than the answer.
            if (m_settingChanges != asked)
                return;
            const QDBusMessage reply = pending->reply();
            // An error other than a missing service, such as a setting this desktop does not have,
            // ends as false with no note: a GNOME desktop need not know KDE's key, nor the other
            // way round.
            bool off = false;
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                off = animationsOff(g, unwrap(reply.arguments().first()));
            } else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                       reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                noteOnce(QStringLiteral("portal"),
                         QStringLiteral(
                             "system watcher: no desktop settings portal; reduced motion reads as off"));
            }
            (g == kGnomeInterface ? m_gnomeNoAnimations : m_kdeNoAnimations) = off;
        });
    }
}

// logind sends true just before the machine sleeps and false once it is awake again.
void SystemWatcher::onPrepareForSleep(const QDBusMessage& message)
{
    const auto starting = onlyBool(message);
    if (!fromOwner(message, kLogin1, kLogin1Path) || !starting)
        return;
    if (*starting) {
        m_suspended = true;
        note(QStringLiteral("system is sleeping"));
    } else {
        // Waking also clears the display flag but not m_displaysAsleep. pollDisplays() acts on
        // changes, so a reading equal to the one before the sleep does not set the flag again.
        m_suspended = false;
        m_displayOff = false;
        note(QStringLiteral("system woke"));
    }
}

void SystemWatcher::onLock(const QDBusMessage& message)
{
    // The session's own path is required, so a lock of another user's session does not count here.
    if (!fromOwner(message, kLogin1, m_sessionPath))
        return;
    m_locked = true;
    note(QStringLiteral("screen locked"));
}

void SystemWatcher::onUnlock(const QDBusMessage& message)
{
    if (!fromOwner(message, kLogin1, m_sessionPath))
        return;
    m_locked = false;
    note(QStringLiteral("screen unlocked"));
}

void SystemWatcher::onSessionProperties(const QDBusMessage& message)
{
    if (!fromOwner(message, kLogin1, m_sessionPath))
        return;
    // The locker reports here once it holds the screen; Lock and Unlock have said so already when they came.
    const auto locked = boolOf(changedOn(message, kSession).value(QStringLiteral("LockedHint")));
    // Ignoring an unchanged value avoids a second note when Lock or Unlock has already set the
    // flag.
    if (!locked || *locked == m_locked)
        return;
    m_locked = *locked;
    note(m_locked ? QStringLiteral("screen locked") : QStringLiteral("screen unlocked"));
}

void SystemWatcher::onUPowerProperties(const QDBusMessage& message)
{
    if (!fromOwner(message, kUPower, kUPowerPath))
        return;
    // The signal lists only what changed. A message about another UPower property yields nothing
    // here and leaves the flag alone.
    if (const auto battery = boolOf(changedOn(message, kUPower).value(QStringLiteral("OnBattery"))))
        m_onBattery = *battery;
}

void SystemWatcher::onProfilesProperties(const QDBusMessage& message)
{
    if (!fromOwner(message, kProfiles, kProfilesPath))
        return;
    const QVariant profile = changedOn(message, kProfiles).value(QStringLiteral("ActiveProfile"));
    // The type test tells "not mentioned" from "changed to something else": without it a message
    // lacking the profile would read as an empty string and clear the flag.
    if (profile.metaType() == QMetaType::fromType<QString>())
        m_powerSaver = profile.toString() == QLatin1String("power-saver");
}

void SystemWatcher::onScreenSaverActive(const QDBusMessage& message)
{
    const auto active = onlyBool(message);
    if (!fromOwner(message, kSaver, kSaverPath) || !active)
        return;
    m_screensaver = *active;
    note(m_screensaver ? QStringLiteral("screen saver started") : QStringLiteral("screen saver stopped"));
}

void SystemWatcher::onSettingChanged(const QDBusMessage& message)
{
    if (!fromOwner(message, kPortal, kPortalPath))
        return;
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3)
        return;
    const QString group = arguments[0].toString();
    const QString key = arguments[1].toString();
    if (group == kGnomeInterface && key == kGnomeAnimations) {
        m_gnomeNoAnimations = animationsOff(group, unwrap(arguments[2]));
        // Counted only for the two settings in use, so that an unrelated change, a new font for
        // example, does not make readPortal() discard its answers.
        ++m_settingChanges;
    } else if (group == kKdeGlobals && key == kKdeAnimationFactor) {
        m_kdeNoAnimations = animationsOff(group, unwrap(arguments[2]));
        ++m_settingChanges;
    }
}

// Turns a polled reading into the same kind of event the signals give: m_displayOff moves when the
// reading changes, not on every poll. The supplied function takes precedence over DPMS when there
// is one.
void SystemWatcher::pollDisplays()
{
    std::optional<bool> asleep;
    if (m_sources.displaysAsleep) {
        asleep = m_sources.displaysAsleep();
    } else if (xcb_connection_t* c = x11()) {
        // libxcb keeps this extension record with the connection, so it must not be freed here.
        // Whether the server has DPMS is checked before the request, which would otherwise fail.
        const xcb_query_extension_reply_t* dpms = xcb_get_extension_data(c, &xcb_dpms_id);
        if (dpms && dpms->present) {
            // Displays count as asleep only if DPMS is enabled and the level is anything but on,
            // so standby, suspend and off are treated alike. With DPMS disabled the level is
            // ignored.
            const auto info = Xcb::reply(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
            if (info)
                asleep = info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
        }
    }
    if (!asleep) {
        noteOnce(
            QStringLiteral("dpms"),
            QStringLiteral("system watcher: the display server tells no display power state; the displays "
                           "read as on"));
        // Forgetting the last reading makes the next successful one count as a first, which is
        // taken in without a note.
        m_displaysAsleep.reset();
        return;
    }
    const bool first = !m_displaysAsleep.has_value();
    // An empty optional differs from any value, so this is true on a first reading as well; that
    // is why the first case is tested before it below.
    const bool changed = m_displaysAsleep != asleep;
    m_displaysAsleep = asleep;
    if (first) {
        m_displayOff = m_displayOff || *asleep;
    } else if (changed) {
        m_displayOff = *asleep;
        note(*asleep ? QStringLiteral("displays off") : QStringLiteral("displays on"));
    }
}

xcb_connection_t* SystemWatcher::x11() const
{
    return m_sources.x11 ? m_sources.x11 : Xcb::connection();
}

// Returns a reference to the cached list, rebuilt when the QScreen pointers, their order or their
// geometries differ from last time. The reference shows new contents after a later call that
// rebuilds, so keep it no longer than one probe.
const QList<SystemWatcher::Screen>& SystemWatcher::screens()
{
    const QList<QScreen*> list = m_sources.screens ? m_sources.screens() : QGuiApplication::screens();
    QList<QRect> geometries;
    // A null screen adds an empty rectangle, which keeps both lists the same length for the
    // comparison. It gets no entry in m_screens, so indices there can differ from those of the
    // platform's list.
    for (const QScreen* screen : list)
        geometries.append(screen ? screen->geometry() : QRect());
    if (list == m_screensFor && geometries == m_geometriesFor)
        return m_screens;
    // Reading a screen's identity asks the X server several things: only when the screens change.
    m_screensFor = list;
    m_geometriesFor = geometries;
    m_screens.clear();
    xcb_connection_t* c = x11();
    const quint32 firstRoot = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data->root : 0;
    for (QScreen* screen : list) {
        if (!screen)
            continue;
        Screen entry;
        // Window frames come in X pixels: the monitor's own place and size, not the scaled frame.
        const DisplayInfo display = DisplayInfo::read(screen);
        entry.info =
            MonitorInfo{ScreenIdentity::stableID(screen, list), display.pixelPosition.x(),
                        display.pixelPosition.y(), display.pixelSize.width(), display.pixelSize.height()};
        // A screen whose root is unknown is put on the first X screen, so its windows can still be
        // matched. Without an X connection every root is 0, and probe() then handles all screens
        // as one group without windows.
        entry.root = c ? display.root : 0;
        if (entry.root == 0)
            entry.root = firstRoot;
        m_screens.append(entry);
    }
    return m_screens;
}

QList<MonitorInfo> SystemWatcher::monitors()
{
    QList<MonitorInfo> list;
    for (const Screen& screen : screens())
        list.append(screen.info);
    return list;
}

SystemWatcher::WindowList SystemWatcher::snapshotWindows()
{
    WindowList list;
    xcb_connection_t* c = x11();
    if (!c) {
        noteOnce(QStringLiteral("x11"), QStringLiteral("system watcher: no X display; reading no windows"));
        return list;
    }
    const bool meetings = !m_screenShareApps.isEmpty();
    list.screens = WindowSampler::sample(c, m_ownPid, meetings);
    // The key includes the root, so each X screen without a window manager gets its own note.
    for (qsizetype i = 0; i < list.screens.size(); ++i)
        if (!list.screens[i].managed)
            noteOnce(
                QStringLiteral("wm:%1").arg(list.screens[i].root),
                QStringLiteral("system watcher: no window manager on X screen %1; reading no windows there")
                    .arg(i));
    if (!meetings)
        return list;
    // Looking up a process is done once per process ID in each snapshot, however many windows it
    // has. The desktop ID passed along is that of the first of its windows reached.
    QHash<qint64, QString> identities;
    for (const ScreenWindows& screen : std::as_const(list.screens)) {
        for (const SampledWindow& window : screen.windows) {
            // Windows without a known process cannot be matched to an application.
            if (window.pid <= 0 || !window.snapshot.counts())
                continue;
            auto it = identities.find(window.pid);
            if (it == identities.end())
                it = identities.insert(window.pid, ApplicationIdentity::ofProcess(
                                                       m_sources.procRoot, window.pid, window.desktopId));
            if (window.snapshot.isMeetingWindow(*it, m_screenShareApps)) {
                // One match settles the question. list.screens was filled before the search, so
                // returning early loses no windows.
                list.meetingApp = true;
                return list;
            }
        }
    }
    return list;
}

// Works while not observing too: the announced flags then hold their last values and the displays
// are not polled, but temperature, screens and windows are still read.
SystemState SystemWatcher::probe()
{
    if (m_observing)
        pollDisplays();
    SystemState state;
    state.onBattery = m_onBattery;
    state.powerSaving = m_powerSaver || ThermalZones::serious(m_sources.thermalRoot);
    state.locked = m_locked;
    state.remoteSession = m_remote;
    state.displayOff = m_displayOff;
    state.suspended = m_suspended;
    state.manuallyPaused = m_manuallyPaused;
    state.screensaverShowing = m_screensaver;
    state.reducedMotion = m_gnomeNoAnimations || m_kdeNoAnimations;
    state.screenShareSafe = m_screenShareSafe;
    state.contentFlashes = m_contentFlashes;

    // The reference stays good through the rest of the function because snapshotWindows() does not
    // call screens().
    const QList<Screen>& all = screens();
    const WindowList windows = snapshotWindows();
    state.screenShareAppRunning = windows.meetingApp;
    // X screens each have their own coordinates: classify each one's screens with its own windows.
    state.monitors.resize(all.size());
    // With roots A, B, A the first pass gathers screens 0 and 2, the second screen 1, and the
    // third is skipped because A is done. Starting j at i is enough: an earlier screen with the
    // same root would have handled it already.
    QList<quint32> done;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const quint32 root = all[i].root;
        if (done.contains(root))
            continue;
        done.append(root);
        QList<qsizetype> indices;
        QList<MonitorInfo> monitors;
        for (qsizetype j = i; j < all.size(); ++j) {
            if (all[j].root == root) {
                indices.append(j);
                monitors.append(all[j].info);
            }
        }
        QList<WindowSnapshot> snapshots;
        for (const ScreenWindows& screen : windows.screens)
            if (screen.root == root)
                for (const SampledWindow& window : screen.windows)
                    snapshots.append(window.snapshot);
        // The result is read by position: activity[k] belongs to monitors[k], and indices[k] gives
        // its place in the full list. For roots A, B, A the second result of A's group goes to
        // state.monitors[2].
        const QList<MonitorActivity> activity = ActivityClassifier::classify(monitors, snapshots, false);
        for (qsizetype k = 0; k < indices.size(); ++k)
            state.monitors[indices[k]] = activity[k];
    }
    return state;
}

}
