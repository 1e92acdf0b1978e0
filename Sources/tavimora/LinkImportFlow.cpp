/*
 * Carries one pasted link from address to library item as a chain of callbacks, with the slow
 * describing and fetching done on a pool of one thread. importLink() makes a Task, runAttempt()
 * has the video described, and the steps after it may pause for a long-video answer, decoder
 * support or a resolution before download() and addToLibrary(). An attempt finishes in
 * attemptEnded(), which removes the staging folder and either starts a second attempt with the
 * shipped downloader or drops the task. Results from the pool are queued back to this object and
 * ask isCurrent() before they move the import on. The outcome must be in the model's link record
 * before attemptEnded() runs, because the choice of a second attempt is read from its phase.
 */
#include "LinkImportFlow.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"
#include "SharedCodecSupport.h"
#include "ToolUpkeep.h"

#include "Diagnostics/Redact.h"
#include "Library/LibraryRules.h"
#include "Library/VideoImport.h"
#include "Import/BrowserSignIns.h"
#include "Processes/ToolLocator.h"
#include "Processes/WorkFolder.h"
#include "Rendering/ResolutionAdvice.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace tavimora {

using Phase = AppModel::LinkImport::Phase;

// One import: the pasted link, its stop request and what its attempts found out on the way.
struct LinkImportFlow::Task
{
    VideoReference reference;
    std::shared_ptr<CancelToken> cancel = CancelToken::make();
    // The copy used by the first attempt, its path first and its version second. attemptEnded()
    // compares the path with the shipped copy's to see whether a second attempt could differ.
    Downloader first;
    // Set once and not cleared again, which limits an import to two attempts.
    bool retrying = false;
    // The failure shown after the first attempt, put back if the second one fails as well.
    std::optional<AppModel::LinkImport> firstFailure;
    // Waits that only an event ends; a cancel ends them at once.
    bool awaitingVerification = false;
    bool awaitingSupport = false;

    // The attempt under way.
    bool askedForSignIn = false;
    // Empty until runAttempt() has made the folder and again after attemptEnded() has removed it.
    std::shared_ptr<WorkFolder> staging;
    VideoFetcher fetcher;
    std::optional<VideoDescription> description;
    // The sign-in that describing ended up using, handed on so that the fetch uses the same one.
    std::optional<SignIn> usedSignIn;
    CodecSupport support;
    QList<ResolutionOption> options;
    QList<QSize> screens;
    // A copy taken in supportKnown(), so the later steps of one import go by one set of values.
    ImportSettings settings;
    ResolutionDecision decision;

    bool isCancelled() const { return cancel->isCancelled(); }
};

namespace {

// Folders can carry the execute permission too, so being a plain file is checked as well.
bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

QString upperFirst(const QString& text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

// Falls back to 1080 when there is no screen, so that a resolution can still be resolved.
int tallestScreen(const QList<QSize>& screens)
{
    int tallest = 0;
    for (const QSize& size : screens)
        tallest = std::max(tallest, size.height());
    return screens.isEmpty() ? 1080 : tallest;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}

LinkImportFlow::LinkImportFlow(AppDelegate& delegate) : m_delegate(delegate)
{
    // One thread makes jobs run one after another, so a new import's describing waits for a job
    // that is still winding down.
    m_pool.setMaxThreadCount(1);
}

LinkImportFlow::~LinkImportFlow()
{
    // Cancelling comes first so that a running job can stop early. The wait below is still needed,
    // because the job's closures use this object until they return.
    if (m_task)
        m_task->cancel->cancel();
    m_pool.waitForDone();
}

// ---- The actions.

void LinkImportFlow::importLink(const QString& text)
{
    // Busy from the moment the task starts, not from its first phase: a quick second paste would
    // otherwise start an import of its own that shares the first one's sheets.
    if (m_task || m_delegate.model().link().busy())
        return;
    const VideoReference reference = VideoImport::identify(text);
    // Said as the address it is read as: typed without its scheme, a key's segment would read as a local
    // path's folder and its value stay whole, where the same link with its scheme is hidden.
    // A refused one is said as an address too: typed with a port and without a scheme it is read as none.
    log(QStringLiteral("action: link ") +
        (reference.origin == VideoOrigin::remote ? reference.url : Redact::address(text)));
    if (reference.origin == VideoOrigin::unknown) {
        linkFailed(reference.problem.value_or(QStringLiteral("that cannot be fetched")));
        return;
    }
    // Asked before anything is fetched: a library that cannot take the file would refuse it only after the
    // whole download, and again after the shipped downloader's.
    if (const std::optional<QString> why = m_delegate.library().whyReadOnly()) {
        linkFailed(*why);
        return;
    }
    auto task = std::make_shared<Task>();
    task->reference = reference;
    // Stored before the wait is set up: the callback asks isCurrent(), which has to know this task
    // even if the answer comes at once.
    m_task = task;
    // A link pasted in the launch's first seconds waits for the downloader's verification, which settles
    // whether the updated copy may run.
    task->awaitingVerification = true;
    m_delegate.awaitDownloader(this, [this, task] {
        // cancelLink() clears the same flag. Whichever of the two finds it set goes on, so the
        // first attempt is not started twice.
        if (!isCurrent(task) || !std::exchange(task->awaitingVerification, false))
            return;
        startFirstAttempt(task);
    });
}

// Sets the token, then wakes whatever wait is in place. The woken step sees the token and takes
// its own cancelled path, so the cleaning up stays with the steps. A job on the pool was given the
// same token and needs no waking here. The wakings are queued, so they run after this call has
// returned.
void LinkImportFlow::cancelLink()
{
    if (!m_task)
        return;
    log(QStringLiteral("action: cancel link"));
    const std::shared_ptr<Task> task = m_task;
    task->cancel->cancel();
    if (std::exchange(task->awaitingVerification, false)) {
        QMetaObject::invokeMethod(
            this,
            [this, task] {
                if (isCurrent(task))
                    startFirstAttempt(task);
            },
            Qt::QueuedConnection);
    }
    if (std::exchange(task->awaitingSupport, false))
        QMetaObject::invokeMethod(
            this,
            [this, task] {
                // The assumed support only fills the parameter: supportKnown() looks at the token
                // first and leaves before using it.
                if (isCurrent(task))
                    supportKnown(task, CodecSupport::assume());
            },
            Qt::QueuedConnection);
    // The member is emptied before the answer is queued, so a second click or a cancel finds
    // nothing left to answer.
    if (auto answer = std::exchange(m_pickerAnswer, nullptr))
        QMetaObject::invokeMethod(
            this, [answer] { answer(std::nullopt, false); }, Qt::QueuedConnection);
    if (auto answer = std::exchange(m_longVideoAnswer, nullptr))
        QMetaObject::invokeMethod(
            this, [answer] { answer(false); }, Qt::QueuedConnection);
}

// Turns the chosen height back into an option of the sheet on show. No height, or one that no row
// has, leaves the option empty, which resolutionAnswered() treats as a cancel. If rows share a
// height, the first one wins.
void LinkImportFlow::chooseResolution(std::optional<qint64> height, bool remember)
{
    log(QStringLiteral("action: resolution ") +
        (height ? QString::number(*height) : QStringLiteral("cancelled")) +
        (remember ? QStringLiteral(", remembered") : QString()));
    std::optional<ResolutionOption> option;
    if (height && m_delegate.model().link().picker) {
        for (const AppModel::PickerRow& row : m_delegate.model().link().picker->rows) {
            if (row.option.height() == *height) {
                option = row.option;
                break;
            }
        }
    }
    if (auto answer = std::exchange(m_pickerAnswer, nullptr))
        QMetaObject::invokeMethod(
            this, [answer, option, remember] { answer(option, remember); }, Qt::QueuedConnection);
}

void LinkImportFlow::confirmLongVideo(bool go)
{
    log(QStringLiteral("action: long video ") +
        (go ? QStringLiteral("fetch anyway") : QStringLiteral("cancelled")));
    // Does nothing when no question is open, for example after a cancel has already taken the
    // answer.
    if (auto answer = std::exchange(m_longVideoAnswer, nullptr))
        QMetaObject::invokeMethod(
            this, [answer, go] { answer(go); }, Qt::QueuedConnection);
}

// Values are sanitised before they are compared, so input that comes down to the stored settings
// is neither logged nor saved again. Otherwise the settings, the model and the saved state are
// updated together.
void LinkImportFlow::setImportSettings(const ImportSettings& settings)
{
    const ImportSettings section = settings.sanitised();
    if (section == m_delegate.settings().import)
        return;
    m_delegate.settings().import = section;
    m_delegate.model().setImportSettings(section);
    log(QStringLiteral("action: import settings height=") + QString::number(section.preferredHeight) +
        QStringLiteral(" audio=") + yesNo(section.includeAudio) + QStringLiteral(" sign-in=") +
        section.signInBrowser);
    m_delegate.persist(QStringLiteral("link import settings"));
}

// ---- The import.

void LinkImportFlow::startFirstAttempt(const std::shared_ptr<Task>& task)
{
    // A cancel during the downloader's verification ends here. No attempt has begun, so there is
    // no staging folder to remove, and the task is dropped directly instead of through
    // attemptEnded().
    if (task->isCancelled()) {
        cancelled(task);
        m_task.reset();
        return;
    }
    // The hook on this object, when set, takes the place of the delegate's choice of downloader.
    task->first = currentYtDlp ? currentYtDlp() : m_delegate.currentYtDlp();
    runAttempt(task, task->first);
}

QString LinkImportFlow::shippedYtDlp() const
{
    return m_delegate.bundledYtDlp.isEmpty() ? ToolLocator::path(QStringLiteral("yt-dlp"))
                                             : m_delegate.bundledYtDlp;
}

// Called once or twice for a task. What the last attempt found out is cleared first, so that a
// second attempt neither reuses its description or sign-in nor is judged by its sign-in request.
// Checks that fail before the pool is used first write the failure and then call attemptEnded(),
// which may call this method again before it returns.
void LinkImportFlow::runAttempt(const std::shared_ptr<Task>& task, const Downloader& ytDlp)
{
    task->description.reset();
    task->usedSignIn.reset();

    task->askedForSignIn = false;
    log(QStringLiteral("link: with yt-dlp ") + ytDlp.second.value_or(QStringLiteral("?")) +
        QStringLiteral(" at ") + ytDlp.first);
    // A missing first copy is handled as a plain failure, so attemptEnded() can still turn to the
    // shipped one.
    if (!isExecutableFile(ytDlp.first)) {
        linkFailed(QStringLiteral("The downloader is missing. Reinstall Tavimora."));
        attemptEnded(task);
        return;
    }
    // The staging folder comes with the downloader's first run: an attempt that ends before it has
    // none to make or remove.
    Result<WorkFolder> staging = WorkFolder::make(WorkFolder::kLinkPrefix);
    if (!staging) {
        log(QStringLiteral("link: no staging folder: ") + staging.error());
        // A full disk gets the import's own wording for it; other errors are passed on with their
        // text.
        linkFailed(LibraryRules::saysDiskFull(staging.error())
                       ? VideoImport::diskFull()
                       : QStringLiteral("There is no room to download into: ") + staging.error());
        attemptEnded(task);
        return;
    }
    task->staging = std::make_shared<WorkFolder>(std::move(staging).value());

    const std::optional<QString> ffmpeg = ToolLocator::find(QStringLiteral("ffmpeg"));
    const std::optional<QString> qjs = ToolLocator::find(QStringLiteral("qjs"));
    const QString signInSetting = VideoImport::signInSetting(m_delegate.settings().import.signInBrowser);
    const QString home = m_delegate.browserHome;
    if (!qjs)
        log(QStringLiteral("link: no qjs in the app -- YouTube's signed-in videos will fail"));

    VideoFetcher& fetcher = task->fetcher;
    // Built anew so that no setting of the last attempt's fetcher stays behind.
    fetcher = VideoFetcher{};
    fetcher.ytDlp = ytDlp.first;
    fetcher.ffmpeg = ffmpeg;
    fetcher.signInSetting = signInSetting;
    // Holds copies of the setting and the home folder, so it needs neither the delegate nor the
    // settings when the fetcher calls it from a job.
    fetcher.planSignIn = [signInSetting, home](const QString& error) {
        return planSignIn(signInSetting, home, error);
    };
    fetcher.jsRuntime = qjs;
    // The fetcher may report from the pool's thread, so the line is queued and written on this
    // object's thread.
    fetcher.log = [this](const QString& line) {
        QMetaObject::invokeMethod(
            this, [line] { log(line); }, Qt::QueuedConnection);
    };
    // Lies inside the staging folder and so goes away with it.
    fetcher.scratch = task->staging->filePath(QStringLiteral("tmp"));

    // A fresh record replaces the whole link state, so a note or failure from an earlier attempt
    // is not shown beside the new status.
    AppModel::LinkImport looking;
    looking.phase = Phase::looking;
    looking.status = QStringLiteral("Looking at the link…");
    m_delegate.model().setLink(looking);
    log(QStringLiteral("link: describing ") + task->reference.url);

    // The job works on copies, while the task's own fields are changed on this object's thread.
    // That keeps the two threads apart without a lock.
    const VideoFetcher worker = fetcher;
    const VideoReference reference = task->reference;
    const auto cancel = task->cancel;
    m_pool.start([this, task, worker, reference, cancel] {
        const auto signingIn = [this, task](const QString& browser) {
            QMetaObject::invokeMethod(
                this,
                [this, task, browser] {
                    if (!isCurrent(task))
                        return;
                    // Queued from the same thread before the description's result, so it has
                    // arrived by the time attemptEnded() asks whether a second attempt makes
                    // sense.
                    task->askedForSignIn = true;
                    m_delegate.model().editLink([&](AppModel::LinkImport& link) {
                        link.status =
                            QStringLiteral("Asking ") + browser + QStringLiteral(" for your sign-in…");
                    });
                },
                Qt::QueuedConnection);
        };
        const VideoFetcher::Description result = worker.describe(reference, signingIn, cancel);
        QMetaObject::invokeMethod(
            this,
            [this, task, result] {
                if (isCurrent(task))
                    described(task, result);
            },
            Qt::QueuedConnection);
    });
}

// The token is looked at before the result, because a stopped describing may also come back
// without a description and would then be shown as a failure.
void LinkImportFlow::described(const std::shared_ptr<Task>& task, const VideoFetcher::Description& result)
{
    if (task->isCancelled()) {
        cancelled(task);
        attemptEnded(task);
        return;
    }
    if (!result.description) {
        linkFailed(result.error.value_or(QStringLiteral("That video could not be read.")));
        attemptEnded(task);
        return;
    }
    task->description = result.description;
    task->usedSignIn = result.usedSignIn;

    const VideoMetadata& metadata = task->description->metadata;
    // A video of exactly the limit is not asked about, nor is one whose length is not known.
    if (metadata.durationSeconds && *metadata.durationSeconds > VideoImport::kLongVideoSeconds) {
        log(QStringLiteral("link: long video (") +
            QString::number(qint64(std::trunc(*metadata.durationSeconds))) + QStringLiteral(" s), asking"));
        m_delegate.model().editLink([&](AppModel::LinkImport& link) {
            link.phase = Phase::confirmingLong;
            link.status = QStringLiteral("Waiting for you…");
            link.longVideo = AppModel::LongVideo{metadata.title, runningTime(*metadata.durationSeconds)};
        });
        // The import rests here until confirmLongVideo() or cancelLink() takes this answer. The
        // staging folder stays in place meanwhile, and no job is running.
        m_longVideoAnswer = [this, task](bool go) {
            if (isCurrent(task))
                longVideoAnswered(task, go);
        };
        return;
    }
    // A video that needs no question goes on as if the answer had been yes.
    longVideoAnswered(task, true);
}

// Takes the question off the screen before anything else, whichever way it was answered. A no and
// a cancel end alike.
void LinkImportFlow::longVideoAnswered(const std::shared_ptr<Task>& task, bool go)
{
    if (m_delegate.model().link().longVideo)
        m_delegate.model().editLink([](AppModel::LinkImport& link) { link.longVideo.reset(); });
    if (!go || task->isCancelled()) {
        cancelled(task);
        attemptEnded(task);
        return;
    }
    const std::shared_ptr<SharedCodecSupport> probe = m_delegate.decoderProbe();
    if (!probe) {
        // Without a probe there is nothing to wait for, so the import goes on with assumed
        // support.
        supportKnown(task, CodecSupport::assume());
        return;
    }
    // Set before the wait begins, so that an answer given at once still finds it. As with the
    // verification, the flag lets either the probe or a cancel go on, not both.
    task->awaitingSupport = true;
    probe->await(this, [this, task](const CodecSupport& support) {
        if (isCurrent(task) && std::exchange(task->awaitingSupport, false))
            supportKnown(task, support);
    });
}

// Matches the formats on offer with what can be played here and with the preferred height, then
// either downloads directly or shows the picker. The choice is kept in the task, and both the
// options and the screens are read once for the whole attempt.
void LinkImportFlow::supportKnown(const std::shared_ptr<Task>& task, const CodecSupport& support)
{
    if (task->isCancelled()) {
        cancelled(task);
        attemptEnded(task);
        return;
    }
    task->support = support;
    task->options = VideoFormats::options(task->description->formats, support.playable());
    // The hook, when set, supplies the sizes instead of the real screens.
    task->screens = screenSizes ? screenSizes() : pixelScreens(QGuiApplication::screens());
    const int tallest = tallestScreen(task->screens);
    // Read now: a change made while the description ran applies to this import.
    task->settings = m_delegate.settings().import;
    task->decision = ResolutionChoice::resolve(task->options, int(task->settings.preferredHeight),
                                               task->settings.askWhenUnavailable, tallest);
    const ResolutionDecision& decision = task->decision;

    QStringList labels, streams;
    for (const ResolutionOption& option : std::as_const(task->options)) {
        // An exclamation mark after a label in the log marks a resolution that cannot be played
        // here.
        labels << option.format.label() + (option.playable ? QString() : QStringLiteral("!"));
        QString entry =
            option.format.label() + u' ' + option.format.formatID + u' ' + option.format.codecName;
        if (option.format.hls)
            entry += QStringLiteral(" hls");
        if (!option.playable)
            entry += QStringLiteral(" unplayable");
        streams << entry;
    }
    log(QStringLiteral("link: resolutions: %1 on offer (").arg(task->options.size()) +
        labels.join(QStringLiteral(", ")) + QStringLiteral("), preference ") +
        QString::number(task->settings.preferredHeight) + QStringLiteral(", ask=") + yesNo(decision.mustAsk) +
        (decision.reason.isEmpty() ? QString() : QStringLiteral(" (") + decision.reason + u')'));
    log(QStringLiteral("link: streams: ") + streams.join(QStringLiteral("; ")));

    // The chosen option may be empty even when nothing has to be asked; download() accepts that. A
    // reason given with the decision is shown as a note, so a choice that needs explaining is not
    // made silently.
    if (!decision.mustAsk) {
        if (!decision.reason.isEmpty())
            m_delegate.model().editLink([&](AppModel::LinkImport& link) { link.note = decision.reason; });
        download(task, decision.chosen);
        return;
    }

    const AppModel::Picker sheet =
        picker(task->description->metadata.title, task->options, decision.chosen, support, task->screens,
               task->description->formatListMayBeIncomplete, decision.reason);
    m_delegate.model().editLink([&](AppModel::LinkImport& link) {
        link.phase = Phase::choosing;
        link.status = QStringLiteral("Choose a resolution…");
        link.picker = sheet;
    });
    log(QStringLiteral("link: picker shown (%1 rows, selected ").arg(sheet.rows.size()) +
        (decision.chosen ? decision.chosen->format.label() : QStringLiteral("nothing")) +
        QStringLiteral(", tallest screen %1px)").arg(tallest));
    // The import rests here until chooseResolution() or cancelLink() takes this answer.
    m_pickerAnswer = [this, task](std::optional<ResolutionOption> option, bool remember) {
        if (isCurrent(task))
            resolutionAnswered(task, option, remember);
    };
}

void LinkImportFlow::resolutionAnswered(const std::shared_ptr<Task>& task,
                                        const std::optional<ResolutionOption>& option, bool remember)
{
    // The sheet is cleared before the answer is judged, so it does not stay up after a cancel.
    if (m_delegate.model().link().picker)
        m_delegate.model().editLink([](AppModel::LinkImport& link) { link.picker.reset(); });
    if (!option || task->isCancelled()) {
        cancelled(task);
        attemptEnded(task);
        return;
    }
    if (remember) {
        ImportSettings remembered = task->settings;
        remembered.preferredHeight = option->height();
        // Stores the height for later imports; this download goes by the chosen option itself.
        setImportSettings(remembered);
    }
    download(task, option);
}

// Fetches into the staging folder. The height cap worked out from the screens is passed along in
// any case, while the format's id is left empty when no option was chosen.
void LinkImportFlow::download(const std::shared_ptr<Task>& task,
                              const std::optional<ResolutionOption>& chosen)
{
    QList<int> heights;
    for (const QSize& size : std::as_const(task->screens))
        heights << size.height();
    const int cap = VideoImport::heightCap(heights);
    const QString title = task->description->metadata.title;
    const QString suffix = chosen ? QStringLiteral(" at ") + chosen->format.label() : QString();
    m_delegate.model().editLink([&](AppModel::LinkImport& link) {
        link.phase = Phase::fetching;
        link.status = QStringLiteral("Fetching ") + title + suffix;
    });
    QString line = QStringLiteral("link: fetching ") + title + suffix + QStringLiteral(", format ") +
                   (chosen ? chosen->format.formatID : QStringLiteral("none")) +
                   QStringLiteral(", cap %1").arg(cap);
    if (task->settings.includeAudio)
        line += QStringLiteral(", with sound");
    if (task->usedSignIn) {
        const QStringList& cookies = task->usedSignIn->cookies;
        // The second cookie argument is named when there is one, otherwise the browser; the size
        // check keeps the index in range.
        line += QStringLiteral(", with ") +
                (cookies.size() >= 2 ? cookies.at(1) : task->usedSignIn->browser) +
                QStringLiteral("'s sign-in");
    }
    log(line);

    // Copied out of the task for the same reason as in runAttempt(): the job must not read fields
    // that this object's thread may change.
    const VideoFetcher worker = task->fetcher;
    const VideoReference reference = task->reference;
    const QString into = task->staging->path();
    const std::optional<QString> formatID =
        chosen ? std::optional<QString>(chosen->format.formatID) : std::nullopt;
    const CodecSupport support = task->support;
    const bool withAudio = task->settings.includeAudio;
    const std::optional<SignIn> signIn = task->usedSignIn;
    const auto cancel = task->cancel;
    m_pool.start([=, this] {
        const auto progress = [this, task](const DownloadProgress& step) {
            QMetaObject::invokeMethod(
                this,
                [this, task, step] {
                    // A report that comes after a cancel or the end of the download changes nothing.
                    if (!isCurrent(task) || task->isCancelled() ||
                        m_delegate.model().link().phase != Phase::fetching)
                        return;
                    // Starts from the current record, so the status and note stay and just the two
                    // byte counts change.
                    AppModel::LinkImport link = m_delegate.model().link();
                    link.downloaded = step.downloadedBytes;
                    link.total = step.totalBytes;
                    m_delegate.model().setLink(link);
                },
                Qt::QueuedConnection);
        };
        const VideoFetcher::Download result =
            worker.fetch(reference, into, cap, formatID, support, withAudio, signIn, progress, cancel);
        QMetaObject::invokeMethod(
            this,
            [this, task, result] {
                if (isCurrent(task))
                    fetched(task, result);
            },
            Qt::QueuedConnection);
    });
}

// As after describing, a cancel is told apart before the error is read, so a stopped download is
// not reported as a failed one.
void LinkImportFlow::fetched(const std::shared_ptr<Task>& task, const VideoFetcher::Download& result)
{
    if (task->isCancelled()) {
        cancelled(task);
        attemptEnded(task);
        return;
    }
    if (!result.file) {
        linkFailed(result.error.value_or(QStringLiteral("That video could not be fetched.")));
        attemptEnded(task);
        return;
    }
    // The attempt ends once the library has answered: the download stays in the staging folder until then.
    addToLibrary(task, *result.file);
}

void LinkImportFlow::addToLibrary(const std::shared_ptr<Task>& task, const QString& file)
{
    const VideoMetadata& metadata = task->description->metadata;
    WallpaperLibrary::Origin origin;
    origin.source = metadata.provider;
    origin.title = metadata.title;
    origin.sourceURL = metadata.sourceURL;
    origin.author = metadata.author;
    origin.authorURL = metadata.authorURL;
    origin.licence = metadata.licence;
    // Looked at and staged on the import's threads like a local file: a download of gigabytes is hashed
    // and copied there, and only renamed into the library here. The phase stays `fetching` meanwhile.
    QPointer<LinkImportFlow> self(this);
    // The token goes along, so a cancel can still reach the import while the file is being looked
    // at. The answer may come when this object is gone, so the guarded pointer is tested before
    // the task is.
    m_delegate.importRoad().importDownloaded(file, origin, task->cancel,
                                             [self, task, file](const ImportRoad::Landed& result) {
                                                 if (self && self->isCurrent(task))
                                                     self->landed(task, file, result);
                                             });
}

// Goes by what the library reports and not by the token: if a cancel comes too late and the file
// has landed, the import is shown as added, which is what the library then holds.
void LinkImportFlow::landed(const std::shared_ptr<Task>& task, const QString& file,
                            const ImportRoad::Landed& landed)
{
    if (landed.cancelled) {
        cancelled(task);
        attemptEnded(task);
        return;
    }
    // No item means a refusal, which is a failure like the others and so may lead to a second
    // attempt.
    if (!landed.item) {
        linkFailed(landed.refusal.isEmpty() ? QStringLiteral("The library would not take that file.")
                                            : landed.refusal);
        attemptEnded(task);
        return;
    }
    const std::optional<LibraryItem>& item = landed.item;
    // A file the library already holds is a success too; just the wording differs.
    const bool isNew = landed.isNew;
    log(QStringLiteral("link: ") + (isNew ? QStringLiteral("added") : QStringLiteral("already held")) + u' ' +
        item->id + QStringLiteral(" (") + item->title + QStringLiteral(") from ") +
        QFileInfo(file).fileName());

    // The library has changed by now, so its list, the menu and the playback state are published
    // before the status tells of the new item.
    m_delegate.publishLibrary();
    m_delegate.refreshMenu();
    m_delegate.publishPlayback();

    const QString status = isNew ? QStringLiteral("Added ") + item->title
                                 : item->title + QStringLiteral(" is already in your library");
    m_delegate.model().editLink([&](AppModel::LinkImport& link) {
        link.phase = Phase::added;
        link.status = status;
    });
    m_delegate.model().setNotice(AppModel::Notice::info(status));
    // The phase is no longer a failure, so this removes the staging folder and drops the task
    // without a second attempt.
    attemptEnded(task);
}

// Writes the cancelled record and nothing more; the caller still has to end the attempt. The new
// record also drops an open sheet and the byte counts.
void LinkImportFlow::cancelled(const std::shared_ptr<Task>&)
{
    log(QStringLiteral("link: cancelled"));
    AppModel::LinkImport record;
    record.phase = Phase::cancelled;
    record.status = QStringLiteral("Cancelled");
    m_delegate.model().setLink(record);
}

// Replaces the link record with a failure. It does not end an attempt, so it also serves refusals
// made before a task exists; with a task, attemptEnded() must follow.
void LinkImportFlow::linkFailed(const QString& reason)
{
    log(QStringLiteral("link: failed — ") + reason);
    AppModel::LinkImport record;
    record.phase = Phase::failed;
    record.status = QStringLiteral("Not imported");
    record.note = upperFirst(reason);
    m_delegate.model().setLink(record);
}

// Call it once the outcome is in the link record. It clears the open questions and the staging
// folder, then decides between a second attempt and the end of the task.
void LinkImportFlow::attemptEnded(const std::shared_ptr<Task>& task)
{
    // Whatever waits belongs to this attempt alone.
    m_pickerAnswer = nullptr;
    m_longVideoAnswer = nullptr;
    // Empty when the attempt stopped before it had a folder.
    if (task->staging) {
        const QString path = task->staging->path();
        // Asked before the removal, so the log speaks of a folder that was really there.
        const bool existed = QFileInfo(path).isDir();
        task->staging->remove();
        task->staging.reset();
        if (existed)
            log(QStringLiteral("link: staging removed ") + path);
    }

    // The shipped copy gets its turn only after a plain failure of another copy: never after a cancel,
    // nor after the site asked for a sign-in, which another downloader would not change.
    const Phase phase = m_delegate.model().link().phase;
    if (!task->retrying && phase == Phase::failed && !task->isCancelled() && !task->askedForSignIn) {
        const QString shipped = shippedYtDlp();
        // With the same path a second attempt would run the same program again. The paths are
        // compared as cleaned text, so "/a/./b" equals "/a/b", but links are not followed.
        if (QDir::cleanPath(task->first.first) != QDir::cleanPath(shipped) && isExecutableFile(shipped)) {
            // As the upkeep was told it: asking the program again would run it on this thread.
            const std::optional<QString> shippedVersion = m_delegate.toolUpdater().bundledVersion();
            log(QStringLiteral("link: the updated yt-dlp ") +
                task->first.second.value_or(QStringLiteral("?")) +
                QStringLiteral(" failed; trying again with the app's own (") +
                shippedVersion.value_or(QStringLiteral("?")) + u')');
            // Set before runAttempt(), which can fail on the spot and come back into this method;
            // the flag then stops a third attempt. The failure is saved first as well, because the
            // new attempt overwrites the link record.
            task->retrying = true;
            task->firstFailure = m_delegate.model().link();
            runAttempt(task, Downloader{shipped, shippedVersion});
            // The task stays current, since the second attempt goes on with it.
            return;
        }
    }
    // Just a second failure brings the first one back. If the second attempt was cancelled or
    // succeeded, its own record stays.
    if (task->retrying && phase == Phase::failed && task->firstFailure) {
        log(QStringLiteral("link: the app's own failed too; the first answer stands"));
        m_delegate.model().setLink(*task->firstFailure);
    }
    // From here importLink() can accept another link, provided the link record is not busy.
    if (isCurrent(task))
        m_task.reset();
}

// ---- Rules.

QList<QSize> LinkImportFlow::pixelScreens(const QList<QScreen*>& screens)
{
    QList<ScreenFrame> frames;
    // The screen's geometry is in logical units; the scale kept beside it turns them into pixels
    // in the overload below.
    for (const QScreen* screen : screens)
        frames << ScreenFrame{screen->geometry().size(), screen->devicePixelRatio()};
    return pixelScreens(frames);
}

// Multiplies each side by the scale and rounds it by itself: 1707 x 960 at 1.5 gives 2560.5 x 1440
// and so 2561 x 1440.
QList<QSize> LinkImportFlow::pixelScreens(const QList<ScreenFrame>& screens)
{
    QList<QSize> sizes;
    for (const ScreenFrame& screen : screens) {
        // std::round takes halves away from zero.
        sizes << QSize(int(std::round(screen.size.width() * screen.scale)),
                       int(std::round(screen.size.height() * screen.scale)));
    }
    return sizes;
}

// Gives minutes and seconds, with hours from 3600 seconds on. Rounding comes before the split, so
// 59.6 becomes "1:00" and not "0:60"; 3725.4 becomes "1:02:05". Negative or non-finite lengths
// give "0:00".
QString LinkImportFlow::runningTime(double seconds)
{
    const qint64 total = std::isfinite(seconds) ? qint64(std::round(std::max(seconds, 0.0))) : 0;
    if (total >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
    return QString::asprintf("%lld:%02lld", total / 60, total % 60);
}

// Builds the sheet's data without touching the model. The rows keep the order of the options, and
// those that cannot be played stay in the list with a warning.
AppModel::Picker LinkImportFlow::picker(const QString& title, const QList<ResolutionOption>& options,
                                        const std::optional<ResolutionOption>& preselect,
                                        const CodecSupport& support, const QList<QSize>& screens,
                                        bool incomplete, const QString& reason)
{
    AppModel::Picker sheet;
    sheet.videoTitle = title;
    sheet.subtitle = reason.isEmpty() ? title : title + QStringLiteral(" — ") + reason + u'.';
    const QString separator = QStringLiteral(" · ");
    for (const ResolutionOption& option : options) {
        const VideoFormatChoice& format = option.format;
        AppModel::PickerRow row;
        row.option = option;
        row.headline = format.label() + separator + format.codecLabel();
        // A missing or zero rate is left out of the headline. Others are rounded to a whole
        // number, so 29.97 reads as 30fps.
        if (format.fps && *format.fps > 0)
            row.headline +=
                separator + QString::number(qint64(std::nearbyint(*format.fps))) + QStringLiteral("fps");
        if (format.hdr)
            row.headline += separator + QStringLiteral("HDR");
        row.advice = ResolutionAdvice::describeImport(format.width, format.height, screens);
        row.size = format.sizeLabel().value_or(QStringLiteral("size not stated"));
        if (!option.playable)
            row.warning = support.whyNot(format.codec).value_or(QString());
        sheet.rows << row;
    }
    // A given preselection is taken as it is. Without one the first playable option is marked, and
    // if none is playable the field keeps its default.
    if (preselect) {
        sheet.preselectedHeight = preselect->height();
    } else {
        const auto playable = std::find_if(options.begin(), options.end(),
                                           [](const ResolutionOption& o) { return o.playable; });
        if (playable != options.end())
            sheet.preselectedHeight = playable->height();
    }
    sheet.mayBeIncomplete = incomplete;
    return sheet;
}

SignInPlan LinkImportFlow::planSignIn(const QString& setting, const QString& home, const QString& failure)
{
    // Qualified with the namespace because the plain name would find this method and not the free
    // function. The sign-ins are set up anew from the home folder for each call.
    return tavimora::planSignIn(setting, BrowserSignIns(home), failure);
}

}
