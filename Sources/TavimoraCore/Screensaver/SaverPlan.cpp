/*
 * Turns the screen-saver plan into JSON and back, and picks what a given screen shows. Writing
 * goes from the plan's toJson through each entry's toJson to a file replaced in one step; reading
 * runs the same way back and yields a plan only if every step succeeds. Members are read through
 * two small helpers, one for required and one for optional ones, and joined with && so that the
 * first bad member rejects the record. A member added to one direction must be added to the other,
 * or it is lost or makes reading fail.
 */
#include "Screensaver/SaverPlan.h"

#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"
#include "Support/Rfc3339.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

namespace tavimora {

namespace {

// QJsonObject::value gives undefined for a missing key, so this treats a missing member and an
// explicit null alike.
bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// JSON has no infinity: the plan spells such numbers as texts, and takes those texts back anywhere.
QJsonValue writeNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return value;
}

// Reverses writeNumber. Only the three exact texts are taken: "5" or "infinity" gives none, and so
// fails the record that holds it.
std::optional<double> readNumber(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        const QString text = value.toString();
        if (text == u"Infinity")
            return std::numeric_limits<double>::infinity();
        if (text == u"-Infinity")
            return -std::numeric_limits<double>::infinity();
        if (text == u"NaN")
            return std::numeric_limits<double>::quiet_NaN();
    }
    return std::nullopt;
}

// Each side goes through writeNumber, so a crop with non-finite numbers survives the trip through
// the file.
QJsonObject writeCrop(const CropRect& crop)
{
    return QJsonObject{{QStringLiteral("x"), writeNumber(crop.x)},
                       {QStringLiteral("y"), writeNumber(crop.y)},
                       {QStringLiteral("width"), writeNumber(crop.width)},
                       {QStringLiteral("height"), writeNumber(crop.height)}};
}

// All four sides must be readable. They are taken as they stand, without clamping, so a plan reads
// back with the numbers it was written with.
std::optional<CropRect> readCrop(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto x = readNumber(o.value(QStringLiteral("x")));
    const auto y = readNumber(o.value(QStringLiteral("y")));
    const auto width = readNumber(o.value(QStringLiteral("width")));
    const auto height = readNumber(o.value(QStringLiteral("height")));
    if (!x || !y || !width || !height)
        return std::nullopt;
    return CropRect{*x, *y, *width, *height};
}

// Reads an optional member: absent or null gives none; a value of the wrong type fails the record.
template <class T, class Reader>
bool readOptional(const QJsonObject& o, const QString& key, std::optional<T>& field, Reader reader)
{
    const QJsonValue v = o.value(key);
    // The field keeps its earlier value here, which is none for the freshly built records this is
    // used on.
    if (isAbsent(v))
        return true;
    auto read = reader(v);
    if (!read)
        return false;
    field = *read;
    return true;
}

// Reads a member that must be there. A missing key reaches the reader as undefined, so it is the
// reader's refusal that fails the record; a reader used here must not accept undefined or null.
// The field is changed only on success.
template <class T, class Reader>
bool readRequired(const QJsonObject& o, const QString& key, T& field, Reader reader)
{
    auto read = reader(o.value(key));
    if (!read)
        return false;
    field = *read;
    return true;
}

// These wrap the one-value forms of Json::readText and Json::readBool. The same names are also
// called with an object and a key elsewhere, so the bare names would not do as reader arguments.
auto readText = [](const QJsonValue& v) { return Json::readText(v); };
auto readBool = [](const QJsonValue& v) { return Json::readBool(v); };

}

// Sets the four members given and leaves the others at their defaults: no crop, no mirroring, zero
// trim and sharpening, no still and not held.
SaverContent::SaverContent(WallpaperKind kind, QString path, std::optional<QString> title, FitMode fit)
    : kind(kind), path(std::move(path)), title(std::move(title)), fit(fit)
{
}

SaverContent SaverContent::from(const WallpaperContent& content, const QString& screen,
                                const std::optional<QString>& title, double sharpen,
                                const std::optional<QString>& still)
{
    // Copies the content's look into a self-contained entry, with the crop already settled for
    // this screen. `held` is left unset, so isHeld() is false until a caller sets it.
    SaverContent entry(content.kind, content.path, title, content.fit);
    entry.crop = content.cropFor(screen);
    entry.mirrorHorizontal = content.mirrorHorizontal;
    entry.mirrorVertical = content.mirrorVertical;
    entry.trimStart = content.trimStart;
    entry.trimEnd = content.trimEnd;
    entry.sharpen = sharpen;
    entry.still = still;
    return entry;
}

bool SaverContent::showsLike(const SaverContent& other) const
{
    // The lambda takes its argument by value, so the resets touch copies only. The full comparison
    // then covers what remains, `held` included. Two videos that differ only in title and still
    // are alike; two web pages with different stills are not, since the still is what is shown for
    // them. A member added later counts as a visible difference unless it is reset here.
    const auto used = [](SaverContent content) {
        content.title.reset();
        if (content.kind != WallpaperKind::web)
            content.still.reset();
        return content;
    };
    return used(*this) == used(other);
}

std::optional<SaverContent> SaverContent::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    SaverContent c;
    // Evaluation stops at the first member that fails, leaving `c` half filled; it is then dropped
    // and never returned. An optional member of the wrong type also fails the entry, for instance
    // a crop without a width. Members not named here are ignored.
    const bool ok = readRequired(o, QStringLiteral("kind"), c.kind, wallpaperKindFromJson) &&
                    readRequired(o, QStringLiteral("path"), c.path, readText) &&
                    readOptional(o, QStringLiteral("title"), c.title, readText) &&
                    readRequired(o, QStringLiteral("fit"), c.fit, fitModeFromJson) &&
                    readOptional(o, QStringLiteral("crop"), c.crop, readCrop) &&
                    readRequired(o, QStringLiteral("mirrorHorizontal"), c.mirrorHorizontal, readBool) &&
                    readRequired(o, QStringLiteral("mirrorVertical"), c.mirrorVertical, readBool) &&
                    readRequired(o, QStringLiteral("trimStart"), c.trimStart, readNumber) &&
                    readRequired(o, QStringLiteral("trimEnd"), c.trimEnd, readNumber) &&
                    readRequired(o, QStringLiteral("sharpen"), c.sharpen, readNumber) &&
                    readOptional(o, QStringLiteral("still"), c.still, readText) &&
                    readOptional(o, QStringLiteral("held"), c.held, readBool);
    if (!ok)
        return std::nullopt;
    return c;
}

QJsonObject SaverContent::toJson() const
{
    QJsonObject o;
    // The qualifier is needed because the member function toJson hides the free functions of that
    // name inside this class.
    o.insert(QStringLiteral("kind"), tavimora::toJson(kind));
    o.insert(QStringLiteral("path"), path);
    // An unset optional is left out rather than written as null, and readOptional turns the gap
    // back into none.
    if (title)
        o.insert(QStringLiteral("title"), *title);
    o.insert(QStringLiteral("fit"), tavimora::toJson(fit));
    if (crop)
        o.insert(QStringLiteral("crop"), writeCrop(*crop));
    o.insert(QStringLiteral("mirrorHorizontal"), mirrorHorizontal);
    o.insert(QStringLiteral("mirrorVertical"), mirrorVertical);
    o.insert(QStringLiteral("trimStart"), writeNumber(trimStart));
    o.insert(QStringLiteral("trimEnd"), writeNumber(trimEnd));
    o.insert(QStringLiteral("sharpen"), writeNumber(sharpen));
    if (still)
        o.insert(QStringLiteral("still"), *still);
    if (held)
        o.insert(QStringLiteral("held"), *held);
    return o;
}

SaverPlan::SaverPlan()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Takes off the milliseconds, so 12:00:05.678 becomes 12:00:05.000. With a fraction left in, a
    // plan read back from its file would not equal the one written.
    written = now.addMSecs(-now.time().msec());
}

std::optional<SaverContent> SaverPlan::content(const QString& forScreen) const
{
    // A chosen wallpaper wins on every screen, even one with its own entry. The screen name must
    // match a key exactly; otherwise the shared wallpaper is used, and if that is unset the result
    // is none.
    if (chosen)
        return chosen;
    const auto it = screens.constFind(forScreen);
    if (it != screens.constEnd())
        return *it;
    return shared;
}

bool SaverPlan::sameContent(const std::optional<SaverPlan>& other) const
{
    if (!other)
        return false;
    // Giving the copy this plan's time cancels the one permitted difference, and the default
    // comparison covers the rest, so a new member is compared without a change here. With no other
    // plan the answer is false, so a first plan counts as different.
    SaverPlan copy = *other;
    copy.written = written;
    return copy == *this;
}

QJsonObject SaverPlan::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("written"), Rfc3339::format(written));
    o.insert(QStringLiteral("sound"), sound);
    o.insert(QStringLiteral("volume"), writeNumber(volume));
    o.insert(QStringLiteral("dim"), writeNumber(dim));
    o.insert(QStringLiteral("saturation"), writeNumber(saturation));
    o.insert(QStringLiteral("rate"), writeNumber(rate));
    // The screens object is written even when empty, because fromJson requires the member.
    QJsonObject screenObject;
    for (auto it = screens.begin(); it != screens.end(); ++it)
        screenObject.insert(it.key(), it.value().toJson());
    o.insert(QStringLiteral("screens"), screenObject);
    if (shared)
        o.insert(QStringLiteral("shared"), shared->toJson());
    if (chosen)
        o.insert(QStringLiteral("chosen"), chosen->toJson());
    if (stopsFlashing)
        o.insert(QStringLiteral("stopsFlashing"), *stopsFlashing);
    return o;
}

std::optional<SaverPlan> SaverPlan::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // Starts from a default plan, whose creation time is replaced by the required `written` member
    // below.
    SaverPlan plan;
    auto readDate = [](const QJsonValue& v) -> std::optional<QDateTime> {
        if (!v.isString())
            return std::nullopt;
        return Rfc3339::parse(v.toString());
    };
    auto readScreens = [](const QJsonValue& v) -> std::optional<QMap<QString, SaverContent>> {
        if (!v.isObject())
            return std::nullopt;
        QMap<QString, SaverContent> map;
        const QJsonObject object = v.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // One unreadable entry rejects the map and with it the whole plan, rather than leaving
            // a screen silently without its entry.
            auto entry = SaverContent::fromJson(it.value());
            if (!entry)
                return std::nullopt;
            map.insert(it.key(), *entry);
        }
        return map;
    };
    // The version must be a whole number, which is why it does not go through readNumber, where
    // fractions and "Infinity" would pass.
    auto readWhole = [](const QJsonValue& v) { return Json::readWholeInt64(v); };
    const bool ok = readRequired(o, QStringLiteral("version"), plan.version, readWhole) &&
                    readRequired(o, QStringLiteral("written"), plan.written, readDate) &&
                    readRequired(o, QStringLiteral("sound"), plan.sound, readBool) &&
                    readRequired(o, QStringLiteral("volume"), plan.volume, readNumber) &&
                    readRequired(o, QStringLiteral("dim"), plan.dim, readNumber) &&
                    readRequired(o, QStringLiteral("saturation"), plan.saturation, readNumber) &&
                    readRequired(o, QStringLiteral("rate"), plan.rate, readNumber) &&
                    readRequired(o, QStringLiteral("screens"), plan.screens, readScreens) &&
                    readOptional(o, QStringLiteral("shared"), plan.shared, SaverContent::fromJson) &&
                    readOptional(o, QStringLiteral("chosen"), plan.chosen, SaverContent::fromJson) &&
                    readOptional(o, QStringLiteral("stopsFlashing"), plan.stopsFlashing, readBool);
    if (!ok)
        return std::nullopt;
    return plan;
}

QString SaverPlan::write(const QString& path) const
{
    // The text is made before the file is touched, so a plan that cannot be turned into JSON
    // leaves an existing file as it was. Either failure comes back as its description.
    const Result<QByteArray> text = Json::writePretty(toJson());
    if (!text)
        return text.error();
    return AtomicFile::write(path, *text);
}

std::optional<SaverPlan> SaverPlan::read(const QString& path)
{
    // The bytes are checked as UTF-8 before they are parsed. Each failure on the way gives the
    // same none, so a caller cannot tell a missing file from a damaged one.
    const AtomicFile::ReadResult file = AtomicFile::read(path);
    if (file.status != AtomicFile::ReadStatus::ok)
        return std::nullopt;
    if (!Json::decodeUtf8(file.bytes))
        return std::nullopt;
    const Result<QJsonValue> json = Json::parse(file.bytes);
    if (!json)
        return std::nullopt;
    return fromJson(*json);
}

QString SaverPlan::pathBeside(const QString& settingsPath)
{
    // absolutePath() drops the file name and resolves a relative path against the current
    // directory: "/c/settings.json" gives "/c/screensaver-plan.json".
    return QFileInfo(settingsPath).absolutePath() + u'/' + fileName();
}

QString SaverPlan::modulePath()
{
    // The variable names the plan file itself, not its folder. Set but empty, it counts as unset.
    const QString overridden = qEnvironmentVariable("TAVIMORA_SAVER_PLAN");
    if (!overridden.isEmpty())
        return overridden;
    return Paths::configFolder() + u'/' + fileName();
}

}
