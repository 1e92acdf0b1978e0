/*
 * Keeps a downloaded yt-dlp beside the bundled one: finds the newest release, fetches it, checks
 * it and puts it in place. A run goes from the release page's redirect through an optional waiting
 * time to the signed checksums, the archive, a trial start and finally a swap that can be undone.
 * What the signature covered is kept next to the installed folder, so that a later check can
 * repeat the whole chain without the network. The state lives in files in one folder, under fixed
 * names for installed, incoming and set-aside items.
 */
#include "Updates/ToolUpdater.h"

#include "Library/ToolUpdate.h"
#include "Processes/ProcessRunner.h"
#include "Processes/WorkFolder.h"
#include "Support/AtomicFile.h"
#include "Support/OwnFolder.h"
#include "Updates/ZipUnpacker.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <filesystem>
#include <map>
#include <system_error>

#include <sys/stat.h>

namespace tavimora {

namespace fs = std::filesystem;

namespace {

const QString kInstalled = QStringLiteral("yt-dlp");
const QString kIncoming = QStringLiteral("yt-dlp.incoming");
const QString kIncomingZip = QStringLiteral("yt-dlp.incoming.zip");
// The download is written under this name and takes the name without ".part" only once it is
// complete.
const QString kPartial = QStringLiteral("yt-dlp.incoming.zip.part");
const QString kCheckPrefix = QStringLiteral("yt-dlp.check-");

fs::path native(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Removes a file, a folder with its contents, or a link itself (never what it points at).
void removeItem(const QString& path)
{
    // The error code keeps this from throwing. A path that does not exist is no error, and a
    // failed removal is not reported.
    std::error_code ec;
    fs::remove_all(native(path), ec);
}

// Empty on success. A rename cannot replace a folder that has contents, so callers clear the
// target first.
QString moveItem(const QString& from, const QString& to)
{
    std::error_code ec;
    fs::rename(native(from), native(to), ec);
    return ec ? QString::fromLocal8Bit(ec.message().c_str()) : QString();
}

// 0 when the path cannot be looked up. For a link this is the size of the link itself.
qint64 sizeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.st_size);
}

// Trailing slashes of the base are dropped first, so "/a/releases/" and "/a/releases" both give
// "/a/releases/latest" for the component "latest".
QUrl below(const QUrl& base, const QStringList& components)
{
    QUrl url = base;
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    for (const QString& c : components)
        path += u'/' + c;
    url.setPath(path);
    return url;
}

// An HTTP answer, or a transport failure. Qt reports both through error(); only a request that got no
// HTTP status at all, or whose body broke off, is a failure of the transfer.
struct Answer
{
    bool failed = false;
    QString reason;
    // 0 when no HTTP status arrived.
    int status = 0;
    // The address after all redirects, from which run() reads the newest version.
    QUrl url;
    // Stays empty when the answer went to a file or the transfer failed.
    QByteArray body;
};

// Blocks in an event loop of its own until the reply has finished. With a sink, the body of a 200
// answer goes to that file piece by piece; without one it is returned in the answer.
Answer fetch(QNetworkAccessManager& net, const QUrl& url, bool head, int stallMs, QFile* sink)
{
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Qt's transfer time-out counts from the last byte, so it is a stall limit, not a limit on the whole.
    request.setTransferTimeout(stallMs);
    QNetworkReply* reply = head ? net.head(request) : net.get(request);
    // Qt holds at most 4 MiB unread, so an archive passes through to the sink without being kept
    // whole in memory.
    reply->setReadBufferSize(4 << 20);
    QString sinkError;
    QEventLoop loop;
    if (sink) {
        // The loop is the context object, so the connection ends with it and cannot outlive the
        // local variables the lambda refers to.
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200) {
                reply->readAll(); // not the archive: the status decides
                return;
            }
            while (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(1 << 20);
                if (sink->write(chunk) != chunk.size()) {
                    // Kept before abort(), which makes the reply report a cancellation in place of
                    // the real cause, such as a full disk.
                    sinkError = sink->errorString();
                    reply->abort();
                    return;
                }
            }
        });
    }
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // With a reply that has already finished, no further signal would come to end the loop.
    if (!reply->isFinished())
        loop.exec();
    // Takes what arrived after the last readyRead. An aborted reply is closed and must not be
    // read.
    if (sink && sinkError.isEmpty() && reply->isOpen() &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        const QByteArray rest = reply->readAll();
        if (sink->write(rest) != rest.size())
            sinkError = sink->errorString();
    }

    Answer answer;
    answer.url = reply->url();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.isValid() ? status.toInt() : 0;
    const auto error = reply->error();
    // The order matters. A failed write comes first, as its abort also shows up as a network
    // error; next, any status other than 200 counts as an answer, which the caller puts into
    // words; only then is Qt's error consulted.
    if (!sinkError.isEmpty()) {
        answer.failed = true;
        answer.reason = sinkError;
    } else if (answer.status != 0 && answer.status != 200) {
        // An answer with a status: the caller's own sentence, whatever Qt calls it.
    } else if (error != QNetworkReply::NoError) {
        answer.failed = true;
        answer.reason =
            (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
                ? QStringLiteral("nothing came for %1 s").arg(stallMs / 1000.0)
                : reply->errorString();
    } else if (answer.status == 0 && !head) {
        answer.failed = true;
        answer.reason = QStringLiteral("no HTTP answer");
    }
    if (!sink && !answer.failed)
        answer.body = reply->readAll();
    // Has to come after the body was read, and before the network manager, which owns the reply,
    // goes away.
    delete reply;
    return answer;
}

// What one entry is, apart from a file's contents: its kind and, for a link, the target as stored.
struct Listed
{
    QString kind;
    std::optional<QString> link;
    bool operator==(const Listed&) const = default;
};

// Keyed by the path relative to the folder, so that listings of two different folders can be
// compared. Links are listed but not entered, and the sorted map makes the first difference found
// the same on each run.
std::map<QString, Listed> listFolder(const QString& folder)
{
    std::map<QString, Listed> items;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        // Remains "other" for devices, sockets and entries that cannot be looked up.
        Listed item{QStringLiteral("other"), std::nullopt};
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                item.kind = QStringLiteral("link");
                std::error_code ec;
                const fs::path target = fs::read_symlink(native(path), ec);
                if (!ec)
                    item.link = QFile::decodeName(QByteArray::fromStdString(target.string()));
            } else if (S_ISDIR(st.st_mode)) {
                item.kind = QStringLiteral("folder");
            } else if (S_ISREG(st.st_mode)) {
                item.kind = QStringLiteral("file");
            }
        }
        items[relative] = item;
    }
    return items;
}

// Unequal sizes end it before anything is read; otherwise both files are compared in steps of 1
// MiB.
bool sameContents(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return fb.atEnd();
}

}

ToolUpdater::ToolUpdater(QString directory, QUrl releases, std::optional<QString> bundledVersion,
                         OpenPGPKey signingKey, std::function<void(const QString&)> log)
    : m_directory(std::move(directory)), m_releases(std::move(releases)),
      m_bundledVersion(std::move(bundledVersion)), m_signingKey(std::move(signingKey)), m_log(std::move(log))
{
}

QUrl ToolUpdater::defaultReleases()
{
    static const QUrl url(QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases"));
    return url;
}

// Chosen when the program is built. The same name serves for the program inside the archive and,
// with ".zip" added, for the release file and its line in the checksum list.
QString ToolUpdater::executableName()
{
#if defined(__aarch64__)
    return QStringLiteral("yt-dlp_linux_aarch64");
#else
    return QStringLiteral("yt-dlp_linux");
#endif
}

QString ToolUpdater::assetName()
{
    return executableName() + QStringLiteral(".zip");
}

QString ToolUpdater::path(const QString& name) const
{
    return m_directory + u'/' + name;
}

QString ToolUpdater::installedFolder() const
{
    return path(kInstalled);
}
QString ToolUpdater::installedExecutable() const
{
    return installedFolder() + u'/' + executableName();
}
QString ToolUpdater::versionFile() const
{
    return path(QStringLiteral("yt-dlp.version"));
}
QString ToolUpdater::stampFile() const
{
    return path(QString::fromLatin1(ToolUpdate::stampFileName));
}
QString ToolUpdater::pendingFile() const
{
    return path(QString::fromLatin1(ToolUpdate::pendingFileName));
}
QString ToolUpdater::keptZip() const
{
    return path(QStringLiteral("yt-dlp.zip"));
}
QString ToolUpdater::keptSums() const
{
    return path(QStringLiteral("yt-dlp.") + QLatin1String(sumsName));
}
QString ToolUpdater::keptSignature() const
{
    return path(QStringLiteral("yt-dlp.") + QLatin1String(signatureName));
}

// The version file alone is not enough: the program must also be there and executable, else the
// answer is none. Nothing is started, so this is the recorded version and not a checked one.
std::optional<QString> ToolUpdater::installedVersion() const
{
    const QFileInfo exe(installedExecutable());
    if (!exe.isFile() || !exe.isExecutable())
        return std::nullopt;
    const auto read = AtomicFile::read(versionFile());
    if (read.status != AtomicFile::ReadStatus::ok)
        return std::nullopt;
    const QString text = QString::fromUtf8(read.bytes).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QDateTime> ToolUpdater::lastCheck() const
{
    const auto read = AtomicFile::read(stampFile());
    if (read.status != AtomicFile::ReadStatus::ok)
        return std::nullopt;
    return ToolUpdate::readStamp(QString::fromUtf8(read.bytes));
}

// The path and the version belong together: either both describe the updated copy or both the
// bundled one.
std::pair<QString, std::optional<QString>> ToolUpdater::executable(const QString& bundled) const
{
    const auto installed = installedVersion();
    if (ToolUpdate::preferUpdated(installed, m_bundledVersion))
        return {installedExecutable(), installed};
    return {bundled, m_bundledVersion};
}

// Reads in pieces of 1 MiB, so an archive's size does not matter for memory. The result is
// lower-case hexadecimal and is compared as text.
std::optional<QString> ToolUpdater::sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n <= 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

ToolUpdater::ProcessResult ToolUpdater::runProcess(const QString& program, const QStringList& arguments,
                                                   int limitMs) const
{
    // When set, this replaces the real process start, and its result is passed on unchanged.
    if (m_processRun)
        return m_processRun(program, arguments, limitMs);
    RunOptions options;
    options.timeLimitMs = limitMs;
    const RunResult run = ProcessRunner::run(program, arguments, options);
    ProcessResult result;
    result.exitCode = run.exitCode;
    result.output = run.output;
    result.error = run.error;
    // Running out of time counts as cancelled, so version() has only one case to handle.
    result.cancelled = run.cancelled || run.timedOut;
    return result;
}

std::pair<int, QString> ToolUpdater::version(const QString& executable) const
{
    const ProcessResult result = runProcess(executable, {QStringLiteral("--version")}, m_trialLimitMs);
    // -1 cannot be mistaken for a real exit status, which lies between 0 and 255.
    if (result.cancelled)
        return {-1, QString()};
    return {result.exitCode, result.output};
}

ToolUpdater::Outcome ToolUpdater::run(const std::optional<QString>& verifiedVersion) const
{
    {
        std::error_code ec;
        fs::create_directories(native(m_directory), ec);
        // Returns before any request was made, so no check is stamped.
        if (ec || !QFileInfo(m_directory).isDir()) {
            const QString reason =
                ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("it is not a folder");
            return Outcome::failed(QStringLiteral("the folder for it could not be made: ") + reason);
        }
    }
    const QString incoming = path(kIncoming);
    const QString incomingZip = path(kIncomingZip);
    // Set once the releases page was asked, even if it could not be reached: a failed attempt also
    // counts as a check and is stamped at the end.
    bool asked = false;

    // A lambda, so that each early return inside still passes through the clean-up and the stamp
    // below.
    const Outcome outcome = [&]() -> Outcome {
        // The version to beat is the newer of the two. An installed copy counts only through the
        // verified version handed in, not through its version file.
        const std::optional<QString> running =
            ToolUpdate::isNewer(verifiedVersion, m_bundledVersion) ? verifiedVersion : m_bundledVersion;

        QNetworkAccessManager net;
        // The page redirects to the newest release, so the headers are enough: the version is read
        // from the address where the request ends.
        const Answer latestAnswer =
            fetch(net, below(m_releases, {QStringLiteral("latest")}), true, 30000, nullptr);
        asked = true;
        if (latestAnswer.failed) {
            const QString host =
                m_releases.host().isEmpty() ? QStringLiteral("the releases page") : m_releases.host();
            return Outcome::failed(QStringLiteral("could not reach %1: %2").arg(host, latestAnswer.reason));
        }
        const auto latest = ToolUpdate::version(
            latestAnswer.url.isValid() ? std::optional<QUrl>(latestAnswer.url) : std::nullopt);
        if (!latest) {
            const QString address = latestAnswer.url.isValid() ? latestAnswer.url.toString(QUrl::FullyEncoded)
                                                               : QStringLiteral("no address");
            return Outcome::failed(
                QStringLiteral("the releases page did not name a version (%1)").arg(address));
        }
        if (!ToolUpdate::isNewer(latest, running))
            return Outcome::current(running.value_or(QString()));

        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto pendingRead = AtomicFile::read(pendingFile());
        const auto pending =
            ToolUpdate::readPending(pendingRead.status == AtomicFile::ReadStatus::ok
                                        ? std::optional<QString>(QString::fromUtf8(pendingRead.bytes))
                                        : std::nullopt);
        // A new release may have to wait, counted from when it was first seen. The pending file
        // keeps that version and moment across runs.
        const QDateTime installable = ToolUpdate::installableFrom(*latest, pending, now);
        if (installable > now) {
            // Written only when there is no note, it names another version, or its time lies in
            // the future, as after the clock was set back. Rewriting it at every check would start
            // the wait again each time.
            if (!pending || pending->version != *latest || pending->firstSeen > now)
                AtomicFile::write(pendingFile(), ToolUpdate::formatPending(*latest, now).toUtf8());
            return Outcome::waiting(*latest, installable);
        }

        if (m_log)
            m_log(QStringLiteral("downloader: %1 is out, %2 runs now; fetching it")
                      .arg(*latest, running.value_or(QStringLiteral("nothing"))));

        const QStringList release{QStringLiteral("download"), *latest};
        // The checksums and their signature come before the archive, so a refused signature ends
        // the run without the large download.
        const Answer sums = fetch(net, below(m_releases, release + QStringList{QLatin1String(sumsName)}),
                                  false, m_stallMs, nullptr);
        if (sums.failed)
            return Outcome::failed(QStringLiteral("the download failed: ") + sums.reason);
        if (sums.status != 200)
            return Outcome::failed(QStringLiteral("its checksums could not be fetched"));
        const Answer signature =
            fetch(net, below(m_releases, release + QStringList{QLatin1String(signatureName)}), false,
                  m_stallMs, nullptr);
        if (signature.failed)
            return Outcome::failed(QStringLiteral("the download failed: ") + signature.reason);
        if (signature.status != 200)
            return Outcome::failed(QStringLiteral("its checksums' signature could not be fetched"));
        // The signature covers the bytes as received, so they are checked before being turned into
        // text.
        const QString refusal = m_signingKey.refusal(signature.body, sums.body);
        if (!refusal.isEmpty())
            return Outcome::failed(QStringLiteral("its checksums are refused: ") + refusal);
        const QString sumsText = QString::fromUtf8(sums.body);

        {
            // The inner block closes the file before it is renamed.
            QFile partial(path(kPartial));
            if (!partial.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return Outcome::failed(QStringLiteral("the download failed: ") + partial.errorString());
            const Answer archive =
                fetch(net, below(m_releases, release + QStringList{assetName()}), false, m_stallMs, &partial);
            // Buffered data can still fail to reach the disk here. If the transfer failed as well,
            // its own reason is reported below.
            if (!partial.flush() && !archive.failed)
                return Outcome::failed(QStringLiteral("the download failed: ") + partial.errorString());
            partial.close();
            if (archive.failed)
                return Outcome::failed(QStringLiteral("the download failed: ") + archive.reason);
            if (archive.status != 200)
                return Outcome::failed(QStringLiteral("the download was refused"));
        }
        removeItem(incomingZip);
        if (const QString error = moveItem(path(kPartial), incomingZip); !error.isEmpty())
            return Outcome::failed(QStringLiteral("the download failed: ") + error);

        // The list has passed the signature check, so a matching digest ties the archive to the
        // signing key. This has to happen before anything is unpacked or started.
        const auto expected = ToolUpdate::checksum(sumsText, assetName());
        if (!expected)
            return Outcome::failed(QStringLiteral("yt-dlp's checksums do not list ") + assetName());
        const auto digest = sha256(incomingZip);
        if (!digest || *digest != *expected)
            return Outcome::failed(QStringLiteral("the download does not match yt-dlp's published checksum"));

        // Clears what an interrupted run may have left, so that old files cannot mix with the new
        // ones.
        removeItem(incoming);
        if (const QString error = ZipUnpacker::unpack(incomingZip, incoming); !error.isEmpty())
            return Outcome::failed(QStringLiteral("the download would not unpack: ") + error);

        const QString exe = incoming + u'/' + executableName();
        // The new program is started once from its incoming folder, before the installed copy is
        // touched.
        const auto [exitCode, output] = version(exe);
        const QString refused = ToolUpdate::accept(sizeOf(exe), exitCode, output);
        if (!refused.isEmpty())
            return Outcome::failed(refused);
        const QString newVersion = output.trimmed();
        // The version the program itself reports is the one recorded, so it is compared again.
        // Should it be no newer than what runs now, nothing is swapped.
        if (!ToolUpdate::isNewer(newVersion, running))
            return Outcome::current(running.value_or(QString()));

        bool lostPrevious = false;
        if (const QString error = swap(newVersion, sums.body, signature.body, lostPrevious);
            !error.isEmpty()) {
            Outcome failed = Outcome::failed(QStringLiteral("it could not be put in place: ") + error);
            failed.lostPrevious = lostPrevious;
            return failed;
        }
        return Outcome::installed(newVersion);
    }();

    // After a successful swap the folder and the archive have already moved away, and these calls
    // find nothing.
    removeItem(incoming);
    removeItem(incomingZip);
    removeItem(path(kPartial));
    if (asked)
        AtomicFile::write(stampFile(), ToolUpdate::formatStamp(QDateTime::currentDateTimeUtc()).toUtf8());
    return outcome;
}

// Moves the previous copy and its kept files aside, moves the new ones in, and only when every step
// succeeded drops the previous ones; a failed step puts the previous copy back whole.
QString ToolUpdater::swap(const QString& version, const QByteArray& sums, const QByteArray& signature,
                          bool& lostPrevious) const
{
    // The order must match `steps` below, as both are walked with the same index.
    const QStringList items{kInstalled, QStringLiteral("yt-dlp.version"), QStringLiteral("yt-dlp.zip"),
                            QStringLiteral("yt-dlp.") + QLatin1String(sumsName),
                            QStringLiteral("yt-dlp.") + QLatin1String(signatureName)};
    // mid(6) cuts off "yt-dlp", so "yt-dlp" becomes "yt-dlp.old" and "yt-dlp.version" becomes
    // "yt-dlp.old.version".
    const auto aside = [&](const QString& item) { return path(QStringLiteral("yt-dlp.old") + item.mid(6)); };
    // An empty answer means the step goes ahead. Text from the hook is treated as that step's
    // error.
    const auto fault = [&](SwapStep step) { return m_swapFault ? m_swapFault(step) : QString(); };

    // Remains of an earlier swap would block the renames below.
    for (const QString& item : items)
        removeItem(aside(item));

    // These two lists record what has been done so far, and putBack() undoes exactly that.
    QStringList movedAside;
    QStringList placed;
    // Removes the new items first to free their names, then moves the old ones back. After the
    // first failed move the rest stay aside and lostPrevious becomes true. The answer is the error
    // that led here, not the one from putting back.
    const auto putBack = [&](const QString& error) {
        for (const QString& item : placed)
            removeItem(path(item));
        QString failure = fault(SwapStep::putBack);
        for (const QString& item : movedAside) {
            if (failure.isEmpty())
                failure = moveItem(aside(item), path(item));
        }
        lostPrevious = !failure.isEmpty();
        return error;
    };

    for (const QString& item : items) {
        // On a first installation there is nothing to set aside.
        if (!entryExists(path(item)))
            continue;
        QString error = fault(SwapStep::moveAside);
        if (error.isEmpty())
            error = moveItem(path(item), aside(item));
        if (!error.isEmpty())
            return putBack(error);
        movedAside.append(item);
    }

    // An item is noted as placed only after its action succeeded.
    const auto place = [&](SwapStep step, const QString& item, const std::function<QString()>& action) {
        QString error = fault(step);
        if (error.isEmpty())
            error = action();
        if (error.isEmpty())
            placed.append(item);
        return error;
    };
    const std::pair<SwapStep, std::function<QString()>> steps[] = {
        {SwapStep::moveIn, [&] { return moveItem(path(kIncoming), installedFolder()); }},
        {SwapStep::writeVersion, [&] { return AtomicFile::write(versionFile(), version.toUtf8()); }},
        {SwapStep::moveArchive, [&] { return moveItem(path(kIncomingZip), keptZip()); }},
        {SwapStep::writeSums, [&] { return AtomicFile::write(keptSums(), sums); }},
        {SwapStep::writeSignature, [&] { return AtomicFile::write(keptSignature(), signature); }},
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (const QString error = place(steps[i].first, items[i], steps[i].second); !error.isEmpty())
            return putBack(error);
    }

    // The new copy is complete at this point. An old item that cannot be removed does no more than
    // wait for the clearing at the start of the next swap.
    for (const QString& item : movedAside)
        removeItem(aside(item));
    removeItem(pendingFile());
    return {};
}

// Repeats the chain from the kept files: the signature vouches for the checksums, they for the
// zip, and the zip, unpacked afresh, for each entry of the installed folder. Answers the version
// the installed program reports.
Result<QString> ToolUpdater::verify() const
{
    using R = Result<QString>;
    if (!entryExists(installedFolder()))
        return R::failure(QStringLiteral("there is no updated copy"));
    const auto sums = AtomicFile::read(keptSums());
    const auto signature = AtomicFile::read(keptSignature());
    if (sums.status != AtomicFile::ReadStatus::ok || signature.status != AtomicFile::ReadStatus::ok ||
        !entryExists(keptZip()))
        return R::failure(QStringLiteral("nothing was kept to check it against"));
    const QString refusal = m_signingKey.refusal(signature.bytes, sums.bytes);
    if (!refusal.isEmpty())
        return R::failure(QStringLiteral("its checksums are refused: ") + refusal);
    const auto expected = ToolUpdate::checksum(QString::fromUtf8(sums.bytes), assetName());
    const auto digest = sha256(keptZip());
    if (!expected || !digest || *expected != *digest)
        return R::failure(QStringLiteral("its zip does not match yt-dlp's signed checksum"));

    // Held for as long as the check runs, so that the sweep at a later launch, in this process or
    // another, removes only a check that a quit left behind.
    tavimora::Result<WorkFolder> made = WorkFolder::makeIn(m_directory, kCheckPrefix);
    if (!made)
        return R::failure(QStringLiteral("its zip could not be unpacked to check it: ") + made.error());
    WorkFolder folder = std::move(made).value();
    const QString check = folder.filePath(QStringLiteral("yt-dlp"));
    // A lambda again, so that the check folder is removed whatever the result.
    const auto checked = [&]() -> R {
        if (const QString error = ZipUnpacker::unpack(keptZip(), check); !error.isEmpty())
            return R::failure(QStringLiteral("its zip would not unpack: ") + error);
        // Compared before the program is started, so a copy that differs is not run.
        if (const auto different = difference(installedFolder(), check))
            return R::failure(
                QStringLiteral("the copy in place is not what yt-dlp signed (%1)").arg(*different));
        const auto [exitCode, output] = version(installedExecutable());
        const QString refused = ToolUpdate::accept(sizeOf(installedExecutable()), exitCode, output);
        if (!refused.isEmpty())
            return R::failure(refused);
        return output.trimmed();
    }();
    folder.remove();
    return checked;
}

int ToolUpdater::sweepLeftovers() const
{
    return WorkFolder::sweepIn(m_directory, {kCheckPrefix});
}

// Describes the first difference, or none when both trees match. Added entries are looked for
// first, then missing ones, then changed ones.
std::optional<QString> ToolUpdater::difference(const QString& installed, const QString& check)
{
    const auto mine = listFolder(installed);
    const auto theirs = listFolder(check);
    for (const auto& [path, item] : mine) {
        if (!theirs.count(path))
            return path + QStringLiteral(" was added");
    }
    for (const auto& [path, item] : theirs) {
        if (!mine.count(path))
            return path + QStringLiteral(" is missing");
    }
    // Both listings hold the same paths by now, so at() finds each one. Kind and link target are
    // compared before the contents, which only files have.
    for (const auto& [path, item] : mine) {
        if (!(item == theirs.at(path)))
            return path + QStringLiteral(" is not what it was");
        if (item.kind == u"file" && !sameContents(installed + u'/' + path, check + u'/' + path))
            return path + QStringLiteral(" was changed");
    }
    return std::nullopt;
}

}
