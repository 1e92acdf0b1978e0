/*
 * Gathers the logs, the settings document, recent crash reports and a summary into a staging
 * folder, scrubbed, and zips that folder to the Desktop or a given destination. save() collects
 * its inputs into a Plan on the calling thread; gatherFiles() and the zipping then run on the
 * global thread pool, and progress and outcome are queued back to the main thread. A Run shared by
 * both sides carries the stop flag, the staging folder and the result. endAtQuit() raises the
 * flag, waits a limited time and tells the outcome in place of the queued work, leaving a note
 * that takeUnsaved() picks up later.
 */
#include "DiagnosticsBundle.h"

#include "DiagnosticLog.h"
#include "MachineSummary.h"

#include "Archive/ZipArchive.h"
#include "Diagnostics/DiagnosticNames.h"
#include "Diagnostics/Redact.h"
#include "Playback/PowerRuleParser.h"
#include "Sound.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimeZone>
#include <QWaitCondition>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavimora {

namespace {

// Stands in the copy in place of the content, so the bundle shows that the file existed.
const QString kUnreadable = QStringLiteral("could not be read");
// In the log folder: the name of a bundle a quit cut short, for the next launch to tell.
const QString kUnsavedNote = QStringLiteral("diagnostics-not-saved");
// Serves both as the failure text that ends a stopped gathering and as the reason endStopped()
// reports.
const QString kStopped = QStringLiteral("Tavimora quit while saving");
constexpr qint64 kCrashReportDays = 7;

// Pads to a column of 15 and does not cut: "collected" has 9 characters and gets 6 spaces.
QString label(const QString& name)
{
    return name.leftJustified(15, u' ');
}

QString lastComponent(const QString& path)
{
    return Redact::fileName(path);
}

// At least one fractional digit: 2.0, 1.5, 1.25.
QString decimal(double value)
{
    // The tests for e, n and i keep ".0" off exponents, "nan" and "inf": 2 gives "2" and then
    // "2.0", while 1e+20 stays as it is.
    QString text = QString::number(value, 'g', 15);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text;
}

// H.264 is listed in every probed case. If the probe is not trustworthy, its VP9 and AV1 answers
// are ignored.
QString decodes(const std::optional<CodecSupport>& support)
{
    if (!support)
        return QStringLiteral("not probed yet");
    if (!support->trustworthy)
        return QStringLiteral("H.264 only (the probe was not believable)");
    QStringList names{QStringLiteral("H.264")};
    if (support->vp9)
        names.append(QStringLiteral("VP9"));
    if (support->av1)
        names.append(QStringLiteral("AV1"));
    return names.join(QStringLiteral(", "));
}

// The longest entry scrubbed; a longer one is left out (and said to be) rather than copied unchecked.
constexpr qsizetype kLongestEntry = 4 * 1024 * 1024;
// Also sets how often a copy looks at the stop flag: once for each chunk read.
constexpr qint64 kReadChunk = 64 * 1024;

// An entry of a log: a line and the indented lines that continue it, as the log writes a message
// holding line breaks. Scrubbing a whole entry keeps a value that spans its lines together.
bool continues(char first)
{
    // An empty line arrives here with 0 as its first byte, so it starts an entry of its own.
    return first == ' ' || first == '\t';
}

// Runs the steps of a gathering so that the first failure sticks. Each step starts with stopped(),
// which is true once `failure` is set, so callers can run steps one after another without testing
// them, and later ones do nothing.
struct Gathering
{
    QString failure;
    const std::atomic<bool>* stop = nullptr;

    // A quit stops the gathering between files and within a file's copy.
    bool stopped()
    {
        // A stop does not replace a failure that came earlier, so the real cause is the one told.
        if (failure.isEmpty() && stop && stop->load())
            failure = kStopped;
        return !failure.isEmpty();
    }

    bool makeFolder(const QString& path)
    {
        if (stopped())
            return false;
        if (!QDir().mkpath(path))
            failure = QStringLiteral("the folder %1 could not be created").arg(path);
        return failure.isEmpty();
    }

    bool write(const QString& path, const QString& text)
    {
        if (stopped())
            return false;
        failure = AtomicFile::write(path, text.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return failure.isEmpty();
    }

    bool writeScrubbed(const QString& path, const QString& text)
    {
        return write(path, Redact::secrets(text));
    }

    bool copyScrubbed(const QString& from, const QString& to)
    {
        if (stopped())
            return false;
        failure = DiagnosticsBundle::copyScrubbed(from, to, stop);
        // Looks once more, for a stop raised after the copy had last checked the flag.
        stopped();
        return failure.isEmpty();
    }
};

// A fresh folder only this user can enter, in the private temporary folder when there is one.
std::optional<QString> makeStagingFolder(QString* failure)
{
    const Result<QString> privateFolder = Paths::privateTempFolder();
    const QString base = privateFolder.ok() ? privateFolder.value() : QDir::tempPath();
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/tavimora-bundle-XXXXXX"));
    // mkdtemp replaces the six X in `pattern` with the name it chose and creates the folder with
    // mode 0700. The finished path is therefore read back from the same bytes.
    if (!::mkdtemp(pattern.data())) {
        *failure = QStringLiteral("the temporary folder could not be created: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    return QFile::decodeName(pattern);
}

}

DiagnosticsBundle::DiagnosticsBundle(QObject* parent) : QObject(parent) {}

QString DiagnosticsBundle::desktopFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The home folder stands in when the system names no Desktop, so the result can be used as a
    // destination either way.
    return desktop.isEmpty() ? QDir::homePath() : desktop;
}

void DiagnosticsBundle::report(const QString& line)
{
    // The callbacks are optional; without one the line is dropped.
    if (log)
        log(line);
}

void DiagnosticsBundle::notice(const QString& text, bool isProblem)
{
    if (notify)
        notify(text, isProblem);
}

// A save under way, shared by the main thread and the pool's thread that gathers and zips.
struct DiagnosticsBundle::Run
{
    // Atomic and outside the lock, as the copying and the zipping poll it while they work.
    std::atomic<bool> stop{false};
    // This name and the log folder are set before the pool gets the run and are not changed
    // afterwards, so both threads read them without the lock.
    QString zipName;
    QString logFolder;
    QMutex lock;
    QWaitCondition ended;
    // Under the lock: the staging folder once made, and whether the thread is done and the zip landed.
    std::optional<QString> staging;
    bool done = false;
    bool saved = false;

    // Called as soon as the folder is made, so that a quit in the middle of the gathering knows
    // what to remove.
    void setStaging(const std::optional<QString>& folder)
    {
        const QMutexLocker held(&lock);
        staging = folder;
    }
    // Must be reached on each way out of the pool's work; otherwise endStopped() waits until its
    // deadline. `done` changes under the lock, so a waiter cannot miss the wake-up between its
    // test and its wait.
    void end(bool landed)
    {
        const QMutexLocker held(&lock);
        done = true;
        saved = landed;
        ended.wakeAll();
    }
};

namespace {

// What the gathering needs, read on the main thread before it moves off it.
struct Plan
{
    QString summary;
    QString logFolder;
    QString settingsPath;
    QString crashFolder;
    QDateTime now;
    // The folder inside the staging folder that is zipped: the zip's name without its ending.
    QString top;
    QString destination;
};

// `staging` is handed back even when there is a failure, so that the caller can remove what was
// already copied. An empty `failure` means that everything was staged.
struct Gathered
{
    std::optional<QString> staging;
    QString folder;
    QString failure;
};

// Stages every file, scrubbed. Off the main thread: a day's log can be megabytes, and scrubbing it
// would freeze the window. Logs and reports are copied an entry at a time, never whole. `progress` hears
// after each file how many of how many are done.
Gathered gatherFiles(const Plan& plan, const std::function<void(int done, int total)>& progress,
                     DiagnosticsBundle::Run& run)
{
    Gathering gather;
    gather.stop = &run.stop;
    Gathered out;
    out.staging = makeStagingFolder(&gather.failure);
    run.setStaging(out.staging);
    // Without a staging folder this is empty, but `failure` is set by then, so the steps below
    // write nothing.
    out.folder = out.staging ? *out.staging + u'/' + plan.top : QString();

    QStringList logs;
    for (const QString& logName : QDir(plan.logFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        // Keeps other files of the folder out of the bundle, such as the note about an unsaved
        // one.
        if (logName.startsWith(QStringLiteral("tavimora-")) && logName.endsWith(QStringLiteral(".log")))
            logs.append(logName);
    }
    const QStringList reports = DiagnosticsBundle::recentCrashReports(plan.now, plan.crashFolder);
    // The 2 are the summary and the settings document. Three logs and one crash report make 6; the
    // settings step counts even if the document is left out, so the progress still reaches 6 of 6.
    const int total = int(logs.size() + reports.size()) + 2;
    int done = 0;
    // Silent after a failure, so that no progress text follows a step that did not happen.
    const auto step = [&] {
        if (gather.failure.isEmpty())
            progress(++done, total);
    };

    gather.makeFolder(out.folder + QStringLiteral("/logs"));
    gather.writeScrubbed(out.folder + QStringLiteral("/summary.txt"), plan.summary);
    step();
    for (const QString& logName : logs) {
        gather.copyScrubbed(plan.logFolder + u'/' + logName, out.folder + QStringLiteral("/logs/") + logName);
        step();
    }

    // An unreadable settings document is left out rather than noted. It is scrubbed as JSON only: a text
    // pass over the result could cut an escape in two and leave no JSON.
    const AtomicFile::ReadResult settings = AtomicFile::read(plan.settingsPath);
    if (settings.status == AtomicFile::ReadStatus::ok) {
        // Settings that are not valid UTF-8 are left out in the same way as unreadable ones,
        // without failing the bundle.
        if (const auto text = Json::decodeUtf8(settings.bytes))
            gather.write(out.folder + QStringLiteral("/settings.redacted.json"), Redact::jsonDocument(*text));
    }
    step();

    if (!reports.isEmpty() && gather.makeFolder(out.folder + QStringLiteral("/crash-reports"))) {
        for (const QString& path : reports) {
            gather.copyScrubbed(path,
                                out.folder + QStringLiteral("/crash-reports/") + QFileInfo(path).fileName());
            step();
        }
    }

    // The destination is created last, so a gathering that failed earlier leaves no new folder
    // there.
    gather.makeFolder(plan.destination);
    gather.stopped();
    out.failure = gather.failure;
    return out;
}

}

// Returns before the files are gathered; finished() later carries the zip's path, or an empty
// string after a failure. A save stopped by endAtQuit() emits nothing. Call it on the main thread:
// `m_runs` has no lock and is also changed by the work queued there.
void DiagnosticsBundle::save(const DiagnosticsSnapshot& snapshot, const QDateTime& now)
{
    const QString name = DiagnosticNames::bundle(now);
    // Decides the wording of the final notice and whether the zip is revealed, not just the
    // destination.
    const bool onDesktop = !snapshot.diagnosticsTo.has_value();
    Plan plan;
    plan.summary = summary(snapshot, now);
    plan.logFolder = snapshot.logFolder;
    plan.settingsPath = snapshot.settingsPath;
    plan.crashFolder = snapshot.crashReportsFrom.value_or(Paths::crashFolder());
    plan.now = now;
    // Takes off the four characters of ".zip".
    plan.top = name.chopped(4);
    plan.destination = snapshot.diagnosticsTo.value_or(desktopFolder());
    const QString zip = plan.destination + u'/' + name;
    report(QStringLiteral("action: save diagnostics to ") + zip);
    notice(QStringLiteral("Saving diagnostics\u2026"), false);

    auto run = std::make_shared<Run>();
    run->zipName = name;
    run->logFolder = snapshot.logFolder;
    // Registered before the pool starts, so a quit right after this call finds the run.
    m_runs.append(run);
    // Everything after this runs on the pool; only progress and the outcome come back to this thread.
    QPointer<DiagnosticsBundle> self(this);
    QThreadPool::globalInstance()->start([self, plan, zip, onDesktop, run]() {
        // Queued to the application object's thread. `self` is tested and used only in work sent
        // this way, so the bundle cannot be destroyed by that thread between the test and the use.
        const auto onMain = [](std::function<void()> work) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
        };
        // Whether the outcome is still this bundle's to tell: a quit that stopped the save told it already.
        const auto toTell = [self, run] {
            if (!self || run->stop)
                return false;
            // Removed here, so that a later endAtQuit() neither waits for this save nor reports it
            // a second time.
            self->m_runs.removeOne(run);
            return true;
        };
        const Gathered gathered = gatherFiles(
            plan,
            [&](int done, int total) {
                // The numbers are captured by value because this runs after the progress call has
                // returned.
                onMain([self, done, total] {
                    if (self)
                        self->notice(
                            QStringLiteral("Saving diagnostics: %1 of %2 files\u2026").arg(done).arg(total),
                            false);
                });
            },
            *run);
        if (!gathered.failure.isEmpty()) {
            // Comes before the queued work: endAtQuit() blocks the main thread while it waits, so
            // an end announced from there would not arrive in time.
            run->end(false);
            onMain([self, gathered, toTell] {
                // Done before toTell(), so the staged copies go even if the bundle object is gone
                // or a quit has already told the outcome.
                if (gathered.staging)
                    QDir(*gathered.staging).removeRecursively();
                if (!toTell())
                    return;
                self->report(QStringLiteral("diagnostics: could not be gathered: ") + gathered.failure);
                self->notice(QStringLiteral("Could not save diagnostics: ") + gathered.failure, true);
                Q_EMIT self->finished(QString());
            });
            return;
        }

        // The flag's address stays valid for the whole zipping because the lambda holds a share of
        // the run.
        const QString failure = ZipArchive::zipFolder(gathered.folder, zip, &run->stop);
        run->end(failure.isEmpty());
        // `staging` has a value here: failing to make the folder sets a failure, and that case has
        // returned above.
        onMain([self, failure, zip, stagingFolder = *gathered.staging, destination = plan.destination,
                onDesktop, toTell]() {
            QDir(stagingFolder).removeRecursively();
            if (!toTell())
                return;
            const QString fileName = QFileInfo(zip).fileName();
            if (!failure.isEmpty()) {
                self->report(QStringLiteral("diagnostics: zip failed (") + failure + u')');
                self->notice(QStringLiteral("Could not save diagnostics: the zip could not be written"),
                             true);
                Q_EMIT self->finished(QString());
                return;
            }
            // SI units with one decimal, written in the user's locale: 2,500,000 bytes read as 2.5
            // MB in English.
            const QString size = QLocale().formattedDataSize(std::max<qint64>(QFileInfo(zip).size(), 0), 1,
                                                             QLocale::DataSizeSIFormat);
            self->report(QStringLiteral("diagnostics: saved ") + fileName + QStringLiteral(" (") + size +
                         u')');
            self->notice(
                QStringLiteral("Diagnostics saved to ") + fileName + u' ' +
                    (onDesktop ? QStringLiteral("on your Desktop") : QStringLiteral("in ") + destination),
                false);
            // A destination the caller chose is not revealed.
            if (onDesktop && self->reveal)
                self->reveal(zip);
            Q_EMIT self->finished(zip);
        });
    });
}

// Meant for the main thread, which it holds for up to `waitMs` of waiting. Stopping the runs first
// and waiting afterwards lets them wind down side by side.
void DiagnosticsBundle::endAtQuit(int waitMs)
{
    // Emptied at once: the outcomes are told here, and the queued work sees the stop flag and
    // stays quiet.
    const QList<std::shared_ptr<Run>> runs = std::exchange(m_runs, {});
    for (const std::shared_ptr<Run>& run : runs)
        run->stop = true;
    // One deadline for all runs: with 2000 ms, two saves share the 2000 instead of taking up to
    // 4000. The lower bound matters because QDeadlineTimer takes -1 as no deadline at all.
    const QDeadlineTimer deadline(std::max(waitMs, 0));
    for (const std::shared_ptr<Run>& run : runs)
        endStopped(*run, deadline);
}

// Copies the result under the lock and acts on it after releasing it, so the pool's thread is not
// held up by the removal or the reports.
void DiagnosticsBundle::endStopped(Run& run, const QDeadlineTimer& deadline)
{
    std::optional<QString> staging;
    bool saved = false;
    {
        QMutexLocker held(&run.lock);
        // The test of `done` covers a run that ended before the wait began as well as a wake-up
        // without cause. At the deadline wait() returns false and the loop ends with `saved` still
        // false, so the save counts as not made.
        while (!run.done && run.ended.wait(&run.lock, deadline)) {
        }
        staging = run.staging;
        saved = run.saved;
    }
    // The scrubbed copies are not left in the temporary folder, whatever became of the zip.
    if (staging)
        QDir(*staging).removeRecursively();
    // A save can land just before the stop, with its queued work still pending. That work keeps
    // quiet once the flag is set, so the success is told here.
    if (saved) {
        report(QStringLiteral("diagnostics: saved ") + run.zipName);
        return;
    }
    report(QStringLiteral("diagnostics: ") + run.zipName + QStringLiteral(" was not saved: ") + kStopped);
    // A note that cannot be written is merely reported; the quit goes on.
    if (const QString failure = AtomicFile::write(run.logFolder + u'/' + kUnsavedNote, run.zipName.toUtf8(),
                                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        !failure.isEmpty())
        report(QStringLiteral("diagnostics: the note for the next launch could not be written: ") + failure);
}

// Reading uses the note up: it is removed on the way, so that one unsaved bundle is told once.
std::optional<QString> DiagnosticsBundle::takeUnsaved(const QString& logFolder)
{
    const QString note = logFolder + u'/' + kUnsavedNote;
    const AtomicFile::ReadResult read = AtomicFile::read(note, 4096);
    // Only a missing note means there is nothing to tell. Any other failed read still removes the
    // note and leads to the general wording, unless the bytes match the pattern.
    if (read.status == AtomicFile::ReadStatus::missing)
        return std::nullopt;
    QFile::remove(note);
    // Only a name of our own pattern is repeated; anything else is told without it.
    const QString name = QString::fromUtf8(read.bytes).trimmed();
    static const QRegularExpression bundleName(QStringLiteral("^tavimora-diagnostics-[0-9-]+\\.zip$"));
    return bundleName.match(name).hasMatch() ? name : QStringLiteral("a diagnostics bundle");
}

// Copies entry by entry: the read loop cuts chunks into lines, endLine() joins lines into an
// entry, and flush() scrubs the entry and writes it. Memory is thus bound to the longest entry and
// not to the file. Returns an empty string on success; a source that cannot be opened is no
// failure, as the copy then says so.
QString DiagnosticsBundle::copyScrubbed(const QString& from, const QString& to, const std::atomic<bool>* stop)
{
    QFile out(to);
    // NewOnly makes the opening fail if the target exists, so a staged file is not overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return to + QStringLiteral(": ") + out.errorString();
    QString failure;
    // Keeps the first write error and does nothing from then on, which lets the code below write
    // without testing each time.
    const auto put = [&](const QByteArray& bytes) {
        if (failure.isEmpty() && out.write(bytes) != bytes.size())
            failure = to + QStringLiteral(": ") + out.errorString();
    };
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        put(kUnreadable.toUtf8());
        return failure;
    }

    // The entry so far, its lines joined by line feeds; its size as read (-1 before its first line), and
    // whether it grew too long to keep.
    QByteArray entry;
    // The -1 tells "no entry yet" from an entry of 0 bytes: an empty line has size 0 and must
    // still get its line feed.
    qint64 entryBytes = -1;
    bool tooLong = false;
    bool notUtf8 = false;
    // Does nothing before the first line. `lineFeed` is false when the source ends without one, so
    // the copy ends the same way.
    const auto flush = [&](bool lineFeed) {
        if (entryBytes < 0 || notUtf8)
            return;
        if (tooLong) {
            put(QStringLiteral("(an entry of %1 bytes was left out: too long to scrub)")
                    .arg(entryBytes)
                    .toUtf8());
        } else if (const std::optional<QString> text = Json::decodeUtf8(entry)) {
            put(Redact::secrets(*text).toUtf8());
        } else {
            // A file that is not UTF-8 is not read at all, as before it was copied whole.
            notUtf8 = true;
            return;
        }
        if (lineFeed)
            put("\n");
        entry.clear();
        entryBytes = -1;
        tooLong = false;
    };
    // The line being read: its bytes while it is short enough to keep, its size, its first byte.
    QByteArray line;
    qint64 lineBytes = 0;
    char first = 0;
    const auto endLine = [&] {
        // An indented line at the very start of a file has nothing to continue and begins an
        // entry.
        const bool continuing = entryBytes >= 0 && continues(first);
        if (!continuing)
            flush(true);
        // The 1 is the line feed that joins the lines: "ab" followed by "  c" gives 2 + 1 + 3 = 6,
        // the size of the joined text.
        entryBytes = std::max<qint64>(entryBytes, 0) + (continuing ? 1 : 0) + lineBytes;
        // Once too long, an entry stays so until flush(): its further lines are counted for the
        // message but not kept. An entry of exactly kLongestEntry bytes is still scrubbed.
        if (!tooLong && entryBytes <= kLongestEntry && line.size() == lineBytes) {
            if (continuing)
                entry += '\n';
            entry += line;
        } else {
            tooLong = true;
            entry.clear();
        }
        line.clear();
        lineBytes = 0;
        first = 0;
    };
    std::vector<char> buffer(kReadChunk);
    bool lastLineEnded = false;
    for (;;) {
        // A stopped copy is reported as a failure; as put() is silent after that, the entry in
        // hand is not written.
        if (stop && stop->load()) {
            failure = kStopped;
            break;
        }
        const qint64 n = in.read(buffer.data(), kReadChunk);
        // An error in the middle of reading fails the copy, unlike a file that could not be opened
        // at all, so a cut-off log does not pass for a whole one.
        if (n < 0) {
            failure = from + QStringLiteral(": ") + in.errorString();
            break;
        }
        if (n == 0)
            break;
        const char* const end = buffer.data() + n;
        // A line may span chunks. From "ab\ncd" the line "ab" ends at once and "cd" stays in
        // `line`; a next chunk of "e\n" completes it to "cde".
        for (const char* at = buffer.data(); at < end;) {
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            // Within this loop `stop` is the end of the piece and hides the parameter of the same
            // name.
            const char* stop = feed ? feed : end;
            // Noted apart from `line`, which is emptied when the line grows too long, while
            // endLine() still has to know whether it continues the entry.
            if (lineBytes == 0 && stop > at)
                first = *at;
            lineBytes += stop - at;
            if (lineBytes <= kLongestEntry)
                line.append(at, stop - at);
            else
                line.clear(); // too long a line is only counted, never held
            lastLineEnded = feed != nullptr;
            if (feed)
                endLine();
            at = feed ? feed + 1 : end;
        }
        if (notUtf8)
            break;
    }
    // The last line when the file does not end in a line feed.
    if (lineBytes > 0)
        endLine();
    // Writes the last entry, which no following line has pushed out. For "a\nb" the line "b" makes
    // flush(true) write "a\n", and this call writes "b" alone.
    flush(lastLineEnded);
    if (notUtf8 && failure.isEmpty()) {
        // Earlier entries may already be in the copy, so it is emptied before the message goes in.
        // Resizing does not move the write position, hence the seek.
        if (!out.resize(0) || !out.seek(0))
            failure = to + QStringLiteral(": ") + out.errorString();
        put(kUnreadable.toUtf8());
    }
    // Writes are buffered, so a full disk may show up only here.
    if (failure.isEmpty() && !out.flush())
        failure = to + QStringLiteral(": ") + out.errorString();
    return failure;
}

// Goes by the modification time and not by the time in the name. A report exactly at the cutoff is
// included, and one without a readable time is left out.
QStringList DiagnosticsBundle::recentCrashReports(const QDateTime& now, const QString& folder)
{
    // 7 days of 86400 seconds, 604800 in all, counted back from the moment given.
    const QDateTime cutoff = now.addSecs(-kCrashReportDays * 86400);
    QStringList reports;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        // The start of the name is compared without regard to case, so "Tavimora" and "tavimora"
        // both count; the endings below must match exactly.
        if (!name.toLower().startsWith(QStringLiteral("tavimora")))
            continue;
        if (!name.endsWith(QStringLiteral(".ips")) && !name.endsWith(QStringLiteral(".crash")))
            continue;
        const QString path = folder + u'/' + name;
        const QDateTime modified = QFileInfo(path).lastModified();
        if (modified.isValid() && modified >= cutoff)
            reports.append(path);
    }
    // Plain comparison by character code, so names starting with "Tavimora" come before those with
    // "tavimora".
    std::stable_sort(reports.begin(), reports.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName() < QFileInfo(b).fileName();
    });
    return reports;
}

// Builds the text without scrubbing it; gatherFiles() does that when it writes summary.txt.
// Another use of this text would have to do the same.
QString DiagnosticsBundle::summary(const DiagnosticsSnapshot& s, const QDateTime& now)
{
    QStringList lines;
    lines << QStringLiteral("Tavimora diagnostics");
    lines << label(QStringLiteral("collected")) + DiagnosticLog::stamp(now) + QStringLiteral(" (") +
                 QString::fromUtf8(QTimeZone::systemTimeZoneId()) + u')';
    lines << label(QStringLiteral("tavimora")) + MachineSummary::appVersion();
    lines << label(QStringLiteral("system")) + MachineSummary::system();
    lines << label(QStringLiteral("locale")) + QLocale::system().name();
    lines << label(QStringLiteral("settings")) + s.settingsPath +
                 (s.settingsWritable ? QString() : QStringLiteral(" (unreadable at launch, left alone)"));
    lines << label(QStringLiteral("library")) + s.libraryRoot + QStringLiteral(", ") +
                 QString::number(s.libraryItems) + QStringLiteral(" item(s)");
    lines << label(QStringLiteral("logs")) + s.logFolder;
    lines << QString();

    lines << QStringLiteral("screens");
    for (const DiagnosticsSnapshot::Screen& screen : s.screens) {
        lines << QStringLiteral("  ") + screen.name + QStringLiteral("  ") + screen.stableID +
                     QStringLiteral("  scale ") + decimal(screen.scale);
        // Shows just the file name of the picture, not its folder.
        QString showing = QStringLiteral("    showing ") +
                          (screen.showing ? lastComponent(*screen.showing)
                                          : QStringLiteral("nothing (the computer's own desktop picture)"));
        if (screen.playlist)
            showing += QStringLiteral(" (playlist '") + *screen.playlist + QStringLiteral("')");
        lines << showing;
    }
    lines << QString();

    lines << QStringLiteral("playback");
    lines << QStringLiteral("  ") + (s.decision ? s.decision->describe() : QStringLiteral("no decision yet"));
    if (s.decision) {
        if (const auto why = s.decision->stoppedBecause())
            lines << QStringLiteral("  stopped because ") + *why;
    }
    if (s.manuallyPaused)
        lines << QStringLiteral("  paused by hand");
    // The line is left out when there are no verdicts, so its absence means that none was recorded
    // in the snapshot.
    if (!s.flashVerdicts.isEmpty()) {
        QStringList verdicts;
        for (auto it = s.flashVerdicts.cbegin(); it != s.flashVerdicts.cend(); ++it)
            verdicts << lastComponent(it.key()) + QStringLiteral(" peaked at ") +
                            QString::number(it.value()) + QStringLiteral("/s");
        lines << QStringLiteral("  flash guard: ") + verdicts.join(QStringLiteral(", "));
    }
    lines << QStringLiteral("  power rules: ") + PowerRuleParser::describe(s.powerRules);
    lines << QStringLiteral("  sound: ") +
                 (s.soundMuted
                      ? QStringLiteral("off")
                      : QStringLiteral("on at ") + QString::number(Sound::toPercent(s.volume)) + u'%');
    lines << QString();

    lines << QStringLiteral("tools");
    lines << QStringLiteral("  yt-dlp ") + s.downloaderVersion.value_or(QStringLiteral("unknown")) +
                 (s.downloaderUpdated ? QStringLiteral(" (updated)") : QStringLiteral(" (bundled)"));
    lines << QStringLiteral("  decodes  ") + decodes(s.decoders);
    lines << QString();

    // Describes what gatherFiles() stages; a new kind of file there calls for a change to these
    // sentences.
    lines << QStringLiteral("This bundle contains logs, settings and Tavimora's own crash reports. Keys and");
    lines << QStringLiteral("tokens have been replaced, and no wallpaper files are included. File paths are");
    lines << QStringLiteral("kept: they are most of what a log is for.");
    return lines.join(u'\n') + u'\n';
}

}
