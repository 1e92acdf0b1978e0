#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace tavimora::VideoImport {

// The browsers whose sign-in a link import can borrow: key to display name.
const QMap<QString, QString>& signInBrowsers();

// The browser key that a stored value names (blanks around it and letter case ignored), or none.
std::optional<QString> signInBrowser(const std::optional<QString>& value);

// The stored form of the sign-in choice: "auto", a browser key, or "off" for anything else.
QString signInSetting(const std::optional<QString>& value);

}
