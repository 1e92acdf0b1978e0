/*
 * Runs one update check at a time: fetch the feed, parse it, compare versions, record the time,
 * then tell the delegate. start() must succeed first, because it sets the feed address that
 * check() dereferences and allows the timer to be armed. User and background checks share the same
 * path, and a non-null m_reply marks one as under way. Each finished check, good or bad, saves the
 * state and arms the timer for the next, while m_waiting holds a found update until the user asks
 * again.
 */
#include "Updates/FeedAppUpdater.h"

#include "Support/AtomicFile.h"
#include "Support/Rfc3339.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace tavimora {

namespace {

AppUpdateError failure(int code, QString description)
{
    return AppUpdateError{code, std::move(description), std::nullopt};
}

// Splits "1.4.0" into 1, 4, 0. An empty piece, as in "1..2" or an empty text, a sign or any other
// non-digit rejects the whole text. Nine digits at most keep each number well inside qint64.
std::optional<QList<qint64>> dotted(const QString& text)
{
    const QStringList pieces = text.split(u'.');
    QList<qint64> numbers;
    for (const QString& piece : pieces) {
        if (piece.isEmpty() || piece.size() > 9)
            return std::nullopt;
        for (QChar c : piece) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        numbers.append(piece.toLongLong());
    }
    return numbers;
}

}

FeedAppUpdater::FeedAppUpdater(Options options, AppUpdaterDelegate* delegate, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_delegate(delegate)
{
    // Single shot, because schedule() works out a new delay after each check.
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, [this] { checkForUpdatesInBackground(); });
}

FeedAppUpdater::~FeedAppUpdater()
{
    // A check still under way ends quietly: its delegate may be going away too.
    if (m_reply) {
        // abort() emits finished at once, so without disconnecting first finishCheck() would run
        // on an object being destroyed and call the delegate.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
    }
}

std::optional<int> FeedAppUpdater::compareVersions(const QString& a, const QString& b)
{
    const auto x = dotted(a);
    const auto y = dotted(b);
    if (!x || !y)
        return std::nullopt;
    // Pieces compare as numbers and missing ones count as 0: "1.10" is newer than "1.9", and "1.4"
    // equals "1.4.0".
    for (qsizetype i = 0; i < std::max(x->size(), y->size()); ++i) {
        const qint64 p = i < x->size() ? (*x)[i] : 0;
        const qint64 q = i < y->size() ? (*y)[i] : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

Result<AppUpdateItem> FeedAppUpdater::parseFeed(const QByteArray& bytes)
{
    using R = Result<AppUpdateItem>;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return R::failure(QStringLiteral("it is not a JSON object"));
    const QJsonObject root = document.object();
    // toString() gives an empty text for an absent value and for a JSON number, so a version not
    // written as a string is refused by the next test.
    const QString version = root.value(QStringLiteral("version")).toString();
    if (!dotted(version))
        return R::failure(QStringLiteral("it names no build version"));
    QString display = root.value(QStringLiteral("displayVersion")).toString().trimmed();
    if (display.isEmpty())
        display = version;
    return AppUpdateItem{display, version};
}

std::optional<AppUpdateError> FeedAppUpdater::start()
{
    // A repeated call reports success and changes nothing.
    if (m_started)
        return std::nullopt;
    std::optional<QUrl> feed = m_options.builtInFeed;
    if (m_delegate) {
        if (const auto named = m_delegate->feedUrlString())
            feed = QUrl(*named);
    }
    if (!feed || feed->isEmpty())
        return failure(1, QStringLiteral("This build has no update feed."));
    if (!feed->isValid() || (feed->scheme() != u"https" && feed->scheme() != u"http") ||
        feed->host().isEmpty())
        return failure(2, QStringLiteral("The update feed is not a web address."));
    // Stored only after the tests above, so a failed start leaves no feed and can be tried again.
    m_feed = feed;

    const auto read = AtomicFile::read(m_options.stateFile, 64 * 1024);
    // A missing or damaged state file is no error: the automatic flag stays on and no last check
    // is known. Each value is taken only when it has the expected form.
    if (read.status == AtomicFile::ReadStatus::ok) {
        const QJsonObject state = QJsonDocument::fromJson(read.bytes).object();
        if (state.value(QStringLiteral("automatic")).isBool())
            m_automatic = state.value(QStringLiteral("automatic")).toBool();
        if (auto last = Rfc3339::parse(state.value(QStringLiteral("lastCheck")).toString()))
            m_lastCheck = last;
    }
    // Must be set before schedule(), which does nothing until the updater has started.
    m_started = true;
    schedule();
    return std::nullopt;
}

std::optional<QUrl> FeedAppUpdater::feedUrl() const
{
    return m_feed;
}

bool FeedAppUpdater::automaticallyChecksForUpdates() const
{
    return m_automatic;
}

void FeedAppUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    if (m_automatic == on)
        return;
    m_automatic = on;
    saveState();
    schedule();
}

std::optional<QDateTime> FeedAppUpdater::lastUpdateCheckDate() const
{
    return m_lastCheck;
}

bool FeedAppUpdater::canCheckForUpdates() const
{
    return m_started && !m_reply;
}

void FeedAppUpdater::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    if (m_waiting && m_delegate) {
        // The waiting item is cleared before the delegate hears of it, so it is reported as
        // attended only once. A background check does not do this.
        const AppUpdateItem attended = *std::exchange(m_waiting, std::nullopt);
        m_delegate->didReceiveUserAttention(attended);
    }
    check();
}

void FeedAppUpdater::checkForUpdatesInBackground()
{
    if (canCheckForUpdates())
        check();
}

void FeedAppUpdater::schedule()
{
    m_schedule.stop();
    if (!m_started || !m_automatic)
        return;
    // Counts from the last check where one is known. With a 24 hour interval and a check 20 hours
    // ago, 4 hours remain; an overdue check gives a negative delay, which is raised to
    // firstCheckDelayMs. With no last check the whole interval is waited. The upper bound keeps
    // the value within the timer's int.
    qint64 delay = m_options.checkIntervalMs;
    if (m_lastCheck)
        delay = QDateTime::currentDateTimeUtc().msecsTo(m_lastCheck->addMSecs(m_options.checkIntervalMs));
    m_schedule.start(
        int(std::clamp<qint64>(delay, m_options.firstCheckDelayMs, std::numeric_limits<int>::max())));
}

void FeedAppUpdater::check()
{
    QNetworkRequest request(*m_feed);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This limit restarts whenever data arrives, so a slow trickle could go on; the deadline timer
    // below bounds the whole request.
    request.setTransferTimeout(m_options.timeoutMs);
    QNetworkReply* reply = m_network.get(request);
    m_reply = reply;
    // abort() reports a plain cancellation, so these flags carry the actual reason to the finished
    // handler. They are shared because the lambdas outlive this call, and they must be set before
    // abort(), which runs that handler at once.
    auto tooLarge = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline->start(m_options.timeoutMs);
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [this, reply, tooLarge](qint64 received, qint64 total) {
                // total is -1 when the server does not announce a size, so the bytes received are
                // tested too.
                if (received > m_options.maxFeedBytes || total > m_options.maxFeedBytes) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooLarge, timedOut] {
        reply->deleteLater();
        // Cleared before the delegate is told, so that canCheckForUpdates() is true again by then.
        m_reply = nullptr;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        std::optional<AppUpdateError> error;
        Result<AppUpdateItem> found = Result<AppUpdateItem>::failure(QString());
        // Our own aborts are tested first, since they also leave an error on the reply. The HTTP
        // status comes before the network error so that a 404 is reported by its number.
        if (*tooLarge) {
            error = failure(
                3, QStringLiteral("The update feed is larger than %1 bytes.").arg(m_options.maxFeedBytes));
        } else if (*timedOut) {
            error = failure(4, QStringLiteral("The update feed did not answer within %1 seconds.")
                                   .arg(m_options.timeoutMs / 1000.0));
        } else if (status.isValid() && status.toInt() != 200) {
            error = failure(
                5, QStringLiteral("The update feed answered with HTTP status %1.").arg(status.toInt()));
        } else if (reply->error() != QNetworkReply::NoError) {
            error = AppUpdateError{6, QStringLiteral("The update feed could not be fetched."),
                                   reply->errorString()};
        } else {
            found = parseFeed(reply->readAll());
            if (!found)
                error =
                    failure(7, QStringLiteral("The update feed could not be read: ") + found.error() + u'.');
            else if (compareVersions(found->version, m_options.runningVersion).value_or(0) <= 0)
                error = failure(AppUpdateError::noUpdateFound,
                                QStringLiteral("You're up to date: Tavimora %1 is the newest version.")
                                    .arg(found->displayVersion));
        }
        finishCheck(found, error);
    });
}

void FeedAppUpdater::finishCheck(const Result<AppUpdateItem>& found, std::optional<AppUpdateError> error)
{
    // Failed checks count as well, so the next attempt waits the full interval instead of retrying
    // at once.
    m_lastCheck = QDateTime::currentDateTimeUtc();
    saveState();
    schedule();
    if (m_delegate) {
        if (!error) {
            m_delegate->didFindValidUpdate(*found);
            // No window of its own to show it in, whoever started the check: the application shows it
            // and it waits there until the user attends to it.
            m_delegate->willHandleShowingUpdate(false, *found);
            m_waiting = *found;
        } else if (error->code == AppUpdateError::noUpdateFound) {
            m_delegate->didNotFindUpdate(*error);
        } else {
            m_delegate->didAbort(*error);
        }
        m_delegate->didFinishUpdateCycle(error);
        // Without windows of its own there is nothing more to show: the session ends, unless the
        // application keeps a found update waiting for the user.
        if (!m_waiting)
            m_delegate->willFinishUpdateSession();
    }
    // Sent last and also without a delegate, when the state is saved and the timer set.
    Q_EMIT checkFinished();
}

void FeedAppUpdater::saveState() const
{
    QJsonObject state;
    state.insert(QStringLiteral("automatic"), m_automatic);
    if (m_lastCheck)
        state.insert(QStringLiteral("lastCheck"), Rfc3339::format(*m_lastCheck));
    AtomicFile::write(m_options.stateFile, QJsonDocument(state).toJson());
}

}
