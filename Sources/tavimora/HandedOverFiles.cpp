/*
 * Keeps two path lists in memory, this run's and the one left by earlier runs, and mirrors both in
 * one JSON file. Every public operation on the lists loads that file first, because each write
 * replaces it whole and would otherwise drop what earlier runs left. Changes then go straight to
 * disk, and failures are only logged, so callers carry on with the lists in memory.
 */
#include "HandedOverFiles.h"

#include "AppLog.h"
#include "Startup.h"

#include "App/Settings.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace tavimora {

namespace {

// The most of the list that is read: some thousands of files' paths.
constexpr qint64 kLargest = 4 * 1024 * 1024;

QStringList strings(const QJsonValue& value)
{
    QStringList found;
    for (const QJsonValue& entry : value.toArray())
        if (const QString text = entry.toString(); !text.isEmpty())
            found.append(text);
    return found;
}

}

HandedOverFiles::HandedOverFiles(QString path) : m_path(std::move(path)) {}

QString HandedOverFiles::pathFor(const QString& settingsPath)
{
    const QString folder =
        settingsPath.isEmpty() || Startup::sameDocument(settingsPath, Settings::defaultPath())
            ? Paths::stateFolder()
            : QFileInfo(settingsPath).absolutePath();
    return folder + u'/' + fileName();
}

const QString& HandedOverFiles::fileName()
{
    static const QString name = QStringLiteral("handed-over.json");
    return name;
}

void HandedOverFiles::read()
{
    // Set before the outcome is known, so even a failed read is not repeated. A second read after
    // add() would take this run's own files for an earlier run's.
    if (std::exchange(m_read, true))
        return;
    const AtomicFile::ReadResult read = AtomicFile::read(m_path, kLargest);
    if (read.status == AtomicFile::ReadStatus::missing)
        return;
    if (read.status != AtomicFile::ReadStatus::ok) {
        log(QStringLiteral("open: the list of files handed over could not be read: ") + read.error);
        return;
    }
    // Text that does not parse gives an empty object, hence two empty lists. With untold [a] and
    // files [b, c] on disk, m_untold becomes [a, b, c]; the file itself changes only at the next
    // write.
    const QJsonObject list = QJsonDocument::fromJson(read.bytes).object();
    // Whatever an earlier run left is that run's to tell: this run's list starts empty.
    m_untold = strings(list.value(QStringLiteral("untold"))) + strings(list.value(QStringLiteral("files")));
    if (list.isEmpty() && !read.bytes.trimmed().isEmpty())
        log(QStringLiteral("open: the list of files handed over did not read as a list; it starts again"));
}

void HandedOverFiles::write()
{
    // Nothing owed is stored as no file at all, which read() accepts silently.
    if (m_files.isEmpty() && m_untold.isEmpty()) {
        if (QFile::exists(m_path) && !QFile::remove(m_path))
            log(QStringLiteral("open: the list of files handed over could not be cleared: ") + m_path);
        return;
    }
    const QJsonObject list{{QStringLiteral("files"), QJsonArray::fromStringList(m_files)},
                           {QStringLiteral("untold"), QJsonArray::fromStringList(m_untold)}};
    const Result<QByteArray> bytes = Json::writePretty(list);
    const QString failure = bytes ? AtomicFile::write(m_path, bytes.value()) : bytes.error();
    if (!failure.isEmpty())
        log(QStringLiteral("open: the list of files handed over could not be written: ") + failure);
}

QStringList HandedOverFiles::earlier()
{
    read();
    return m_untold;
}

void HandedOverFiles::add(const QStringList& paths)
{
    read();
    if (paths.isEmpty())
        return;
    m_files += paths;
    write();
}

void HandedOverFiles::crossOff(const QStringList& paths)
{
    read();
    bool changed = false;
    // removeOne stands first so that it runs even once changed is true. It takes one entry per
    // path: crossing off [a] from [a, b, a] leaves [b, a].
    for (const QString& path : paths)
        changed = m_files.removeOne(path) || changed;
    if (changed)
        write();
}

void HandedOverFiles::told()
{
    read();
    if (m_untold.isEmpty())
        return;
    m_untold.clear();
    write();
}

}
