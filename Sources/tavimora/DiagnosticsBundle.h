#pragma once

#include "CodecSupport.h"
#include "Playback/PlaybackDecision.h"
#include "Playback/PowerSettings.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

// What the diagnostics summary describes, read from the application when the user asks for a bundle.
struct DiagnosticsSnapshot
{
    struct Screen
    {
        QString name;
        QString stableID;
        double scale = 1;
        // The file shown there; none when the screen shows the desktop's own picture.
        std::optional<QString> showing;
        std::optional<QString> playlist;
    };

    // --diagnostics-to; none means the desktop folder.
    std::optional<QString> diagnosticsTo;
    // --crash-reports; none means Paths::crashFolder().
    std::optional<QString> crashReportsFrom;
    QString settingsPath;
    bool settingsWritable = true;
    QString libraryRoot;
    qint64 libraryItems = 0;
    QString logFolder;
    QList<Screen> screens;
    std::optional<PlaybackDecision> decision;
    bool manuallyPaused = false;
    // Flash key -> peak flashes per second, of the content the flash guard holds.
    QMap<QString, qint64> flashVerdicts;
    PowerSettings powerRules;
    bool soundMuted = false;
    double volume = 1;
    std::optional<QString> downloaderVersion;
    bool downloaderUpdated = false;
    std::optional<CodecSupport> decoders;
};

// Saves a zip of the summary, the log files, the settings document and the recent crash reports, every
// text scrubbed of credentials, for the user to send to someone. Files are read, scrubbed and staged in a
// private folder (mkdtemp, 0700) and zipped off the main thread; progress comes back as notices, the
// outcome as a log line and a notice. Main thread only.
class DiagnosticsBundle : public QObject
{
    Q_OBJECT
public:
    explicit DiagnosticsBundle(QObject* parent = nullptr);

    // Installed by the application; each is skipped while empty.
    std::function<void(const QString&)> log;
    std::function<void(const QString& text, bool isProblem)> notify;
    // Shows the zip selected in the file manager.
    std::function<void(const QString& path)> reveal;

    // Returns at once, after the first log line and the "Saving diagnostics…" notice; each staged file
    // then notices "Saving diagnostics: N of M files…".
    void save(const DiagnosticsSnapshot& snapshot, const QDateTime& now = QDateTime::currentDateTime());

    // The process is quitting: a save under way stops within a chunk (waited for up to `waitMs`) and its
    // staging copy is removed. A bundle that was not saved is logged and noted in the log folder, so that
    // the next launch says so (`takeUnsaved`).
    void endAtQuit(int waitMs = 500);
    // The file name of a bundle a quit cut short, noted in `logFolder`, and the note removed; none when
    // there is no such note.
    static std::optional<QString> takeUnsaved(const QString& logFolder);

    // The summary before scrubbing.
    static QString summary(const DiagnosticsSnapshot& snapshot, const QDateTime& now);
    // Reports named tavimora…(any case) ending in ".ips" or ".crash", modified within the last seven
    // days, sorted by file name; an unlistable folder has none.
    static QStringList recentCrashReports(const QDateTime& now, const QString& folder);
    // Where bundles go without --diagnostics-to: the desktop folder, else the home folder.
    static QString desktopFolder();
    // Copies a log or a crash report to the new file `to` (0600), scrubbed an entry at a time (a line and
    // the indented lines continuing it), so memory stays within a few entries whatever the file's size.
    // An entry over 4 MB, or not UTF-8, is left out with a line saying so; an unreadable file becomes
    // "could not be read". `stop`, once true, ends the copy within a chunk, with a failure. Returns the
    // failure, empty for none.
    static QString copyScrubbed(const QString& from, const QString& to,
                                const std::atomic<bool>* stop = nullptr);

    // A save under way, shared with the thread that gathers and zips it.
    struct Run;

Q_SIGNALS:
    // After the outcome was logged and noticed: the zip's path, or an empty text on failure.
    void finished(const QString& zipPath);

private:
    void report(const QString& line);
    void notice(const QString& text, bool isProblem);

    // Waits for a stopped save until `deadline`, removes its staging copy and tells its outcome.
    void endStopped(Run& run, const QDeadlineTimer& deadline);

    // The saves under way, until their outcome is told.
    QList<std::shared_ptr<Run>> m_runs;
};

}
