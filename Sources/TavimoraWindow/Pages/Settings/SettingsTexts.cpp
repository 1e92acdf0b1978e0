/*
 * Builds the English wording of the settings pages from plain values: labels for the power rules,
 * the text beside sliders, captions on the screen saver, updates and codecs, and the entries for
 * the link import choices. The functions keep no state beyond constant tables built on first use,
 * and the current time comes in as an argument where an age is worked out. Stored settings that
 * match no built-in entry get an entry of their own in the two list builders. Small helpers for
 * plurals, time spans and browser names feed the longer sentences.
 */
#include "SettingsTexts.h"

#include "Controls/ItemTexts.h"

#include "Library/VideoImport.h"

#include <cmath>

namespace tavimora::SettingsTexts {

const QList<PowerRule>& powerRules()
{
    // Built on the first call and shared from then on, so the returned reference stays valid. The
    // last member of an entry is a pointer to the PowerSettings field the rule stands for, so code
    // walking the list can read or write the right field without a switch on the id. Label, detail
    // and field have to stay together when entries are moved.
    static const QList<PowerRule> rules{
        {QStringLiteral("fullscreen"), QStringLiteral("An app is fullscreen"),
         QString::fromUtf8("Only the screen it is on, unless “each screen on its own” is off."),
         &PowerSettings::onFullscreen},
        {QStringLiteral("maximized"), QStringLiteral("A window is zoomed to fill the screen"),
         QStringLiteral("The maximise button, or a double-click on a title bar."), &PowerSettings::onMaximized},
        {QStringLiteral("focused"), QStringLiteral("Any app is in front"),
         QStringLiteral("Anything but the desktop itself."), &PowerSettings::onFocused},
        {QStringLiteral("occluded"), QStringLiteral("Windows cover most of the screen"),
         QStringLiteral("How much counts is set below."), &PowerSettings::onOccluded},
        {QStringLiteral("battery"), QStringLiteral("On battery"), QStringLiteral("Unplugged."),
         &PowerSettings::onBattery},
        {QStringLiteral("powersaving"), QStringLiteral("Power saver mode is on"),
         QStringLiteral("Or the computer is running hot enough to throttle."), &PowerSettings::onPowerSaving},
        {QStringLiteral("locked"), QStringLiteral("The screen is locked"),
         QStringLiteral("Nobody is there to see it."), &PowerSettings::onLocked},
        {QStringLiteral("remote"), QStringLiteral("This session is away from the screen"),
         QString::fromUtf8("Another user is switched in, or the session is in use from elsewhere. For Screen "
                           "Sharing, use “Safe to screen-share”."),
         &PowerSettings::onRemoteDesktop},
        {QStringLiteral("displayoff"), QStringLiteral("The display is asleep"),
         QStringLiteral("Nothing is drawn, so nothing needs decoding."), &PowerSettings::onDisplayOff},
    };
    return rules;
}

QString pauseActionLabel(PauseAction action)
{
    switch (action) {
    case PauseAction::keepRunning:
        return QStringLiteral("Keep running");
    case PauseAction::mute:
        return QStringLiteral("Mute");
    case PauseAction::pause:
        return QStringLiteral("Pause");
    case PauseAction::stop:
        return QStringLiteral("Stop and free memory");
    }
    // Reached when the value is none of the listed enumerators, for instance after a cast from a
    // number; the label is then empty.
    return QString();
}

QString percentText(double value)
{
    // Rounding happens in the text alone: 0.854 reads "85%" while the caller's value is untouched.
    // The doubled percent sign prints one.
    return QString::asprintf("%.0f%%", value * 100);
}

QString sharpnessText(double value)
{
    // The test is on the value, not on the rounded text, so 0.004 reads "0%" rather than "Off".
    return value <= 0 ? QStringLiteral("Off") : percentText(value);
}

QString secondsText(double value)
{
    return QString::asprintf("%.1fs", value);
}

// Scales up, rounds to a whole number of steps, then scales back: 1.234 with 10 per unit becomes
// 12.34, then 12, then 1.2. perUnit must not be 0, as it is the divisor.
double roundToGrid(double value, int perUnit)
{
    // std::round takes halves away from zero, as the slider rows ask.
    return std::round(value * perUnit) / perUnit;
}

QString saverStatusText(SaverStatus::Installed installed)
{
    switch (installed) {
    case SaverStatus::Installed::no:
        return QStringLiteral("Not installed");
    case SaverStatus::Installed::current:
        return QStringLiteral("Installed");
    case SaverStatus::Installed::older:
        return QStringLiteral("An older copy is installed");
    case SaverStatus::Installed::newer:
        return QStringLiteral("A newer copy is installed, from a newer Tavimora");
    }
    return QString();
}

QString chosenText(const SaverStatus& status)
{
    // Without an installed saver neither the choice nor the delay is looked at, and the advice
    // starts with installing.
    if (status.installed == SaverStatus::Installed::no)
        return QStringLiteral("Install it, then choose Tavimora in xscreensaver's settings.");
    QString text = status.chosen
                       ? QStringLiteral("Chosen as your screen saver.")
                       : QStringLiteral("Not chosen yet: pick Tavimora in xscreensaver's settings.");
    // No value and 0 mean different things: without a value the sentence about the delay is left
    // out, while 0 gets its own sentence below.
    if (!status.startAfterMinutes)
        return text;
    const qint64 minutes = *status.startAfterMinutes;
    if (minutes == 0)
        return text + QStringLiteral(" xscreensaver never starts a screen saver on its own: set \"Blank "
                                     "After\" there.");
    // 1 gives "It starts after 1 minute idle.", 10 gives "It starts after 10 minutes idle."
    return text + QStringLiteral(" It starts after ") + QString::number(minutes) + QStringLiteral(" minute") +
           (minutes == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" idle.");
}

QString startNowTooltip(bool chosen)
{
    return chosen ? QStringLiteral("Starts the screen saver as if the computer had been left alone")
                  : QStringLiteral("Choose Tavimora in xscreensaver's settings first");
}

namespace {

QString count(qint64 n, const char* unit)
{
    // Makes the plural by adding an s, so a unit must be a word that takes one: 1 gives "1 hour",
    // 3 gives "3 hours". A count of 0 takes the plural as well.
    return QString::number(n) + u' ' + QString::fromLatin1(unit) + (n == 1 ? QString() : QStringLiteral("s"));
}

// One span in words, past or future: "3 hours ago", "in 3 hours".
QString span(qint64 n, const char* unit, bool past)
{
    return past ? count(n, unit) + QStringLiteral(" ago") : QStringLiteral("in ") + count(n, unit);
}

}

QString relativeDate(const QDateTime& when, const QDateTime& now)
{
    // Positive when the moment lies before now, negative when it lies ahead. Qt returns 0 if
    // either date is invalid, which then reads "just now".
    const qint64 seconds = when.secsTo(now);
    const bool past = seconds >= 0;
    // From here on the size of the gap picks the unit and the sign picks the wording, so past and
    // future share the same limits.
    const qint64 gap = std::llabs(seconds);
    constexpr qint64 minute = 60, hour = 3600, day = 86400;
    if (gap < minute)
        return past ? QStringLiteral("just now") : QStringLiteral("in a moment");
    // The divisions below drop the remainder, so a span is rounded down: 7199 seconds is 1 hour,
    // not 2. The limits must be tested from small to large, since each branch relies on the
    // earlier ones having returned.
    if (gap < hour)
        return span(gap / minute, "minute", past);
    if (gap < day)
        return span(gap / hour, "hour", past);
    // Days are full spans of 24 hours, not calendar dates: 23 hours ago stays "23 hours ago" even
    // across midnight, and 47 hours ago is "yesterday".
    const qint64 days = gap / day;
    if (days == 1)
        return past ? QStringLiteral("yesterday") : QStringLiteral("tomorrow");
    if (days < 7)
        return span(days, "day", past);
    // 7 to 29 days give 1 to 4 weeks: 13 days is "last week", 14 days is "2 weeks ago".
    if (days < 30) {
        const qint64 weeks = days / 7;
        if (weeks == 1)
            return past ? QStringLiteral("last week") : QStringLiteral("next week");
        return span(weeks, "week", past);
    }
    // A month counts as 30 days, so 59 days is still "last month" and 364 days reads "12 months
    // ago".
    if (days < 365) {
        const qint64 months = days / 30;
        if (months == 1)
            return past ? QStringLiteral("last month") : QStringLiteral("next month");
        return span(months, "month", past);
    }
    // At least 365 days remain here, so the count is never 0; 729 days is still "last year".
    const qint64 years = days / 365;
    if (years == 1)
        return past ? QStringLiteral("last year") : QStringLiteral("next year");
    return span(years, "year", past);
}

QString updateCaption(const AppUpdateStatus& status, const QString& version, const QDateTime& now)
{
    // Compared with the failure text below, character by character. If the wording here and the
    // reported one drift apart, the message falls into the general failure branch and gets its
    // prefix.
    static const QString moveMessage =
        QStringLiteral("Move Tavimora to your Applications folder to get updates.");
    // A waiting update outranks a failure and the last check, and its version is named instead of
    // the running one.
    if (status.waiting)
        return QStringLiteral("Tavimora ") + *status.waiting + QStringLiteral(" is ready to install.");
    const QString versionPart = QStringLiteral("Version ") + version + QStringLiteral(". ");
    // This failure is an instruction to the user, so it stands without the words about a failed
    // check.
    if (status.failure && *status.failure == moveMessage)
        return versionPart + moveMessage;
    // Tested before the last check, so a failure is shown even when a check time is known too.
    if (status.failure)
        return versionPart + QStringLiteral("The last check for updates failed: ") + *status.failure;
    if (status.lastCheck)
        return versionPart + QStringLiteral("Last checked ") + relativeDate(*status.lastCheck, now) + u'.';
    return versionPart + QStringLiteral("Not checked yet.");
}

QList<HeightEntry> resolutionEntries(qint64 storedHeight)
{
    // Height 0 is the stored form of asking, so it needs an entry like the real heights and is not
    // taken for an unknown value.
    QList<HeightEntry> entries{
        {0, QStringLiteral("Ask every time")},      {720, QStringLiteral("Up to 720p")},
        {1080, QStringLiteral("Up to 1080p")},      {1440, QStringLiteral("Up to 1440p")},
        {2160, QStringLiteral("Up to 2160p (4K)")},
    };
    for (const HeightEntry& entry : entries)
        if (entry.height == storedHeight)
            return entries;
    // A height outside the list, say 900, is added as "900p (from settings.json)", so the list has
    // an entry for the stored setting whatever it is.
    entries.append({storedHeight, QString::number(storedHeight) + QStringLiteral("p (from settings.json)")});
    return entries;
}

QStringList signInBrowsersOffered()
{
    // Safari stays offered: the sign-in reader answers that it is not installed here.
    return {QStringLiteral("chrome"), QStringLiteral("safari"), QStringLiteral("firefox"),
            QStringLiteral("edge"), QStringLiteral("brave")};
}

namespace {

QString browserName(const QString& key)
{
    // The key doubles as the default, so a browser missing from the table is shown by its raw key
    // instead of a blank.
    return VideoImport::signInBrowsers().value(key, key);
}

}

QList<SignInEntry> signInEntries(const QString& stored)
{
    // The values "off" and "auto" are also compared literally in signInNote() and in the test
    // below, so they have to change together.
    QList<SignInEntry> entries{
        {QStringLiteral("off"), QStringLiteral("Off")},
        {QStringLiteral("auto"), QString::fromUtf8("Use whichever browser I’m signed in to")},
    };
    const QStringList offered = signInBrowsersOffered();
    for (const QString& key : offered)
        entries.append({key, QStringLiteral("Use my sign-in from ") + browserName(key)});
    // Adds a stored key that has no entry yet. The three tests keep a known value from being
    // listed twice.
    if (stored != u"off" && stored != u"auto" && !offered.contains(stored))
        entries.append({stored, QStringLiteral("Use my sign-in from ") + browserName(stored) +
                                    QStringLiteral(" (from settings.json)")});
    return entries;
}

QString signInNote(const QString& stored)
{
    // Common to every answer; the branches below append what applies to the stored choice.
    const QString opening = QString::fromUtf8(
        "Age-restricted and members-only YouTube videos need a signed-in account. Tavimora cannot sign in "
        "itself — Google refuses sign-in from a browser inside an app — but it can use the sign-in you "
        "already have in your browser. It is read only when a video's site asks for one, and sent nowhere "
        "but that site: set to a browser, for any site that asks; set to whichever is signed in, for YouTube "
        "alone. YouTube may flag or limit an account used this way — yt-dlp, which does the downloading, "
        "warns of it — so a spare account is the safe choice.");
    if (stored == u"off")
        return opening;
    if (stored == u"auto")
        return opening +
               QString::fromUtf8(" Tavimora looks in Chrome, Safari, Firefox, Edge and Brave, every "
                                 "profile of each, for one signed in to YouTube — by the names of "
                                 "its cookies, which asks nothing — and uses the first it finds.");
    // Reachable because signInBrowsersOffered() lists Safari, so the choice needs its own answer
    // instead of the general advice to sign in.
    if (stored == u"safari")
        return opening + QStringLiteral(" Safari does not exist on this computer, so there is no sign-in to "
                                        "borrow from it.");
    if (stored == u"firefox")
        return opening +
               QStringLiteral(
                   " Firefox's is read without asking. You need to be signed in to YouTube in Firefox.");
    // Takes the remaining offered browsers and also a key that is not offered, which browserName()
    // passes through when it has no name for it.
    return opening + QStringLiteral(" You need to be signed in to YouTube in ") + browserName(stored) + u'.';
}

QString downloaderNote(const std::optional<QString>& version, DownloaderCopy copy,
                       const std::optional<QDateTime>& lastCheck, const QLocale& locale)
{
    const QString check = lastCheck ? QStringLiteral("last checked ") + abbreviatedDateTime(*lastCheck, locale)
                                    : QStringLiteral("not checked yet");
    // Stays empty if the value is none of the three enumerators.
    QString which;
    switch (copy) {
    case DownloaderCopy::updated:
        which = QStringLiteral("an updated copy");
        break;
    case DownloaderCopy::system:
        which = QStringLiteral("the system's copy");
        break;
    case DownloaderCopy::shipped:
        which = QStringLiteral("the copy inside Tavimora");
        break;
    }
    // With no version, the system's copy and no check so far, this reads "Using yt-dlp (version
    // unknown), the system's copy; not checked yet."
    return QStringLiteral("Using yt-dlp ") + version.value_or(QStringLiteral("(version unknown)")) +
           QStringLiteral(", ") + which + QStringLiteral("; ") + check + u'.';
}

QString codecNote(const std::optional<CodecSupport>& support)
{
    // An empty value means the answer is still awaited. This test has to come first, as the lines
    // below dereference the value.
    if (!support)
        return QString::fromUtf8("Checking which video codecs this computer decodes…");
    // An unreliable answer is not listed at all, so no codec names are shown that may not hold.
    if (!support->trustworthy)
        return QStringLiteral(
            "This computer would not say which codecs it decodes, so Tavimora will offer H.264 only.");
    QString text =
        QStringLiteral("This computer decodes ") + support->names().join(QStringLiteral(", ")) + u'.';
    // Decided by the two flags alone: either VP9 or AV1 is enough to drop the warning about 1080p.
    if (!support->vp9 && !support->av1)
        text += QStringLiteral(" Only H.264, so nothing above 1080p will play.");
    return text;
}

QString downloaderExplanation()
{
    // The application's own update check goes online by itself too, so the sentence names both.
    return QStringLiteral(
        "yt-dlp stops working whenever a video site changes something. Keeping it up to date, and looking "
        "for a newer Tavimora while its update check is on, are the only things Tavimora does online by "
        "itself: once a day it asks GitHub which version of yt-dlp is newest, and fetches it only if it is "
        "newer and has been out two days. Nothing is sent, and there is no account. A copy that is not "
        "signed by yt-dlp's own key, or will not run, is refused and the working one is kept.");
}

}
