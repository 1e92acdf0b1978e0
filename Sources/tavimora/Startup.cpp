/*
 * Gathers a start-up into one Values record and copies it into the application delegate.
 * takeSettingsPath goes before readOptions, which has no branch for "--settings" and would note it
 * as unknown. fromSettings fills the record, readOptions overrides it, and restoreRemembered
 * follows because a named wallpaper, the library root and the accessibility amounts all steer it.
 * releaseCheck has to run before setup and handOver, which copy the notes and the options it
 * clears. A refusal does not stop the start; most leave a note in ruleErrors.
 */
#include "Startup.h"

#include "Diagnostics/Redact.h"
#include "Library/WallpaperLibrary.h"
#include "Playback/PowerRuleParser.h"
#include "Playback/RestoreDecision.h"
#include "Rendering/VideoFit.h"
#include "Sound.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

namespace tavimora::Startup {

namespace {

const QString kSettingsOption = QStringLiteral("--settings");

// The form of a decimal number in the C locale: the whole word, no space around it.
std::optional<double> readDecimal(const QString& word)
{
    QByteArray bytes = word.toLatin1();
    // Latin-1 and UTF-8 give the same bytes for ASCII text alone, so a word with any other
    // character is refused before its bytes are parsed.
    if (bytes.isEmpty() || word.toLatin1() != word.toUtf8())
        return std::nullopt;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // from_chars takes no plus sign; a second sign after it is still refused below.
    if (*begin == '+') {
        ++begin;
        // A lone "+" would leave nothing to parse, and "+-5" would otherwise be read as -5.
        if (begin == end || *begin == '-' || *begin == '+')
            return std::nullopt;
    }
    double value = 0;
    const auto [last, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars stops at the first character it cannot use and still reports success, so "12px"
    // is caught by last standing at "p". A number too large for a double is caught by the error
    // code.
    if (error != std::errc() || last != end)
        return std::nullopt;
    return value;
}

// from_chars accepts "inf" and "nan" as numbers. They are refused here because a nan fails every
// comparison, so a later clamp could not bring it into range.
std::optional<double> readFinite(const QString& word)
{
    const auto value = readDecimal(word);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// An optional sign and decimal digits within a signed 64-bit integer.
std::optional<qint64> readWhole(const QString& word)
{
    qsizetype start = 0;
    if (!word.isEmpty() && (word.front() == u'+' || word.front() == u'-'))
        start = 1;
    // Refuses the empty word and a lone sign, so front() below has a character to read.
    if (start >= word.size())
        return std::nullopt;
    // toLongLong ignores white space around a number, so the digits are checked here first.
    for (qsizetype i = start; i < word.size(); ++i)
        if (word.at(i) < u'0' || word.at(i) > u'9')
            return std::nullopt;
    bool ok = false;
    // The plus sign is cut off and a minus stays. Too many digits, as in 9223372036854775808,
    // clear ok and the word is refused.
    const qint64 value = word.mid(word.front() == u'+' ? 1 : 0).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> readUrl(const QString& word)
{
    // QUrl is used for the check alone; the caller gets the word as typed, not a normalised form.
    if (word.isEmpty() || !QUrl(word, QUrl::StrictMode).isValid())
        return std::nullopt;
    return word;
}

// Spaces and tabs, not line breaks.
bool isBlank(QChar c)
{
    // isSpace counts line breaks as space too, so they are ruled out before it is asked.
    if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
        c == QChar(0x2029))
        return false;
    return c.isSpace();
}

QString trimBlanks(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// "name=rest": "=" at the start skipped, the name up to the next "=", the rest after it.
std::optional<std::pair<QString, QString>> splitPair(const QString& value)
{
    // "=DP-1=a=b" gives "DP-1" and "a=b": the leading "=" is skipped, and later ones belong to the
    // rest. "DP-1=" and "DP-1" are both refused.
    qsizetype start = 0;
    while (start < value.size() && value.at(start) == u'=')
        ++start;
    const qsizetype equals = value.indexOf(u'=', start);
    if (equals < 0)
        return std::nullopt;
    const QString first = value.mid(start, equals - start);
    const QString second = value.mid(equals + 1);
    if (first.isEmpty() || second.isEmpty())
        return std::nullopt;
    return std::pair{first, second};
}

}

QStringList bakedArguments(const QString& folder)
{
    const AtomicFile::ReadResult file =
        AtomicFile::read(QDir(folder).filePath(QStringLiteral("tavimora-check-arguments.json")), 1 << 20);
    if (file.status != AtomicFile::ReadStatus::ok)
        return {};
    const Result<QJsonValue> json = Json::parse(file.bytes);
    if (!json || !json->isArray())
        return {};
    QStringList words;
    for (const QJsonValue& entry : json->toArray()) {
        // One entry that is not a text voids the whole list, so a half-read command line is not
        // used.
        if (!entry.isString())
            return {};
        words.append(entry.toString());
    }
    return words;
}

QString expandTilde(const QString& path)
{
    if (path == QStringLiteral("~"))
        return QDir::homePath();
    // mid(1) drops the "~" and keeps the slash, so "~/a" becomes the home folder followed by "/a".
    // "~name/a" matches neither test and stays as it is.
    if (path.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString absolutePath(const QString& path)
{
    // An absolute path comes back unchanged, and ".." is not resolved; sameDocument standardizes
    // both sides for that reason.
    return QDir::current().absoluteFilePath(path);
}

std::optional<QString> takeSettingsPath(QStringList& arguments)
{
    // Takes the first pair alone. The word must match whole, so "--settings=x" is left for
    // readOptions to note.
    const qsizetype at = arguments.indexOf(kSettingsOption);
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    const QString path = absolutePath(expandTilde(arguments.at(at + 1)));
    arguments.remove(at, 2);
    return path;
}

bool sameDocument(const QString& a, const QString& b)
{
    return Paths::standardized(a) == Paths::standardized(b);
}

Values fromSettings(const QString& settingsPath, const Settings::Loaded& loaded,
                    const std::optional<QString>& text, const QString& libraryRoot)
{
    Values values;
    values.settingsPath = settingsPath;
    values.settings = loaded.settings;
    // The copies below are what the options change; values.settings itself stays as it was read,
    // and setup passes on both.
    const TavimoraSettings& settings = values.settings;
    values.power = settings.power;
    values.accessibility = settings.accessibility;
    values.assignments = settings.monitorWallpapers;
    values.fit = settings.lastWallpaper ? settings.lastWallpaper->fit : FitMode::fill;
    // A load problem makes the run read-only and takes the place of the notes on dropped entries,
    // as there is then no good reading to compare the text with.
    if (!loaded.problem.isEmpty()) {
        values.ruleErrors.append(loaded.problem);
        values.settingsProblem = loaded.problem;
        values.settingsWritable = false;
    } else if (text) {
        values.ruleErrors.append(Settings::dropped(*text, settings));
    }
    values.libraryRoot = libraryRoot;
    // Keyed by name, so of two stored playlists with the same name the later one stays.
    for (const Playlist& playlist : settings.playlists)
        values.playlists.insert(playlist.name, playlist);
    // With no remembered wallpaper the run starts muted at full volume, and the fit above is fill.
    values.soundMuted = settings.lastWallpaper ? settings.lastWallpaper->muted : true;
    values.volume = settings.lastWallpaper ? Sound::clamp(settings.lastWallpaper->volume) : 1.0;
    return values;
}

QString readOnlyNotice(const QString& problem, const QString& settingsPath)
{
    // A missing file that could not be made has nothing wrong in it: say what did go wrong.
    if (problem.startsWith(QStringLiteral("settings could not be saved"))) {
        // The first "(" and the last "): " are used so that a reason with brackets of its own
        // stays whole: "(open (2)): ..." gives "open (2)". Without such a pair the reason is empty
        // and the notice leaves its brackets out.
        const qsizetype open = problem.indexOf(u'(');
        const qsizetype close = problem.lastIndexOf(QStringLiteral("): "));
        const QString reason =
            open >= 0 && close > open ? problem.mid(open + 1, close - open - 1) : QString();
        return QStringLiteral("The settings file could not be created") +
               (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')') +
               QStringLiteral(", so changes are not saved in this run: ") + settingsPath;
    }
    return QStringLiteral("The settings file could not be read, so it is left as it is and changes are not "
                          "saved until it reads again: ") +
           settingsPath;
}

QString quoted(const QString& word)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : word) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\'':
            out += QStringLiteral("\\'");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case 0:
            out += QStringLiteral("\\0");
            break;
        default:
            if (c.category() == QChar::Other_Control)
                out += QStringLiteral("\\u{") + QString::number(c.unicode(), 16) + u'}';
            else
                out += c;
        }
    }
    return out + u'"';
}

// Works on its own copy of the words and uses them up from the front. Each turn removes at least
// the option word, so the loop ends even when values are refused.
void readOptions(Values& values, QStringList arguments)
{
    // Looks without removing: a branch that accepts the word must remove it itself, and one that
    // refuses it leaves it for the next turn.
    auto next = [&]() -> std::optional<QString> {
        if (arguments.isEmpty())
            return std::nullopt;
        return arguments.first();
    };
    // Options that take whatever word follows.
    auto take = [&]() -> std::optional<QString> {
        if (arguments.isEmpty())
            return std::nullopt;
        return arguments.takeFirst();
    };
    auto note = [&](const QString& text) { values.ruleErrors.append(text); };

    // Records the words each turn of the loop used, unless the turn found a plain word.
    struct Turn
    {
        Values& values;
        // A reference to the live list, while before is a copy from the start of the turn; the
        // difference in their sizes is what the turn used.
        const QStringList& arguments;
        const QStringList before;
        bool plain = false;
        // A destructor is used so that the many continue statements are covered too. For "--dim
        // 0.5 a.mp4" the turn starts with three words and ends with one, so the first two are
        // recorded.
        ~Turn()
        {
            if (!plain)
                values.optionArguments += before.mid(0, before.size() - arguments.size());
        }
    };

    // Options that take the next word only when they accept it; a word they refuse is read next.
    static const QSet<QString> kLooksAtNext{QStringLiteral("--fit"),
                                            QStringLiteral("--every"),
                                            QStringLiteral("--sound"),
                                            QStringLiteral("--pingpong-budget"),
                                            QStringLiteral("--downloader-releases"),
                                            QStringLiteral("--update-feed"),
                                            QStringLiteral("--transition-hold"),
                                            QStringLiteral("--motion"),
                                            QStringLiteral("--dim"),
                                            QStringLiteral("--saturate")};
    // How many words were left after such an option: unchanged at the next turn means it refused its value.
    qsizetype leftAfterOption = -1;

    while (!arguments.isEmpty()) {
        // Must be built before the option word is taken, or before would lack that word.
        Turn turn{values, arguments, arguments};
        // For "--fit x.png" one word is left after "--fit". The fit branch refuses "x.png", so the
        // next turn again finds one word and the flag is set. An accepted value would have left
        // none. After other options the stored count is -1, which no size equals.
        const bool refusedValue = leftAfterOption == arguments.size();
        const QString word = arguments.takeFirst();
        leftAfterOption = kLooksAtNext.contains(word) ? arguments.size() : -1;
        if (word == QStringLiteral("--wallpaper")) {
            // Kept as typed; setup expands "~" and makes it absolute.
            if (const auto value = take())
                values.contentPath = *value;
        } else if (word == QStringLiteral("--fit")) {
            if (const auto value = next())
                if (const auto mode = fitModeFromString(*value)) {
                    values.fit = *mode;
                    arguments.removeFirst();
                }
        } else if (word == QStringLiteral("--screen")) {
            const auto value = take();
            if (!value)
                continue;
            const auto pair = splitPair(*value);
            if (!pair) {
                note(QStringLiteral("not a screen assignment: ") + *value);
                continue;
            }
            const auto& [stableID, what] = *pair;
            // Starts from the screen's present assignment, stored or from an earlier option.
            // "--screen A=x --screen A=paused" therefore keeps item x and adds the pause.
            MonitorAssignment assignment = values.assignments.value(stableID);
            if (what == QStringLiteral("paused")) {
                assignment.paused = true;
            } else if (what.startsWith(QStringLiteral("playlist:"))) {
                assignment.playlistName = what.mid(QStringLiteral("playlist:").size());
                // A screen shows either an item or a playlist, so setting one clears the other; a
                // pause set earlier stays.
                assignment.itemID.reset();
            } else {
                assignment.itemID = what;
                assignment.playlistName.reset();
            }
            values.assignments = MonitorAssignments::with(values.assignments, stableID, assignment);
        } else if (word == QStringLiteral("--library")) {
            if (const auto value = take())
                values.libraryRoot = absolutePath(expandTilde(*value));
        } else if (word == QStringLiteral("--playlist")) {
            const auto value = take();
            if (!value)
                continue;
            const auto pair = splitPair(*value);
            QList<QString> ids;
            if (pair)
                for (const QString& piece : pair->second.split(u',', Qt::SkipEmptyParts))
                    if (const QString id = trimBlanks(piece); !id.isEmpty())
                        ids.append(id);
            // "Day= a, ,b" gives the items a and b. A list with nothing but commas and blanks is
            // refused like a missing "=".
            if (!pair || ids.isEmpty()) {
                note(QStringLiteral("not a playlist: ") + *value);
                // Otherwise a following --every or --shuffle would change the playlist named
                // before the refused one.
                values.lastPlaylist.reset();
                continue;
            }
            // Built afresh, so a stored playlist of the same name is replaced whole: its interval
            // and shuffle do not carry over unless --every and --shuffle follow.
            Playlist playlist;
            playlist.name = pair->first;
            playlist.itemIDs = ids;
            values.playlists.insert(playlist.name, playlist);
            values.lastPlaylist = playlist.name;
        } else if (word == QStringLiteral("--every")) {
            const auto value = next();
            const auto minutes = value ? readWhole(*value) : std::nullopt;
            if (!minutes)
                continue;
            // Removed before the playlist is looked up, so the number counts as used even when
            // there is no playlist to give it to.
            arguments.removeFirst();
            if (values.lastPlaylist && values.playlists.contains(*values.lastPlaylist))
                values.playlists[*values.lastPlaylist].intervalMinutes = *minutes;
            else
                note(QStringLiteral("--every before any --playlist"));
        } else if (word == QStringLiteral("--shuffle")) {
            if (values.lastPlaylist && values.playlists.contains(*values.lastPlaylist))
                values.playlists[*values.lastPlaylist].shuffle = true;
            else
                note(QStringLiteral("--shuffle before any --playlist"));
        } else if (word == QStringLiteral("--state")) {
            if (const auto value = take())
                values.statePath = absolutePath(expandTilde(*value));
        } else if (word == QStringLiteral("--sound")) {
            const auto value = next();
            if (value && (*value == QStringLiteral("on") || *value == QStringLiteral("off"))) {
                values.soundMuted = *value == QStringLiteral("off");
                arguments.removeFirst();
            } else {
                // A missing or different word gets a note here, where --fit passes over it in
                // silence. The word itself stays and is read next.
                note(QStringLiteral("--sound takes on or off"));
            }
        } else if (word == QStringLiteral("--volume")) {
            const auto value = take();
            values.volume = Sound::parsePercent(value, values.volume);
        } else if (word == QStringLiteral("--pingpong-budget")) {
            const auto value = next();
            const auto megabytes = value ? readDecimal(*value) : std::nullopt;
            // Written as "not greater than zero" so that a nan, which fails every comparison, is
            // refused along with zero and negative numbers.
            if (!megabytes || !(*megabytes > 0))
                continue;
            // A count of bytes that no signed 64-bit number holds is refused like any other bad value.
            const double bytes = std::trunc(*megabytes * 1024.0 * 1024.0);
            // The bound is 2 to the power 63, the first value past qint64; converting it would be
            // undefined. "1.5" gives 1572864 bytes. "inf" passes the test above and stops here.
            if (!std::isfinite(bytes) || bytes >= 9223372036854775808.0)
                continue;
            values.pingPongBudget = qint64(bytes);
            arguments.removeFirst();
        } else if (word == QStringLiteral("--update-downloader")) {
            values.updateDownloader = true;
        } else if (word == QStringLiteral("--downloader-releases")) {
            const auto value = next();
            if (const auto url = value ? readUrl(*value) : std::nullopt) {
                values.downloaderReleases = *url;
                arguments.removeFirst();
            }
        } else if (word == QStringLiteral("--downloader-key")) {
            // A leading "~" is not expanded for this option, as it is for --library and --state.
            if (const auto value = take())
                values.downloaderKey = absolutePath(*value);
        } else if (word == QStringLiteral("--update-feed")) {
            const auto value = next();
            if (const auto url = value ? readUrl(*value) : std::nullopt) {
                values.updateFeed = *url;
                arguments.removeFirst();
            }
        } else if (word == QStringLiteral("--check-for-updates")) {
            values.checkForUpdatesAtLaunch = true;
        } else if (word == QStringLiteral("--check-for-updates-in-background")) {
            values.checkForUpdatesInBackgroundAtLaunch = true;
        } else if (word == QStringLiteral("--browser-home")) {
            if (const auto value = take())
                values.browserHome = absolutePath(*value);
        } else if (word == QStringLiteral("--diagnostics-to")) {
            if (const auto value = take())
                values.diagnosticsTo = absolutePath(*value);
        } else if (word == QStringLiteral("--screen-savers")) {
            if (const auto value = take())
                values.screenSaversFolder = absolutePath(*value);
        } else if (word == QStringLiteral("--wallpaper-store")) {
            if (const auto value = take())
                values.wallpaperStore = absolutePath(*value);
        } else if (word == QStringLiteral("--crash-reports")) {
            if (const auto value = take())
                values.crashReportsFrom = absolutePath(*value);
        } else if (word == QStringLiteral("--browse")) {
            if (const auto value = take())
                values.browseStart = *value;
        } else if (word == QStringLiteral("--transition-hold")) {
            const auto value = next();
            if (const auto hold = value ? readFinite(*value) : std::nullopt) {
                // "1.7" becomes 1 and "-0.2" becomes 0. A value outside the range is accepted and
                // pulled in, not refused.
                values.transitionHold = std::clamp(*hold, 0.0, 1.0);
                arguments.removeFirst();
            }
        } else if (word == QStringLiteral("--motion") || word == QStringLiteral("--dim") ||
                   word == QStringLiteral("--saturate")) {
            const auto value = next();
            const auto amount = value ? readFinite(*value) : std::nullopt;
            if (!amount)
                continue;
            arguments.removeFirst();
            // Any finite amount is stored as read; no range is applied at this point.
            if (word == QStringLiteral("--motion"))
                values.accessibility.motionScale = *amount;
            else if (word == QStringLiteral("--dim"))
                values.accessibility.dim = *amount;
            else
                values.accessibility.saturation = *amount;
        } else if (word == QStringLiteral("--power")) {
            const auto value = take();
            if (!value)
                continue;
            // Each rule is applied to the result of the ones before it, so several --power options
            // add up in order. A refused rule leaves the power settings unchanged.
            const auto applied = PowerRuleParser::apply(values.power, *value);
            if (const auto* rules = std::get_if<PowerSettings>(&applied))
                values.power = *rules;
            else
                note(std::get<PowerRuleParser::RuleError>(applied).description());
        } else if (word == AppDelegate::loginLaunchArgument()) {
            // The autostart entry's marker: read by the delegate, not an override.
        } else if (word.startsWith(QStringLiteral("--"))) {
            // Just this word is used up, as nothing tells whether an unknown option has a value;
            // the word after it is read on its own.
            note(QStringLiteral("not an option: ") + quoted(word));
        } else if (!word.isEmpty()) {
            // Set before the refusal test, so a refused value is kept out of optionArguments as
            // well and a restart is not given it again.
            turn.plain = true;
            // A refused value is only refused, even when it names a file ("--fit ~/x.png").
            if (refusedValue)
                continue;
            // The desktop hands files to open as plain words.
            const QString path = absolutePath(expandTilde(word));
            // A folder or a name that does not exist is passed over without a note.
            if (QFileInfo(path).isFile())
                values.fileArguments.append(path);
        }
    }
}

QStringList startAgainArguments(const QStringList& processArguments)
{
    QStringList words = processArguments;
    const std::optional<QString> settingsPath = takeSettingsPath(words);
    // The same loop runs on a throwaway record, so options and values are told apart exactly as at
    // launch; its other results and notes are discarded. "--settings s.json --dim 0.5 a.mp4" gives
    // "--settings", the absolute path, "--dim" and "0.5". The option words go on as typed, so
    // relative paths among them need the same working folder.
    Values scratch;
    readOptions(scratch, words);
    QStringList again;
    if (settingsPath)
        again << QStringLiteral("--settings") << *settingsPath;
    return again + scratch.optionArguments;
}

void restoreRemembered(Values& values)
{
    // An empty word after --wallpaper still counts as a named wallpaper: nothing is brought back,
    // and setup then leaves the content unset.
    if (values.contentPath || !values.settings.lastWallpaper)
        return;
    const LastWallpaper& remembered = *values.settings.lastWallpaper;
    const WallpaperLibrary library(values.libraryRoot);
    // The library item is tried first. If it is gone or marked missing, the remembered path below
    // is the fallback.
    if (remembered.itemID) {
        const auto item = library.find(*remembered.itemID);
        if (item && !item->missing)
            values.contentPath = library.path(*item);
    }
    if (!values.contentPath && remembered.path && QFileInfo::exists(*remembered.path))
        values.contentPath = *remembered.path;
    if (!values.contentPath) {
        // A record with neither a path nor an item has nothing to name, so it passes without a
        // note.
        if (remembered.path || remembered.itemID)
            values.ruleErrors.append(QStringLiteral("the remembered wallpaper is gone: ") +
                                     (remembered.path ? *remembered.path : *remembered.itemID));
        return;
    }
    // Looked up afresh because the path may have come from the fallback. A file known by its path
    // alone can still belong to the library, and the item carries the flash findings needed below.
    std::optional<LibraryItem> item = remembered.itemID ? library.find(*remembered.itemID) : std::nullopt;
    if (!item)
        item = library.findByAbsolutePath(values.contentPath);
    // The settings keep flash findings by path, which covers files outside the library.
    const auto flashing = FlashingPath::find(values.settings.flashingPaths, values.contentPath);
    const std::optional<bool> knownToFlash = item ? std::optional<bool>(item->knownToFlash()) : std::nullopt;
    if (RestoreDecision::shouldRestore(knownToFlash, flashing.has_value(), values.accessibility))
        return;
    // The title may come from contentPath, so it has to be read before the reset at the end.
    const QString title = item ? item->title : Redact::fileName(*values.contentPath);
    // The item's measured peak wins over the one stored by path; with neither it is 0.
    const qint64 peak = item ? item->flashPeakPerSecond : flashing ? flashing->peakFlashesPerSecond : 0;
    values.restoreRefused = RestoreDecision::explain(title, peak, item.has_value());
    // Clearing the path is what withholds the wallpaper, since setup then sets no content;
    // restoreRefused carries the explanation.
    values.contentPath.reset();
}

void releaseCheck(Values& values, bool isRelease)
{
    // Any one of the three options is enough to clear them all, and the single note names all
    // three.
    if (!isRelease || !(values.downloaderReleases || values.downloaderKey || values.updateDownloader))
        return;
    values.ruleErrors.append(QStringLiteral("--downloader-releases, --downloader-key and --update-downloader "
                                            "are for checks, not a release; ignored"));
    values.downloaderReleases.reset();
    values.downloaderKey.reset();
    values.updateDownloader = false;
}

bool isLoopbackAddress(const QString& url)
{
    const QString host = QUrl(url).host();
    return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost") ||
           host == QStringLiteral("::1");
}

AppDelegate::Setup setup(const Values& values)
{
    AppDelegate::Setup s;
    // An empty path is left out here because absolutePath would turn it into the working folder.
    if (values.contentPath && !values.contentPath->isEmpty())
        s.content = absolutePath(expandTilde(*values.contentPath));
    s.fit = values.fit;
    s.power = values.power;
    s.accessibility = values.accessibility;
    s.assignments = values.assignments;
    s.playlists = values.playlists;
    s.libraryRoot = values.libraryRoot;
    s.settings = values.settings;
    s.settingsPath = values.settingsPath;
    s.settingsWritable = values.settingsWritable;
    if (!values.settingsWritable)
        s.readOnlyNotice = readOnlyNotice(values.settingsProblem, values.settingsPath);
    s.openWindowAtLaunch = values.startedByAPerson;
    s.statePath = values.statePath;
    s.soundMuted = values.soundMuted;
    s.volume = values.volume;
    s.ruleErrors = values.ruleErrors;
    return s;
}

void handOver(const Values& values, AppDelegate& delegate)
{
    // Fields set under an if keep the delegate's own value when the option was absent; the plain
    // assignments overwrite theirs, with an empty value if need be.
    if (values.browseStart)
        delegate.browseStart = values.browseStart;
    if (values.pingPongBudget)
        delegate.pingPongBudgetBytes = *values.pingPongBudget;
    delegate.downloaderReleases = values.downloaderReleases;
    // The key goes over only together with a releases address on this machine. With a remote
    // address, or none, it is left out without a note.
    if (values.downloaderKey && values.downloaderReleases && isLoopbackAddress(*values.downloaderReleases))
        delegate.downloaderKey = values.downloaderKey;
    if (values.browserHome)
        delegate.browserHome = *values.browserHome;
    delegate.updateDownloaderAtLaunch = values.updateDownloader;
    delegate.updateFeed = values.updateFeed;
    delegate.checkForAppUpdatesAtLaunch = values.checkForUpdatesAtLaunch;
    delegate.checkForAppUpdatesInBackgroundAtLaunch = values.checkForUpdatesInBackgroundAtLaunch;
    delegate.transitionHold = values.transitionHold;
    delegate.restoreRefused = values.restoreRefused;
    delegate.diagnosticsTo = values.diagnosticsTo;
    delegate.crashReportsFrom = values.crashReportsFrom;
    delegate.screenSaversFolder = values.screenSaversFolder;
    delegate.wallpaperStoreOverride = values.wallpaperStore;
}

}
