#include "Diagnostics/DiagnosticNames.h"

#include <QLocale>

namespace tavimora::DiagnosticNames {

namespace {

// The C locale, not the user's: names must not change with the user's digits or calendar.
QString format(const QString& pattern, const QDateTime& date, const QTimeZone& zone)
{
    return QLocale::c().toString(date.toTimeZone(zone), pattern);
}

}

QString logFile(const QString& who, const QDateTime& at, const QTimeZone& zone)
{
    return QString(u"tavimora-" + who + u'-' + format(QStringLiteral("yyyyMMdd"), at, zone) + u".log");
}

QString bundle(const QDateTime& at, const QTimeZone& zone)
{
    return QString(u"tavimora-diagnostics-" + format(QStringLiteral("yyyyMMdd-HHmmss"), at, zone) + u".zip");
}

}
