// The session-bus line between two launches, called from a second connection of this process as another
// launch would.
#include "AppTestSupport.h"

#include "InstanceChannel.h"
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// A call from another connection, waited for on the event loop so this thread can answer it.
QDBusMessage callFrom(QDBusConnection& caller, const QString& settings, const QString& method,
                      const QList<QVariant>& arguments)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(InstanceChannel::serviceName(settings), InstanceChannel::objectPath(),
                                       InstanceChannel::interfaceName(), method);
    call.setArguments(arguments);
    QDBusPendingCall pending = caller.asyncCall(call, 5000);
    waitUntil([&] { return pending.isFinished(); }, 6000);
    return pending.reply();
}

// The settings lock held by another open of its file, as another process holds it.
class HeldLock
{
public:
    explicit HeldLock(const QString& settings)
        : m_fd(::open(QFile::encodeName(SingleInstance::lockPath(settings)).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() { letGo(); }
    bool held() const { return m_held; }
    void letGo()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    bool m_held = false;
};
}

TEST(InstanceChannel, AnswersItsOwnDocumentOnlyAndPassesFilesOn)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected()) << "the tests run on a private session bus";
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-launch");
    ASSERT_TRUE(caller.isConnected());

    TempFolder folder;
    const QString settings = folder.file("settings.json");
    InstanceChannel channel(settings);
    ASSERT_TRUE(channel.listening());
    int opened = 0;
    QList<QString> files;
    channel.onOpenWindow = [&] {
        ++opened;
        return true;
    };
    channel.onOpenFiles = [&](const QList<QString>& paths) { files = paths; };

    // The same document in another spelling reaches it.
    QDBusMessage reply =
        callFrom(caller, settings, "openWindow", {QVariant(folder.path() + "/./x/../settings.json")});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(opened, 1);

    // A request that names another document is refused, even on this document's name.
    reply = callFrom(caller, settings, "openWindow", {QVariant(folder.file("other.json"))});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(opened, 1);

    reply = callFrom(caller, settings, "openFiles",
                     {QVariant(settings), QVariant(QStringList{"/a/b.mp4", "/c d.png"})});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(files, (QList<QString>{"/a/b.mp4", "/c d.png"}));

    // Relative paths would be read against the wrong folder: the whole request is refused.
    files.clear();
    reply = callFrom(caller, settings, "openFiles",
                     {QVariant(settings), QVariant(QStringList{"/a.mp4", "b.mp4"})});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(files.isEmpty());

    // A launch on another document finds nobody there.
    EXPECT_FALSE(InstanceChannel::ask(folder.file("other.json"), {}, caller).isEmpty());
    // Only one instance holds a document's name.
    InstanceChannel again(settings);
    EXPECT_FALSE(again.listening());
    QDBusConnection::disconnectFromBus("second-launch");
}

// A second launch hears back only when this instance showed a window; otherwise it is told so.
TEST(InstanceChannel, AnswersAWindowRequestOnlyWhenAWindowWasShown)
{
    QDBusConnection caller =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-launch-window");
    ASSERT_TRUE(caller.isConnected());
    TempFolder folder;
    const QString settings = folder.file("settings.json");
    InstanceChannel channel(settings);
    ASSERT_TRUE(channel.listening());
    bool shown = false;
    channel.onOpenWindow = [&] { return shown; };
    QDBusMessage reply = callFrom(caller, settings, "openWindow", {QVariant(settings)});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    shown = true;
    reply = callFrom(caller, settings, "openWindow", {QVariant(settings)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QDBusConnection::disconnectFromBus("second-launch-window");
}

// A quitting instance says so on the bus before it lets go of the name launches ask, and the bus lets go of
// the quitting name as the process (here, its connection) ends.
TEST(InstanceChannel, SaysItIsQuittingUntilItEnds)
{
    QDBusConnection caller = QDBusConnection::sessionBus();
    TempFolder folder;
    const QString settings = folder.file("settings.json");
    {
        QDBusConnection holder =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "quitting-holder");
        ASSERT_TRUE(holder.isConnected());
        InstanceChannel channel(settings, holder);
        ASSERT_TRUE(channel.listening());
        EXPECT_TRUE(InstanceChannel::answering(settings, caller));
        EXPECT_FALSE(InstanceChannel::quitting(settings, caller));
        channel.startQuitting();
        EXPECT_FALSE(InstanceChannel::answering(settings, caller));
        EXPECT_TRUE(InstanceChannel::quitting(settings, caller));
    }
    // Only the name launches ask goes with the channel: the process is still on its way out.
    EXPECT_TRUE(InstanceChannel::quitting(settings, caller));
    QDBusConnection::disconnectFromBus("quitting-holder");
    EXPECT_TRUE(waitUntil([&] { return !InstanceChannel::quitting(settings, caller); }));
}

// A launch that finds the settings held by an instance that is quitting waits for it and starts once the
// lock is let go, saying so; one held by an instance that neither answers nor says it quits is given up on
// after a start's time, in words that say nobody answered and name the files it was given by their own
// names, as every other line names a file: their folders say who the person is and may hold a key.
TEST(InstanceChannel, ALaunchWaitsForAQuittingHolderAndGivesUpOnlyOnOneThatNeverAnswers)
{
    TempFolder folder;
    const QString settings = folder.file("settings.json");
    const QList<QString> files{"/home/ana/Videos/token/Ab12Cd34Ef56Gh78/handed.mp4",
                               "/home/ana/Pictures/key=Zx9Yw8Vu7Ts6/IMG_20240101_123456.jpg"};
    {
        HeldLock lock(settings);
        ASSERT_TRUE(lock.held());
        QDBusConnection holder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "ending-holder");
        InstanceChannel channel(settings, holder);
        ASSERT_TRUE(channel.listening());
        channel.startQuitting();
        std::thread ending([&lock] {
            QThread::msleep(1500);
            lock.letGo();
        });
        bool handedOver = true;
        const QString said = capturedOutput([&] {
                                 handedOver = InstanceChannel::handOverOrClaim(settings, files);
                             }).join(u'\n');
        ending.join();
        EXPECT_FALSE(handedOver) << said.toStdString();
        EXPECT_TRUE(said.contains("startup: the last Tavimora on " + settings +
                                  " is quitting; waiting for it to end"))
            << said.toStdString();
        EXPECT_TRUE(
            said.contains(QRegularExpression("startup: waited [0-9.]+ s for the last Tavimora on .* to "
                                             "end, and started")))
            << said.toStdString();
        EXPECT_TRUE(SingleInstance::holdsLock());
        SingleInstance::release();
    }
    QDBusConnection::disconnectFromBus("ending-holder");

    HeldLock lock(settings);
    ASSERT_TRUE(lock.held());
    bool handedOver = false;
    QElapsedTimer waited;
    waited.start();
    const QString said =
        capturedOutput([&] { handedOver = InstanceChannel::handOverOrClaim(settings, files); }).join(u'\n');
    EXPECT_TRUE(handedOver) << "started beside an instance that holds the settings";
    EXPECT_GE(waited.elapsed(), 9000) << said.toStdString();
    EXPECT_FALSE(said.contains("asked it to open its window")) << said.toStdString();
    EXPECT_TRUE(said.contains("startup: another Tavimora holds " + settings + " and did not answer"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("startup: not opened: handed.mp4\n")) << said.toStdString();
    EXPECT_TRUE(said.contains("startup: not opened: IMG_20240101_123456.jpg")) << said.toStdString();
    for (const char* hidden : {"/home/ana", "Ab12Cd34", "Zx9Yw8"})
        EXPECT_FALSE(said.contains(hidden)) << hidden << " in\n" << said.toStdString();
    EXPECT_FALSE(SingleInstance::holdsLock());
}
