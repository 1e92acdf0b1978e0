#pragma once

#include "App/MonitorAssignment.h"
#include "Library/Playlist.h"
#include "Playback/AccessibilitySettings.h"
#include "Playback/PowerSettings.h"
#include "Rendering/Enhance.h"
#include "Rendering/VideoFit.h"
#include "Screensaver/ScreensaverSettings.h"
#include "Support/Result.h"
#include "WallpaperKind.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// The global sharpening section.
struct EnhanceSettings
{
    QString resampler = QStringLiteral("default");
    double sharpness = 0;
    double threshold = 0;

    // The renderer's value: the resampler parsed leniently, both amounts in 0...1 (non-finite 0).
    Enhance enhance() const;
    EnhanceSettings sanitised() const;

    static std::optional<EnhanceSettings> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const EnhanceSettings&) const = default;
};

// The link-import section.
struct ImportSettings
{
    static constexpr qint64 minimumHeight = 144;
    static constexpr qint64 maximumHeight = 4320;

    // 0 means no preference; otherwise 144...4320.
    qint64 preferredHeight = 0;
    bool includeAudio = false;
    bool askWhenUnavailable = true;
    // "off", "auto" or a browser key.
    QString signInBrowser = QStringLiteral("off");

    ImportSettings sanitised() const;

    static std::optional<ImportSettings> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const ImportSettings&) const = default;
};

// The downloader section.
struct ToolSettings
{
    bool autoUpdateDownloader = true;

    static std::optional<ToolSettings> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const ToolSettings&) const = default;
};

// Transitions between wallpapers.
struct TransitionSettings
{
    bool enabled = false;
    QString defaultId = QStringLiteral("crossBlend");
    double seconds = 1.2;
    qint64 maxConcurrent = 1;

    // Seconds in 0.2...5 (non-finite 1.2), a registered effect's id (else crossBlend), 1...8 at once.
    TransitionSettings sanitised() const;
    // 0 when disabled.
    double effectiveSeconds() const;

    static std::optional<TransitionSettings> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const TransitionSettings&) const = default;
};

// What the application showed last.
struct LastWallpaper
{
    WallpaperKind kind = WallpaperKind::none;
    std::optional<QString> path;
    FitMode fit = FitMode::fill;
    bool muted = true;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    double volume = 1.0;
    std::optional<QString> itemID;

    static std::optional<LastWallpaper> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const LastWallpaper&) const = default;
};

// A file outside the library that was seen to flash beyond the limit.
struct FlashingPath
{
    QString path;
    QDateTime flashedAt;
    qint64 peakFlashesPerSecond = 0;

    // All three members are required; a date that is not an internet date-time fails with "not a date: ".
    static Result<FlashingPath> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    // The first entry whose path equals `path` ignoring letter case.
    static std::optional<FlashingPath> find(const QList<FlashingPath>& list,
                                            const std::optional<QString>& path);
    // The new entry first, any older entry of the same path (ignoring case) dropped, cut to `keep` entries.
    static QList<FlashingPath> remember(const QList<FlashingPath>& list, const QString& path,
                                        const QDateTime& when, qint64 peak, qint64 keep);

    bool operator==(const FlashingPath&) const = default;
};

// The settings document: everything the user can set and the little the application remembers.
struct TavimoraSettings
{
    PowerSettings power;
    AccessibilitySettings accessibility;
    EnhanceSettings enhance;
    QList<Playlist> playlists;
    std::optional<QString> activePlaylist;
    std::optional<LastWallpaper> lastWallpaper;
    QList<FlashingPath> flashingPaths;
    MonitorAssignmentMap monitorWallpapers;
    bool firstRunShown = false;
    ImportSettings import;
    ToolSettings tools;
    TransitionSettings transitions;
    ScreensaverSettings screensaver;

    TavimoraSettings sanitised() const;

    // Lenient at every level: a section, field or entry that does not read takes its default or is left
    // out. Fails only when the value is not an object.
    static std::optional<TavimoraSettings> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const TavimoraSettings&) const = default;
};

}
