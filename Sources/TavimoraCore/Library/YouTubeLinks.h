#pragma once

#include <QString>

#include <optional>

// The one video site that the in-app browser and the browse page are limited to.
namespace tavimora::YouTubeLinks {

inline const QString kDomain = QStringLiteral("youtube.com");
inline const QString kShortHost = QStringLiteral("youtu.be");
inline const QString kHome = QStringLiteral("https://www.youtube.com/");

bool isAllowed(const std::optional<QString>& link);
// The canonical watch address of a video of the site, or none.
std::optional<QString> videoURL(const std::optional<QString>& link);
std::optional<QString> host(const std::optional<QString>& link);

}
