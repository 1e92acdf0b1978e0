/*
 * Moves the settings document between its file and memory. Loading reads the bytes, decodes them
 * as UTF-8, strips comments, parses, fills the structure leniently, carries over an older key and
 * then sanitises. Saving serialises first and touches the file only if that worked. Failures come
 * back as values: a problem sentence from `load` and `save`, a failed Result from the functions
 * between them.
 */
#include "App/Settings.h"

#include "App/Jsonc.h"
#include "Playback/PauseAction.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tavimora::Settings {

namespace {

Result<QJsonValue> parseStripped(const QString& text)
{
    return Json::parse(Jsonc::strip(text).toUtf8());
}

// Only an absent path selects the default; an empty string that is present is used as given.
QString pathOrDefault(const std::optional<QString>& path)
{
    return path ? *path : defaultPath();
}

}

QString defaultPath()
{
    return Paths::configFolder() + QStringLiteral("/settings.json");
}

Result<QByteArray> serialize(const TavimoraSettings& settings)
{
    Result<QByteArray> text = Json::writePretty(settings.toJson());
    // The file ends with its closing brace.
    if (text && text->endsWith('\n'))
        text.value().chop(1);
    return text;
}

Result<TavimoraSettings> deserialize(const QString& text)
{
    const Result<QJsonValue> json = parseStripped(text);
    if (!json)
        return Result<TavimoraSettings>::failure(json.error());
    const auto read = TavimoraSettings::fromJson(*json);
    if (!read)
        return Result<TavimoraSettings>::failure(
            QStringLiteral("the settings document is not a JSON object"));
    // The order matters: the carried rule is put in before sanitising, so it goes through the same
    // checks as a value read from the present key.
    return carryForwardRenamedRules(text, *read).sanitised();
}

TavimoraSettings carryForwardRenamedRules(const QString& text, TavimoraSettings settings)
{
    // The text is parsed again because the filled structure no longer shows whether a rule came
    // from the file or is the default. Text that does not parse returns the settings unchanged.
    const Result<QJsonValue> json = parseStripped(text);
    if (!json || !json->isObject())
        return settings;
    const QJsonValue power = json->toObject().value(QStringLiteral("power"));
    if (!power.isObject())
        return settings;
    const QJsonObject rules = power.toObject();
    // The present key wins whatever it holds, null included.
    if (rules.contains(QStringLiteral("onPowerSaving")))
        return settings;
    const QJsonValue old = rules.value(QStringLiteral("onBatterySaver"));
    if (!old.isString())
        return settings;
    // A name that is not a known pause action leaves the rule as it was read.
    if (const auto action = pauseActionFromSettingsName(old.toString()))
        settings.power.onPowerSaving = *action;
    return settings;
}

QList<QString> dropped(const QString& text, const TavimoraSettings& read)
{
    QList<QString> notes;
    // The structure keeps no record of skipped entries, so they are found by counting the entries
    // in the text and subtracting those in `read`.
    const Result<QJsonValue> json = parseStripped(text);
    if (!json || !json->isObject())
        return notes;
    const QJsonObject root = json->toObject();
    // With 5 playlists in the text and 3 kept, the note reads "2 playlist(s) in settings.json
    // could not be read and were left out".
    auto note = [&](qint64 inText, qint64 kept, const QString& noun) {
        const qint64 difference = inText - kept;
        if (difference < 1)
            return;
        notes.append(QStringLiteral("%1 %2 in settings.json could not be read and %3 left out")
                         .arg(difference)
                         .arg(noun, difference == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    };
    // A member that is missing or of the wrong type counts as 0 entries, so it gives no note.
    const QJsonValue lists = root.value(QStringLiteral("playlists"));
    note(lists.isArray() ? lists.toArray().size() : 0, read.playlists.size(), QStringLiteral("playlist(s)"));
    const QJsonValue monitors = root.value(QStringLiteral("monitorWallpapers"));
    note(monitors.isObject() ? monitors.toObject().size() : 0, read.monitorWallpapers.size(),
         QStringLiteral("screen setting(s)"));
    const QJsonValue flashing = root.value(QStringLiteral("flashingPaths"));
    note(flashing.isArray() ? flashing.toArray().size() : 0, read.flashingPaths.size(),
         QStringLiteral("remembered flashing file(s)"));
    return notes;
}

QString save(const TavimoraSettings& settings, const std::optional<QString>& path, QByteArray* written)
{
    const QString target = pathOrDefault(path);
    auto problem = [&](const QString& description) -> QString {
        return QStringLiteral("settings could not be saved (") + description + QStringLiteral("): ") + target;
    };
    const Result<QByteArray> bytes = serialize(settings);
    if (!bytes)
        return problem(bytes.error());
    const QString error = AtomicFile::write(target, *bytes);
    if (!error.isEmpty())
        return problem(error);
    // Set only after the write succeeded, so a failed save leaves the caller's bytes alone.
    if (written)
        *written = *bytes;
    return {};
}

Loaded load(const std::optional<QString>& path)
{
    const QString target = pathOrDefault(path);
    Loaded loaded;
    const AtomicFile::ReadResult file = AtomicFile::read(target);
    // Only a missing file leads to a write. A file that exists but cannot be read takes the branch
    // further down, so defaults never replace its contents.
    if (file.status == AtomicFile::ReadStatus::missing) {
        QByteArray written;
        // `loaded.settings` still holds the defaults here. If saving them fails, they are returned
        // all the same, with the problem set and `bytes` left empty.
        loaded.problem = save(loaded.settings, target, &written);
        if (loaded.problem.isEmpty())
            loaded.bytes = written;
        return loaded;
    }
    // Builds a fresh value, so a failure at any later step returns plain defaults without bytes.
    auto unreadable = [&](const QString& description) -> Loaded {
        Loaded failed;
        failed.problem = QStringLiteral("settings file could not be read (") + description +
                         QStringLiteral("); using defaults: ") + target;
        return failed;
    };
    if (file.status == AtomicFile::ReadStatus::unreadable)
        return unreadable(file.error);
    const std::optional<QString> text = Json::decodeUtf8(file.bytes);
    if (!text)
        return unreadable(QStringLiteral("the file is not UTF-8 text"));
    Result<TavimoraSettings> settings = deserialize(*text);
    if (!settings)
        return unreadable(settings.error());
    loaded.settings = std::move(settings).value();
    // These are the raw bytes, not a new serialisation, which would lose comments and layout and
    // so differ from a file nobody had changed.
    loaded.bytes = file.bytes;
    return loaded;
}

}
