/*
 * Runs yt-dlp for a link, first to read its metadata and formats and later to download it, and
 * leaves the last repair of the file to ffmpeg. Both operations pass the address through the same
 * check before any process starts, and give their runs the same cancel token and scratch folder.
 * When a run fails, its error text decides what follows: an explanation, or a plan from the
 * `planSignIn` callback whose cookie arguments go into the next run. A download that succeeds is
 * found in its folder and then handed to the repackaging step.
 */
#include "Import/VideoFetcher.h"

#include "Media/MediaTools.h"
#include "Media/ToolOutput.h"
#include "Processes/Locked.h"
#include "Processes/ProcessRunner.h"
#include "Support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

namespace tavimora {

namespace {

const QString kNotAVideo = QStringLiteral("that cannot be fetched as a video");

// Whatever a reference says of itself, only a web address ever reaches the downloader.
std::optional<QString> refusal(const VideoReference& reference)
{
    const QUrl url(reference.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A reference that is not remote keeps its own explanation when it has one, whatever its
    // address looks like.
    if (reference.origin != VideoOrigin::remote)
        return reference.problem.value_or(kNotAVideo);
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return kNotAVideo;
    return std::nullopt;
}

QString lastLine(const QString& text)
{
    // Tool output usually ends in a line break; skipping empty parts makes "a\nb\n" give "b"
    // instead of an empty string.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

// Uses lstat, which does not follow links, so a symbolic link is rejected even when it points to a
// regular file.
bool isRegularFile(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the downloader leaves while it works, or for a merge it never finished.
bool isPartial(const QString& name)
{
    // Fragments carry a number after the marker, as in "clip.mp4.part-Frag12", so that one is
    // searched for inside the name and not at its end. Hidden names count as partial too.
    return name.endsWith(QStringLiteral(".part")) || name.contains(QStringLiteral(".part-Frag")) ||
           name.endsWith(QStringLiteral(".ytdl")) || name.endsWith(QStringLiteral(".temp")) ||
           name.startsWith(u'.');
}

void clearOut(const QString& folder)
{
    QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // QFileInfo::isDir follows links, so a link to a folder must be told apart: only the link
        // is removed, never what it points to. The emptied folder itself stays for the next
        // attempt.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

}

void VideoFetcher::note(const QString& line) const
{
    if (log)
        log(line);
}

QString VideoFetcher::signInSettingNow() const
{
    return VideoImport::signInSetting(signInSetting);
}

VideoFetcher::Description VideoFetcher::describe(const VideoReference& reference,
                                                 const std::function<void(const QString&)>& signingIn,
                                                 const std::shared_ptr<CancelToken>& cancel) const
{
    if (const auto refused = refusal(reference))
        return {std::nullopt, *refused, std::nullopt};
    const QStringList runtime = VideoImport::jsRuntimeArguments(jsRuntime);
    RunOptions options;
    options.temporaryFolder = scratch.value_or(QString());
    options.cancel = cancel;

    // Shared by the first run and the run with a sign-in. An exit code of zero is not enough:
    // output without readable metadata becomes an error, and `used` is passed on either way so the
    // caller knows which sign-in was in play.
    const auto readDescription = [&](const RunResult& run, const std::optional<SignIn>& used) -> Description {
        const auto [metadata, error] = VideoImport::parseMetadata(run.output);
        if (!metadata)
            return {std::nullopt, error, used};
        const bool incomplete = VideoImport::formatListMayBeIncomplete(run.error);
        if (incomplete)
            note(QStringLiteral("yt-dlp has no JavaScript runtime; the format list may be short"));
        return {VideoDescription{*metadata, VideoFormats::parse(run.output), incomplete}, std::nullopt, used};
    };

    RunResult run =
        ProcessRunner::run(ytDlp, VideoImport::metadataArguments(reference.url, {}, runtime), options);
    // Checked before the exit code, so that a stopped process is not explained to the user as a
    // failure. The empty result means cancelled.
    if (run.cancelled)
        return {};
    if (run.exitCode == 0)
        return readDescription(run, std::nullopt);
    // The last argument says that no sign-in is in use yet, as this first run had no cookies.
    if (!VideoImport::retryWithSignIn(run.error, signInSettingNow(), false)) {
        note(QStringLiteral("yt-dlp describe failed (%1): ").arg(run.exitCode) + run.error);
        return {std::nullopt, VideoImport::explain(run.error), std::nullopt};
    }
    note(QStringLiteral("yt-dlp describe asked for a sign-in: ") + lastLine(run.error));
    // Without a callback there is nobody to choose a browser, so the failure is explained as it
    // stands and refused below.
    const SignInPlan plan =
        planSignIn ? planSignIn(run.error) : SignInPlan::refuse(VideoImport::explain(run.error));
    if (plan.kind == SignInPlan::Kind::refuse) {
        note(QStringLiteral("link: no sign-in to use: ") + plan.refusal);
        return {std::nullopt, plan.refusal, std::nullopt};
    }
    const SignIn signIn = plan.signIn;
    note(QStringLiteral("link: trying again with ") + signIn.cookies.join(u' '));
    if (signingIn)
        signingIn(signIn.name());

    run = ProcessRunner::run(ytDlp, VideoImport::metadataArguments(reference.url, signIn.cookies, runtime),
                             options);
    // From here on the sign-in was tried, whatever the outcome, and the caller hears of it.
    if (run.cancelled)
        return {std::nullopt, std::nullopt, signIn};
    if (run.exitCode == 0) {
        QStringList warnings;
        for (const QString& line : run.error.split(u'\n', Qt::SkipEmptyParts))
            if (line.startsWith(QStringLiteral("WARNING")))
                warnings << line;
        note(QStringLiteral("yt-dlp describe with ") + signIn.browser + QStringLiteral("'s sign-in: ") +
             (warnings.isEmpty() ? QStringLiteral("no warnings") : warnings.join(QStringLiteral(" | "))));
        return readDescription(run, signIn);
    }
    note(QStringLiteral("yt-dlp describe failed (%1) with ").arg(run.exitCode) + signIn.browser +
         QStringLiteral("'s sign-in: ") + run.error);
    return {std::nullopt, VideoImport::explainSignedIn(run.error, signIn.browser), signIn};
}

VideoFetcher::Download VideoFetcher::fetch(const VideoReference& reference, const QString& into,
                                           int maxHeight, const std::optional<QString>& formatID,
                                           const CodecSupport& support, bool withAudio,
                                           const std::optional<SignIn>& signIn,
                                           const std::function<void(const DownloadProgress&)>& progress,
                                           const std::shared_ptr<CancelToken>& cancel) const
{
    if (const auto refused = refusal(reference))
        return {std::nullopt, *refused};
    // Describing works without ffmpeg, but its path is among the arguments of every download and
    // the repackaging needs it, so this stops before anything is created.
    if (!ffmpeg)
        return {std::nullopt, QStringLiteral("Tavimora's copy of ffmpeg is missing. Reinstall Tavimora.")};
    // The paths that yt-dlp prints are compared with this text, so the same standardized form is
    // used for its arguments, the comparison and the later search.
    const QString folder = Paths::standardized(into);
    QDir().mkpath(folder);

    // The line callback writes this on the runner's thread, hence the lock. It is captured by
    // value along with the folder and `progress`, so the callback does not depend on this
    // function's locals.
    auto lastPath = std::make_shared<Locked<std::optional<QString>>>();
    RunOptions options;
    options.temporaryFolder = scratch.value_or(QString());
    options.cancel = cancel;
    options.onLine = [lastPath, progress, folder](const QString& line) {
        if (const auto step = VideoImport::parseProgressLine(line)) {
            if (progress)
                progress(*step);
            return;
        }
        const QString trimmed = line.trimmed();
        // A later path replaces an earlier one, so the last one printed wins. This is only a text
        // prefix: with "/tmp/a" it also accepts "/tmp/ab/x.mp4", which the check after the loop
        // rejects.
        if (trimmed.startsWith(folder))
            lastPath->set(trimmed);
    };
    const QStringList runtime = VideoImport::jsRuntimeArguments(jsRuntime);
    // Only the cookies differ between attempts; address, format and folder stay the same.
    const auto attempt = [&](const QStringList& cookies) {
        return ProcessRunner::run(ytDlp,
                                  VideoImport::downloadArguments(reference.url, folder, maxHeight, formatID,
                                                                 support, withAudio, *ffmpeg, cookies,
                                                                 runtime),
                                  options);
    };

    std::optional<SignIn> inUse = signIn;
    QStringList cookies = signIn ? signIn.value().cookies : QStringList();
    bool retried403 = false, retriedSignIn = false;
    // At most three runs take place. The longest path is a 403 on run 1, a request for a sign-in
    // on run 2 and a last try as number 3. When run 1 already asks for a sign-in, the next one is
    // also number 3, so neither retry can follow it.
    for (int number = 1;; ++number) {
        const RunResult run = attempt(cookies);
        if (run.cancelled)
            return {};
        if (run.exitCode == 0)
            break;
        if (number == 1 && !retried403 && run.error.contains(QStringLiteral("HTTP Error 403"))) {
            retried403 = true;
            note(QStringLiteral("yt-dlp was refused (403); trying once more: ") + lastLine(run.error));
            // Removes everything in the folder, so `into` must hold nothing else worth keeping.
            // Leftovers of the failed run could otherwise be taken for the finished file by the
            // search below.
            clearOut(folder);
            continue;
        }
        if (!retriedSignIn && number < 3 &&
            VideoImport::retryWithSignIn(run.error, signInSettingNow(), inUse.has_value())) {
            retriedSignIn = true;
            note(QStringLiteral("yt-dlp download asked for a sign-in"));
            const SignInPlan plan =
                planSignIn ? planSignIn(run.error) : SignInPlan::refuse(VideoImport::explain(run.error));
            if (plan.kind == SignInPlan::Kind::refuse) {
                note(QStringLiteral("link: no sign-in to use: ") + plan.refusal);
                return {std::nullopt, plan.refusal};
            }
            note(QStringLiteral("link: trying again with ") + plan.signIn.cookies.join(u' '));
            clearOut(folder);
            cookies = plan.signIn.cookies;
            inUse = plan.signIn;
            // The loop's increment makes this 3, which closes both retry branches whichever
            // attempt led here.
            number = 2;
            continue;
        }
        QString line = QStringLiteral("yt-dlp download failed (%1)").arg(run.exitCode);
        if (inUse)
            line += QStringLiteral(" with ") + inUse->browser + QStringLiteral("'s sign-in");
        note(line + QStringLiteral(": ") + run.error);
        // Its words may name only the step that failed: the disk is looked at too.
        if (ToolOutput::volumeIsFull(folder) || (scratch && ToolOutput::volumeIsFull(*scratch))) {
            note(QStringLiteral("link: the download's disk is full"));
            return {std::nullopt, VideoImport::diskFull()};
        }
        // `inUse` covers a sign-in given by the caller as well as one taken up in the loop.
        return {std::nullopt, inUse ? VideoImport::explainSignedIn(run.error, inUse->browser)
                                    : VideoImport::explain(run.error)};
    }

    // The printed path counts only when it names a regular file inside the folder; otherwise the first
    // finished file there, never the scratch folder or a partial file.
    std::optional<QString> candidate = lastPath->get();
    // Clearing the candidate does not fail the download; it only hands over to the search of the
    // folder.
    if (candidate && !(Paths::isInside(folder, *candidate) && isRegularFile(*candidate)))
        candidate.reset();
    if (!candidate) {
        // Sorted by name, so the choice is the same each time if several finished files are there.
        // Subfolders are not searched.
        for (const QString& name :
             QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            const QString path = folder + u'/' + name;
            if (!isPartial(name) && isRegularFile(path)) {
                candidate = path;
                break;
            }
        }
    }
    if (!candidate) {
        note(QStringLiteral("yt-dlp reported success but left no file in ") + folder);
        return {std::nullopt, QStringLiteral("The download finished but produced no file.")};
    }
    return {repackageIfNeeded(*candidate, *ffmpeg, cancel), std::nullopt};
}

QString VideoFetcher::repackageIfNeeded(const QString& file, const QString& ffmpegPath,
                                        const std::shared_ptr<CancelToken>& cancel) const
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return file;
    const QByteArray header = in.read(VideoImport::kHeaderProbeBytes);
    in.close();
    // Only the start of the file is read for this, so an ordinary download costs no ffmpeg run.
    if (!VideoImport::looksFragmented(header))
        return file;
    const QFileInfo downloaded(file);
    const QString destination = downloaded.absolutePath() + QStringLiteral("/playable.mp4");
    RunOptions options = MediaTools::toolOptions();
    options.cancel = cancel;
    const RunResult run = ProcessRunner::run(
        ffmpegPath, VideoImport::remuxArguments(downloaded.absoluteFilePath(), destination), options);
    // The download is still in place here, so a cancel at this stage makes `fetch` answer with a
    // file and not with its empty, cancelled result.
    if (run.cancelled)
        return file;
    // The download goes only once its copy is known whole: ffmpeg ends well even when the end of the copy
    // could not be written.
    const ToolOutput::Verdict whole =
        ToolOutput::video(run, destination, {downloaded.absoluteFilePath()}, 0, ffmpegPath, cancel);
    if (whole.whole()) {
        note(QStringLiteral("link: repackaged a fragmented mp4 into an ordinary one: ") +
             downloaded.fileName());
        QFile::remove(file);
        return destination;
    }
    // An incomplete copy must not stay beside the download that is returned instead.
    QFile::remove(destination);
    if (whole.diskFull()) {
        note(QStringLiteral("link: could not repackage ") + downloaded.fileName() +
             QStringLiteral(": the disk is full (") + whole.detail +
             QStringLiteral("); the download is kept as it came"));
        return file;
    }
    // With exit code 0 ffmpeg itself saw no failure, so the reason comes from the check of the
    // copy; otherwise ffmpeg's own words are logged.
    note(QStringLiteral("repackaging ") + downloaded.fileName() +
         QStringLiteral(" failed (%1): ").arg(run.exitCode) + (run.exitCode == 0 ? whole.detail : run.error));
    return file;
}

}
