#pragma once

#include "Rendering/TrimRange.h"
#include "Rendering/VideoFit.h"
#include "WallpaperContent.h"
#include "WallpaperKind.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

namespace tavimora {

// What the plan names for one screen.
struct SaverContent
{
    WallpaperKind kind = WallpaperKind::none;
    QString path;
    std::optional<QString> title;
    FitMode fit = FitMode::fill;
    std::optional<CropRect> crop;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    double trimStart = 0;
    double trimEnd = 0;
    double sharpen = 0;
    // A still picture of the content, shown in place of a web page, which the module cannot play.
    std::optional<QString> still;
    std::optional<bool> held;

    SaverContent() = default;
    SaverContent(WallpaperKind kind, QString path, std::optional<QString> title, FitMode fit);

    // The entry for one screen: the crop of exactly that screen, else the content's general crop.
    static SaverContent from(const WallpaperContent& content, const QString& screen,
                             const std::optional<QString>& title, double sharpen,
                             const std::optional<QString>& still);

    bool isHeld() const { return held.value_or(false); }
    TrimRange trim() const { return TrimRange{trimStart, trimEnd}; }
    // Whether the module shows the two alike: they differ only in what it does not use (the title, and
    // the still of anything but a web page), so a new plan need not restart what plays.
    bool showsLike(const SaverContent& other) const;

    // Strict: a required member that is missing, null or mistyped fails the entry.
    static std::optional<SaverContent> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const SaverContent&) const = default;
};

// The file through which the application tells the screen-saver module what to show.
struct SaverPlan
{
    static constexpr qint64 currentVersion = 1;
    static QString fileName() { return QStringLiteral("screensaver-plan.json"); }

    qint64 version = currentVersion;
    QDateTime written;
    bool sound = false;
    double volume = 1;
    double dim = 0;
    double saturation = 1;
    double rate = 1;
    QMap<QString, SaverContent> screens;
    std::optional<SaverContent> shared;
    std::optional<SaverContent> chosen;
    std::optional<bool> stopsFlashing;

    // A new plan written now (to the whole second, as the file keeps it).
    SaverPlan();

    bool guardsFlashes() const { return stopsFlashing.value_or(true); }
    // The chosen wallpaper, else the entry of exactly that screen, else the shared wallpaper.
    std::optional<SaverContent> content(const QString& forScreen) const;
    // Whether the other plan differs from this one in nothing but `written`.
    bool sameContent(const std::optional<SaverPlan>& other) const;

    // Non-finite numbers are written as the texts "Infinity", "-Infinity" and "NaN".
    QJsonObject toJson() const;
    static std::optional<SaverPlan> fromJson(const QJsonValue& value);

    // Creates the folder and replaces the file whole. Empty on success, else the system's description.
    QString write(const QString& path) const;
    // None for a missing or unreadable file or anything that is not a plan.
    static std::optional<SaverPlan> read(const QString& path);

    // Where the application writes the plan: beside its settings document.
    static QString pathBeside(const QString& settingsPath);
    // Where the module reads it: $TAVIMORA_SAVER_PLAN when set, else the user's Tavimora config folder.
    static QString modulePath();

    bool operator==(const SaverPlan&) const = default;
};

}
