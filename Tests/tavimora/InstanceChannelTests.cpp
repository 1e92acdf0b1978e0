// The session-bus line between two launches, called from a second connection of this process as another
// launch would.
#include "AppTestSupport.h"

#include "InstanceChannel.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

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
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second-launch-window");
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
