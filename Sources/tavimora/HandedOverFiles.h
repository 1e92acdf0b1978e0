#pragma once

#include <QString>
#include <QStringList>

namespace tavimora {

// The files handed to this instance to open (its launch's own, a second launch's), written down before
// their import starts and crossed off once each is in the library or was refused in words, so that however
// the run ends (a signal, the display going, a crash, a kill, a power cut) the next launch names every one
// that did not arrive. One small file of the instance's own, written whole at each change; a run reads it
// first, and what earlier runs left on it stays there, as not yet told, until this run has told it.
// Main thread only.
class HandedOverFiles
{
public:
    explicit HandedOverFiles(QString path);

    // Where the list of the instance on a settings document lives: the state folder for the default
    // document, beside the settings for any other (as a run on other settings keeps its logs).
    static QString pathFor(const QString& settingsPath);
    static const QString& fileName();

    // What earlier runs handed over and never crossed off, nor told: to be told by this run.
    QStringList earlier();
    // Written down before their import starts.
    void add(const QStringList& paths);
    // One entry for each path taken off.
    void crossOff(const QStringList& paths);
    // The earlier runs' files were named, or found in the library: they leave the list.
    void told();

    const QString& path() const { return m_path; }

private:
    void read();
    void write();

    QString m_path;
    bool m_read = false;
    // This run's files, in the order handed over.
    QStringList m_files;
    // Left by earlier runs, not told yet.
    QStringList m_untold;
};

}
