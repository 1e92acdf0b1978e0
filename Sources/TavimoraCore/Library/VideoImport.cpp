#include "Library/VideoImport.h"

namespace tavimora::VideoImport {

namespace {

QString normalised(const std::optional<QString>& value)
{
    return value ? value->trimmed().toLower() : QString();
}

}

const QMap<QString, QString>& signInBrowsers()
{
    static const QMap<QString, QString> browsers{
        {QStringLiteral("chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("safari"), QStringLiteral("Safari")},
        {QStringLiteral("firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("edge"), QStringLiteral("Microsoft Edge")},
        {QStringLiteral("brave"), QStringLiteral("Brave")},
        {QStringLiteral("chromium"), QStringLiteral("Chromium")},
        {QStringLiteral("opera"), QStringLiteral("Opera")},
        {QStringLiteral("vivaldi"), QStringLiteral("Vivaldi")},
    };
    return browsers;
}

std::optional<QString> signInBrowser(const std::optional<QString>& value)
{
    const QString key = normalised(value);
    if (signInBrowsers().contains(key))
        return key;
    return std::nullopt;
}

QString signInSetting(const std::optional<QString>& value)
{
    const QString text = normalised(value);
    if (text == u"auto")
        return text;
    if (auto key = signInBrowser(value))
        return *key;
    return QStringLiteral("off");
}

}
