#pragma once

#include "App/TavimoraSettings.h"
#include "Support/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The settings file: reading it leniently (comments and trailing commas allowed), the notes about
// entries left out, and writing it whole and atomically.
namespace tavimora::Settings {

// $XDG_CONFIG_HOME/Tavimora/settings.json.
QString defaultPath();

struct Loaded
{
    TavimoraSettings settings;
    // Empty when there is none.
    QString problem;
    // The file's bytes as read, or as written when a missing file was created; none when the file could
    // not be read or created. The application compares these with the file before it writes again.
    std::optional<QByteArray> bytes;
};

// Never fails: a missing file is created with the defaults; a file that exists but cannot be read or
// understood gives the defaults and a problem, and is left exactly as it is.
Loaded load(const std::optional<QString>& path = std::nullopt);

// Writes the document as it is (not sanitised). Empty on success, else the problem sentence. On success
// `written`, when given, receives the exact bytes now in the file.
QString save(const TavimoraSettings& settings, const std::optional<QString>& path = std::nullopt,
             QByteArray* written = nullptr);

// The file's UTF-8 bytes: pretty, keys sorted; equal documents give identical bytes. Fails when a
// number in the document is not finite.
Result<QByteArray> serialize(const TavimoraSettings& settings);

// Comments stripped, read leniently, the older power-saving key carried forward, sanitised. Fails on
// invalid JSON or a root that is not an object.
Result<TavimoraSettings> deserialize(const QString& text);

// One note per kind of entry the lenient reading left out of `read`.
QList<QString> dropped(const QString& text, const TavimoraSettings& read);

// Earlier documents kept the power-saving rule under "onBatterySaver".
TavimoraSettings carryForwardRenamedRules(const QString& text, TavimoraSettings settings);

}
