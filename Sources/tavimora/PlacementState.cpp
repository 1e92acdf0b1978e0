/*
 * Turns the placement report into JSON and back, and puts it on disk. Writing nests from the
 * report through its screens to an optional transition and that transition's two layers, and each
 * level builds its own object. Reading takes the same path and stops at the first value that is
 * absent or of the wrong kind, handing the error up unchanged, so a caller gets either a whole
 * report or one message. The key names are spelled out separately in each toJson and fromJson pair
 * and must stay equal in both.
 */
#include "PlacementState.h"

#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Rfc3339.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <limits>

namespace tavimora {

namespace {

// The element type decides the JSON type: doubles and 64-bit integers become numbers, bools stay
// true or false. The reader picked for the same key in fromJson has to match that type.
template <class T, std::size_t N> QJsonArray toArray(const std::array<T, N>& values)
{
    QJsonArray array;
    for (const T& v : values)
        array.append(v);
    return array;
}

// One wording serves an absent key, a wrong type and an array of the wrong length. It names the
// innermost key alone, so a bad "opacity" reads the same whether it sits in the outgoing or the
// incoming layer.
QString missing(const QString& key)
{
    return QStringLiteral("the placement state has no valid \"%1\"").arg(key);
}

// Reads an array of exactly N elements. The element type comes from `readOne`, which returns an
// optional: a reader giving optional<double> with N = 4 yields optional<array<double, 4>>.
template <std::size_t N, class Read>
auto readArray(const QJsonObject& object, const QString& key, Read&& readOne)
    -> std::optional<std::array<typename decltype(readOne(QJsonValue()))::value_type, N>>
{
    const QJsonValue value = object.value(key);
    // The length must match exactly: a "clip" of three or five numbers is refused, not padded or
    // cut.
    if (!value.isArray() || value.toArray().size() != qsizetype(N))
        return std::nullopt;
    std::array<typename decltype(readOne(QJsonValue()))::value_type, N> out{};
    const QJsonArray array = value.toArray();
    for (std::size_t i = 0; i < N; ++i) {
        const auto one = readOne(array.at(qsizetype(i)));
        // One unreadable element rejects the whole array, so no default value can pass for a
        // reported one.
        if (!one)
            return std::nullopt;
        out[i] = *one;
    }
    return out;
}

// Json's readers are called in this file both with a value and with an object and key. Wrapping
// the one-value form in a lambda gives readArray a single callable whose type it can deduce, which
// an overloaded name would not.
auto readDoubleValue = [](const QJsonValue& v) { return Json::readDouble(v); };
auto readWholeValue = [](const QJsonValue& v) { return Json::readWholeInt64(v); };
auto readBoolValue = [](const QJsonValue& v) { return Json::readBool(v); };

}

QJsonObject PlacementState::Transition::Layer::toJson() const
{
    return QJsonObject{{"opacity", opacity}, {"clip", toArray(clip)}, {"transform", toArray(transform)}};
}

// Fields are read into optionals first and copied into the layer once all three are valid.
Result<PlacementState::Transition::Layer> PlacementState::Transition::Layer::fromJson(const QJsonValue& value)
{
    // A value that is not an object turns into an empty one here, so it fails at the first
    // required key, "opacity", without a check of its own.
    const QJsonObject o = value.toObject();
    Layer layer;
    const auto opacity = Json::readDouble(o, "opacity");
    if (!opacity)
        return Result<Layer>::failure(missing("opacity"));
    const auto clip = readArray<4>(o, "clip", readDoubleValue);
    if (!clip)
        return Result<Layer>::failure(missing("clip"));
    const auto transform = readArray<6>(o, "transform", readDoubleValue);
    if (!transform)
        return Result<Layer>::failure(missing("transform"));
    layer.opacity = *opacity;
    layer.clip = *clip;
    layer.transform = *transform;
    return layer;
}

QJsonObject PlacementState::Transition::toJson() const
{
    return QJsonObject{{"effect", effect},
                       {"progress", progress},
                       {"outgoing", outgoing.toJson()},
                       {"incoming", incoming.toJson()},
                       {"outgoingFile", outgoingFile},
                       {"outgoingDestination", toArray(outgoingDestination)},
                       {"outgoingSourceCrop", toArray(outgoingSourceCrop)},
                       {"outgoingMirror", toArray(outgoingMirror)}};
}

// Checks the keys in a fixed order and reports the first bad one; later faults in the same object
// show up once that one is mended.
Result<PlacementState::Transition> PlacementState::Transition::fromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    Transition t;
    const auto effect = Json::readText(o, "effect");
    if (!effect)
        return Result<Transition>::failure(missing("effect"));
    const auto progress = Json::readDouble(o, "progress");
    if (!progress)
        return Result<Transition>::failure(missing("progress"));
    // An absent "outgoing" reaches Layer::fromJson as an undefined value, so the error then names
    // "opacity" and not "outgoing".
    auto outgoing = Layer::fromJson(o.value("outgoing"));
    if (!outgoing)
        return Result<Transition>::failure(outgoing.error());
    auto incoming = Layer::fromJson(o.value("incoming"));
    if (!incoming)
        return Result<Transition>::failure(incoming.error());
    const auto file = Json::readText(o, "outgoingFile");
    if (!file)
        return Result<Transition>::failure(missing("outgoingFile"));
    const auto destination = readArray<4>(o, "outgoingDestination", readDoubleValue);
    if (!destination)
        return Result<Transition>::failure(missing("outgoingDestination"));
    const auto crop = readArray<4>(o, "outgoingSourceCrop", readDoubleValue);
    if (!crop)
        return Result<Transition>::failure(missing("outgoingSourceCrop"));
    const auto mirror = readArray<2>(o, "outgoingMirror", readBoolValue);
    if (!mirror)
        return Result<Transition>::failure(missing("outgoingMirror"));
    // Everything has been validated by now, so these dereferences cannot meet an empty optional.
    t.effect = *effect;
    t.progress = *progress;
    t.outgoing = *outgoing;
    t.incoming = *incoming;
    t.outgoingFile = *file;
    t.outgoingDestination = *destination;
    t.outgoingSourceCrop = *crop;
    t.outgoingMirror = *mirror;
    return t;
}

QJsonObject PlacementState::Screen::toJson() const
{
    // The display number is widened to qint64 because QJsonValue has no constructor for quint32,
    // and a value above 2147483647 would not fit in an int.
    QJsonObject o{{"displayID", qint64(displayID)},
                  {"surface", toArray(surface)},
                  {"content", toArray(content)},
                  {"fit", fit},
                  {"destination", toArray(destination)},
                  {"sourceCrop", toArray(sourceCrop)},
                  {"distorts", distorts},
                  {"mirror", toArray(mirror)},
                  {"windowNumber", windowNumber}};
    // The two optional parts are left out when unset instead of being written as null; fromJson
    // takes either form as unset.
    if (file)
        o.insert("file", *file);
    if (transition)
        o.insert("transition", transition->toJson());
    return o;
}

Result<PlacementState::Screen> PlacementState::Screen::fromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    Screen s;
    const auto displayID = Json::readWholeInt64(o, "displayID");
    // The range is checked while the number is still 64 bits wide. Without it the cast to quint32
    // below would wrap: 4294967296 would become display 0.
    if (!displayID || *displayID < 0 || *displayID > std::numeric_limits<quint32>::max())
        return Result<Screen>::failure(missing("displayID"));
    const auto surface = readArray<2>(o, "surface", readWholeValue);
    if (!surface)
        return Result<Screen>::failure(missing("surface"));
    const auto content = readArray<2>(o, "content", readWholeValue);
    if (!content)
        return Result<Screen>::failure(missing("content"));
    const auto fit = Json::readText(o, "fit");
    if (!fit)
        return Result<Screen>::failure(missing("fit"));
    const auto destination = readArray<4>(o, "destination", readDoubleValue);
    if (!destination)
        return Result<Screen>::failure(missing("destination"));
    const auto crop = readArray<4>(o, "sourceCrop", readDoubleValue);
    if (!crop)
        return Result<Screen>::failure(missing("sourceCrop"));
    const auto distorts = Json::readBool(o, "distorts");
    if (!distorts)
        return Result<Screen>::failure(missing("distorts"));
    const auto mirror = readArray<2>(o, "mirror", readBoolValue);
    if (!mirror)
        return Result<Screen>::failure(missing("mirror"));
    const auto windowNumber = Json::readWholeInt64(o, "windowNumber");
    if (!windowNumber)
        return Result<Screen>::failure(missing("windowNumber"));
    const QJsonValue file = o.value("file");
    // Absent and null both leave `file` unset, but any other value that is not text is an error.
    // An empty text still counts as a file that is set.
    if (!file.isUndefined() && !file.isNull()) {
        if (!file.isString())
            return Result<Screen>::failure(missing("file"));
        s.file = file.toString();
    }
    const QJsonValue transition = o.value("transition");
    // Once a transition is present it must be complete: one bad key inside it fails the whole
    // screen.
    if (!transition.isUndefined() && !transition.isNull()) {
        auto t = Transition::fromJson(transition);
        if (!t)
            return Result<Screen>::failure(t.error());
        s.transition = *t;
    }
    s.displayID = quint32(*displayID);
    s.surface = *surface;
    s.content = *content;
    s.fit = *fit;
    s.destination = *destination;
    s.sourceCrop = *crop;
    s.distorts = *distorts;
    s.mirror = *mirror;
    s.windowNumber = *windowNumber;
    return s;
}

QJsonObject PlacementState::toJson() const
{
    QJsonArray list;
    for (const Screen& screen : screens)
        list.append(screen.toJson());
    return QJsonObject{{"startedAt", Rfc3339::format(startedAt)}, {"screens", list}};
}

Result<PlacementState> PlacementState::fromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    PlacementState state;
    const auto startedAt = Rfc3339::read(o.value("startedAt"));
    if (!startedAt)
        return Result<PlacementState>::failure(missing("startedAt"));
    // Checked separately because toArray() gives an empty list for anything that is not an array,
    // and a broken report would then read as one with no screens. A real empty array is accepted.
    if (!o.value("screens").isArray())
        return Result<PlacementState>::failure(missing("screens"));
    for (const QJsonValue& entry : o.value("screens").toArray()) {
        auto screen = Screen::fromJson(entry);
        // One bad screen fails the whole report, so a reader never gets a list with a screen
        // silently left out.
        if (!screen)
            return Result<PlacementState>::failure(screen.error());
        state.screens.append(*screen);
    }
    state.startedAt = *startedAt;
    return state;
}

// Each step returns its own message, and the target file is not touched until the folder exists
// and the JSON bytes are complete.
QString PlacementState::write(const QString& path) const
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder is already there, so repeated writes to one path pass
    // through here.
    if (!QDir().mkpath(folder))
        return QStringLiteral("the folder %1 could not be created").arg(folder);
    const Result<QByteArray> bytes = Json::writePretty(toJson());
    if (!bytes)
        return bytes.error();
    return AtomicFile::write(path, *bytes);
}

}
