/*
 * Converts the settings sections to and from JSON and brings out-of-range values back into their
 * limits. Reading starts from a default-constructed structure and overwrites only the fields whose
 * JSON value reads, so a bad value costs one field and not the document. Reading applies no
 * limits; that is the separate `sanitised` step, which the whole document passes on to the
 * sections that have one. Writing puts out the values as they stand, so a caller who wants them in
 * range has to sanitise first.
 */
#include "App/TavimoraSettings.h"

#include "Library/VideoImport.h"
#include "Rendering/TransitionRegistry.h"
#include "Support/Json.h"
#include "Support/Rfc3339.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

// The finite test has to come first, because std::clamp returns NaN unchanged. Infinity therefore
// gives 0 and not 1, while 1.7 gives 1 and -0.5 gives 0.
double unitAmount(double value)
{
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

// The field is touched only when the reader accepts the value, so it must already hold its
// default. The exact function pointer type also picks the overload of a reader such as
// `Json::readText` that takes a single QJsonValue.
template <class T>
void readInto(const QJsonObject& o, const QString& key, T& field,
              std::optional<T> (*reader)(const QJsonValue&))
{
    // For a missing key, QJsonObject::value returns an undefined value, so absence and a wrong
    // type both go through the reader.
    if (auto read = reader(o.value(key)))
        field = *read;
}

void readText(const QJsonObject& o, const QString& key, QString& field)
{
    readInto(o, key, field, &Json::readText);
}
void readBool(const QJsonObject& o, const QString& key, bool& field)
{
    readInto(o, key, field, &Json::readBool);
}
void readDouble(const QJsonObject& o, const QString& key, double& field)
{
    readInto(o, key, field, &Json::readDouble);
}
void readWhole(const QJsonObject& o, const QString& key, qint64& field)
{
    readInto(o, key, field, &Json::readWholeInt64);
}

}

// --- EnhanceSettings

Enhance EnhanceSettings::enhance() const
{
    return Enhance{Enhance::parseResampler(resampler), unitAmount(sharpness), unitAmount(threshold)};
}

EnhanceSettings EnhanceSettings::sanitised() const
{
    // Going through the renderer's value and back keeps one set of limits for both, and replaces
    // the resampler text with the name of the one that is really used.
    const Enhance e = enhance();
    return EnhanceSettings{Enhance::nameOf(e.resampler), e.sharpness, e.threshold};
}

std::optional<EnhanceSettings> EnhanceSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    EnhanceSettings s;
    readText(o, QStringLiteral("resampler"), s.resampler);
    readDouble(o, QStringLiteral("sharpness"), s.sharpness);
    readDouble(o, QStringLiteral("threshold"), s.threshold);
    return s;
}

// Amounts are written unclamped. A number that is not finite stays in the object and makes
// `Settings::serialize` fail later.
QJsonObject EnhanceSettings::toJson() const
{
    return QJsonObject{{QStringLiteral("resampler"), resampler},
                       {QStringLiteral("sharpness"), sharpness},
                       {QStringLiteral("threshold"), threshold}};
}

// --- ImportSettings

ImportSettings ImportSettings::sanitised() const
{
    ImportSettings s = *this;
    // Zero and below are handled before the clamp, which would otherwise turn "no preference" into
    // 144. So -5 gives 0, 100 gives 144 and 5000 gives 4320.
    s.preferredHeight = preferredHeight <= 0 ? 0 : std::clamp(preferredHeight, minimumHeight, maximumHeight);
    s.signInBrowser = VideoImport::signInSetting(signInBrowser);
    return s;
}

std::optional<ImportSettings> ImportSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ImportSettings s;
    readWhole(o, QStringLiteral("preferredHeight"), s.preferredHeight);
    readBool(o, QStringLiteral("includeAudio"), s.includeAudio);
    readBool(o, QStringLiteral("askWhenUnavailable"), s.askWhenUnavailable);
    readText(o, QStringLiteral("signInBrowser"), s.signInBrowser);
    return s;
}

QJsonObject ImportSettings::toJson() const
{
    return QJsonObject{{QStringLiteral("preferredHeight"), preferredHeight},
                       {QStringLiteral("includeAudio"), includeAudio},
                       {QStringLiteral("askWhenUnavailable"), askWhenUnavailable},
                       {QStringLiteral("signInBrowser"), signInBrowser}};
}

// --- ToolSettings

std::optional<ToolSettings> ToolSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    ToolSettings s;
    // An object without this key still succeeds and leaves updating on, which is the default.
    readBool(value.toObject(), QStringLiteral("autoUpdateDownloader"), s.autoUpdateDownloader);
    return s;
}

QJsonObject ToolSettings::toJson() const
{
    return QJsonObject{{QStringLiteral("autoUpdateDownloader"), autoUpdateDownloader}};
}

// --- TransitionSettings

TransitionSettings TransitionSettings::sanitised() const
{
    TransitionSettings s = *this;
    // NaN would pass through both std::max and std::min, so it is caught first. 0.05 gives 0.2 and
    // 9 gives 5, but infinity gives the default 1.2 and not the upper limit.
    s.seconds = std::isfinite(seconds) ? std::min(std::max(seconds, 0.2), 5.0) : 1.2;
    const auto effect = TransitionRegistry::find(defaultId);
    // Stores the id held by the registry instead of the text that was looked up; an id the
    // registry does not find becomes the default effect.
    s.defaultId = effect ? effect->id : QStringLiteral("crossBlend");
    // The type is spelled out because the int literals and the qint64 field would otherwise give
    // std::clamp conflicting types.
    s.maxConcurrent = std::clamp<qint64>(maxConcurrent, 1, 8);
    return s;
}

double TransitionSettings::effectiveSeconds() const
{
    // Clamps on its own, so settings that were never sanitised still give a usable length. As an
    // enabled transition lasts at least 0.2, a result of 0 can only mean disabled.
    return enabled ? sanitised().seconds : 0;
}

std::optional<TransitionSettings> TransitionSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    TransitionSettings s;
    readBool(o, QStringLiteral("enabled"), s.enabled);
    readText(o, QStringLiteral("defaultId"), s.defaultId);
    readDouble(o, QStringLiteral("seconds"), s.seconds);
    readWhole(o, QStringLiteral("maxConcurrent"), s.maxConcurrent);
    return s;
}

QJsonObject TransitionSettings::toJson() const
{
    return QJsonObject{{QStringLiteral("enabled"), enabled},
                       {QStringLiteral("defaultId"), defaultId},
                       {QStringLiteral("seconds"), seconds},
                       {QStringLiteral("maxConcurrent"), maxConcurrent}};
}

// --- LastWallpaper

std::optional<LastWallpaper> LastWallpaper::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    LastWallpaper w;
    // A name that is not recognised falls back to a default here and for the fit below, so one bad
    // word does not discard the whole record.
    w.kind = wallpaperKindFromString(Json::readText(o, QStringLiteral("kind")).value_or(QString()))
                 .value_or(WallpaperKind::none);
    w.fit = fitModeFromString(Json::readText(o, QStringLiteral("fit")).value_or(QString()))
                .value_or(FitMode::fill);
    // Path and item ID stay optional instead of becoming empty text, and `toJson` leaves out the
    // key of an absent one.
    w.path = Json::readText(o, QStringLiteral("path"));
    w.itemID = Json::readText(o, QStringLiteral("itemId"));
    readBool(o, QStringLiteral("muted"), w.muted);
    readBool(o, QStringLiteral("mirrorHorizontal"), w.mirrorHorizontal);
    readBool(o, QStringLiteral("mirrorVertical"), w.mirrorVertical);
    readDouble(o, QStringLiteral("volume"), w.volume);
    return w;
}

QJsonObject LastWallpaper::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("kind"), toString(kind));
    if (path)
        o.insert(QStringLiteral("path"), *path);
    o.insert(QStringLiteral("fit"), toString(fit));
    o.insert(QStringLiteral("muted"), muted);
    o.insert(QStringLiteral("mirrorHorizontal"), mirrorHorizontal);
    o.insert(QStringLiteral("mirrorVertical"), mirrorVertical);
    o.insert(QStringLiteral("volume"), volume);
    if (itemID)
        o.insert(QStringLiteral("itemId"), *itemID);
    return o;
}

// --- FlashingPath

Result<FlashingPath> FlashingPath::fromJson(const QJsonValue& value)
{
    // Stricter than the sections above, as an entry without its path, date or peak is refused
    // instead of being filled with defaults. The failure costs only this entry, since the document
    // reader turns it into none and goes on with the list.
    if (!value.isObject())
        return Result<FlashingPath>::failure(QStringLiteral("a remembered flashing file is not an object"));
    const QJsonObject o = value.toObject();
    const auto path = Json::readText(o, QStringLiteral("path"));
    if (!path)
        return Result<FlashingPath>::failure(
            QStringLiteral("a remembered flashing file has no \"path\" text"));
    // A missing date reaches the reader as an undefined value, and its error text is passed on
    // unchanged.
    const Result<QDateTime> when = Rfc3339::read(o.value(QStringLiteral("flashedAt")));
    if (!when)
        return Result<FlashingPath>::failure(when.error());
    const auto peak = Json::readWholeInt64(o, QStringLiteral("peakFlashesPerSecond"));
    if (!peak)
        return Result<FlashingPath>::failure(
            QStringLiteral("a remembered flashing file has no whole \"peakFlashesPerSecond\""));
    return FlashingPath{*path, *when, *peak};
}

QJsonObject FlashingPath::toJson() const
{
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("flashedAt"), Rfc3339::format(flashedAt)},
                       {QStringLiteral("peakFlashesPerSecond"), peakFlashesPerSecond}};
}

// An absent path matches nothing. If several entries differ only in letter case, the first in list
// order wins.
std::optional<FlashingPath> FlashingPath::find(const QList<FlashingPath>& list,
                                               const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    for (const FlashingPath& entry : list)
        if (entry.path.compare(*path, Qt::CaseInsensitive) == 0)
            return entry;
    return std::nullopt;
}

// Returns a new list and leaves the given one alone. With entries a, B, c, remembering "b" and a
// `keep` of 2, the list becomes b, a, c and is then cut to b, a.
QList<FlashingPath> FlashingPath::remember(const QList<FlashingPath>& list, const QString& path,
                                           const QDateTime& when, qint64 peak, qint64 keep)
{
    QList<FlashingPath> out{FlashingPath{path, when, peak}};
    for (const FlashingPath& entry : list)
        if (entry.path.compare(path, Qt::CaseInsensitive) != 0)
            out.append(entry);
    // Resizing only when the list is too long matters, because QList::resize would otherwise pad
    // it with blank entries up to `keep`. A negative `keep` is raised to 0 and gives an empty
    // list, without even the new entry.
    if (keep < out.size())
        out.resize(std::max<qint64>(keep, 0));
    return out;
}

// --- TavimoraSettings

TavimoraSettings TavimoraSettings::sanitised() const
{
    // Starts from a full copy, so the sections not named below, such as playlists and the
    // screensaver, pass through as they were read. A new section with limits needs its own line
    // here.
    TavimoraSettings s = *this;
    s.power = power.sanitised();
    s.accessibility = accessibility.sanitised();
    s.enhance = enhance.sanitised();
    s.import = import.sanitised();
    s.transitions = transitions.sanitised();
    return s;
}

std::optional<TavimoraSettings> TavimoraSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    TavimoraSettings s;
    // Each reader passed by address has to return a std::optional of exactly the field's type, or
    // `readInto` does not compile. A section that is missing or not an object keeps its defaults.
    readInto(o, QStringLiteral("power"), s.power, &PowerSettings::fromJson);
    readInto(o, QStringLiteral("accessibility"), s.accessibility, &AccessibilitySettings::fromJson);
    readInto(o, QStringLiteral("enhance"), s.enhance, &EnhanceSettings::fromJson);
    s.playlists =
        Json::readLossyList<Playlist>(o.value(QStringLiteral("playlists")), [](const QJsonValue& v) {
            // The list reader wants an optional, so the lambda drops any error text.
            // `Settings::dropped` later reports how many entries were lost, but not why.
            auto p = Playlist::fromJson(v);
            return p ? std::optional<Playlist>(*p) : std::nullopt;
        });
    s.activePlaylist = Json::readText(o, QStringLiteral("activePlaylist"));
    // Assigned directly, without `readInto`, because the field is itself optional: a missing or
    // unreadable record becomes none.
    s.lastWallpaper = LastWallpaper::fromJson(o.value(QStringLiteral("lastWallpaper")));
    s.flashingPaths =
        Json::readLossyList<FlashingPath>(o.value(QStringLiteral("flashingPaths")), [](const QJsonValue& v) {
            auto f = FlashingPath::fromJson(v);
            return f ? std::optional<FlashingPath>(*f) : std::nullopt;
        });
    // Needs no lambda, since `MonitorAssignment::fromJson` already returns an optional.
    s.monitorWallpapers = Json::readLossyMap<MonitorAssignment>(o.value(QStringLiteral("monitorWallpapers")),
                                                                &MonitorAssignment::fromJson);
    readBool(o, QStringLiteral("firstRunShown"), s.firstRunShown);
    readInto(o, QStringLiteral("import"), s.import, &ImportSettings::fromJson);
    readInto(o, QStringLiteral("tools"), s.tools, &ToolSettings::fromJson);
    readInto(o, QStringLiteral("transitions"), s.transitions, &TransitionSettings::fromJson);
    readInto(o, QStringLiteral("screensaver"), s.screensaver, &ScreensaverSettings::fromJson);
    return s;
}

QJsonObject TavimoraSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("power"), power.toJson());
    o.insert(QStringLiteral("accessibility"), accessibility.toJson());
    o.insert(QStringLiteral("enhance"), enhance.toJson());
    QJsonArray lists;
    // The array keeps the order of the list, so playlists come back in the order they were saved.
    for (const Playlist& p : playlists)
        lists.append(p.toJson());
    o.insert(QStringLiteral("playlists"), lists);
    // An absent value is left out instead of written as null, and reading a document without the
    // key gives none again. Lists and maps are written even when empty.
    if (activePlaylist)
        o.insert(QStringLiteral("activePlaylist"), *activePlaylist);
    if (lastWallpaper)
        o.insert(QStringLiteral("lastWallpaper"), lastWallpaper->toJson());
    QJsonArray flashing;
    for (const FlashingPath& f : flashingPaths)
        flashing.append(f.toJson());
    o.insert(QStringLiteral("flashingPaths"), flashing);
    QJsonObject monitors;
    // Entries are written under the keys they were saved with, whether or not those screens are
    // present now.
    for (auto it = monitorWallpapers.begin(); it != monitorWallpapers.end(); ++it)
        monitors.insert(it.key(), it.value().toJson());
    o.insert(QStringLiteral("monitorWallpapers"), monitors);
    o.insert(QStringLiteral("firstRunShown"), firstRunShown);
    o.insert(QStringLiteral("import"), import.toJson());
    o.insert(QStringLiteral("tools"), tools.toJson());
    o.insert(QStringLiteral("transitions"), transitions.toJson());
    o.insert(QStringLiteral("screensaver"), screensaver.toJson());
    return o;
}

}
