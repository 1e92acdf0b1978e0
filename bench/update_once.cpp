// The downloader update, whole, for bench/update_vs_tools.sh to measure with /usr/bin/time:
//   update_once zip OUT.zip MB VERSION   a release zip: the program and MB of incompressible filler
//   update_once serve FOLDER VERSION PORTFILE
//                                        serves FOLDER's SHA2-256SUMS, .sig and zip as that release
//   update_once update RELEASES KEYFILE DIR
//                                        one update run into DIR, checked against the armored key
//   update_once idle                     starts and ends, for the baseline
#include "../Tests/TavimoraEngine/Updates/LoopbackServer.h"
#include "../Tests/TavimoraEngine/Updates/UpdateFixtures.h"
#include "Updates/ToolUpdater.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

using namespace tavimora;

namespace {

int makeZip(const QString& out, int megabytes, const QString& version)
{
    QByteArray filler(megabytes * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(filler.data()), filler.size() / 4);
    const bool good =
        updatefixtures::makeZip(out, {{ToolUpdater::executableName(), updatefixtures::versionScript(version),
                                       updatefixtures::ZipEntry::Type::file, 0755},
                                      {QStringLiteral("_internal/filler.bin"), filler}});
    return good ? 0 : 1;
}

int serve(const QString& folder, const QString& version, const QString& portFile)
{
    LoopbackServer server;
    server.route(QStringLiteral("/releases/latest"), {302, {}, {}, "/releases/tag/" + version.toUtf8()});
    server.route(QStringLiteral("/releases/tag/") + version, {200, "release\n"});
    const QString base = QStringLiteral("/releases/download/") + version + u'/';
    for (const QString& name :
         {QStringLiteral("SHA2-256SUMS"), QStringLiteral("SHA2-256SUMS.sig"), ToolUpdater::assetName()}) {
        LoopbackServer::Route route;
        route.file = folder + u'/' + name;
        server.route(base + name, route);
    }
    QFile port(portFile);
    if (!port.open(QIODevice::WriteOnly))
        return 1;
    port.write(QByteArray::number(server.url().port()));
    port.close();
    return QCoreApplication::exec();
}

int update(const QString& releases, const QString& keyFile, const QString& directory)
{
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const auto key = OpenPGPKey::fromArmored(QString::fromUtf8(file.readAll()));
    if (!key)
        return 1;
    ToolUpdater updater(directory, QUrl(releases), QStringLiteral("2025.10.22"), *key, {});
    const auto outcome = updater.run(std::nullopt);
    std::printf("%d %s\n", int(outcome.kind), qPrintable(outcome.text));
    return outcome.kind == ToolUpdater::Outcome::Kind::installed ? 0 : 2;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == u"zip" && args.size() == 5)
        return makeZip(args[2], args[3].toInt(), args[4]);
    if (mode == u"serve" && args.size() == 5)
        return serve(args[2], args[3], args[4]);
    if (mode == u"update" && args.size() == 5)
        return update(args[2], args[3], args[4]);
    if (mode == u"idle")
        return 0;
    std::fprintf(stderr, "usage: update_once zip|serve|update|idle …\n");
    return 64;
}
