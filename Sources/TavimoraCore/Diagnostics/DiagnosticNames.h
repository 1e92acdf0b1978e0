#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// File names of the daily log files and of the diagnostics bundle. Names carry the local wall-clock
// date, always in Western digits, so the day changes at local midnight.
namespace tavimora::DiagnosticNames {

// "tavimora-" + who + "-yyyyMMdd.log"; the application's own log is who "app".
QString logFile(const QString& who, const QDateTime& at, const QTimeZone& zone = QTimeZone::systemTimeZone());

// "tavimora-diagnostics-yyyyMMdd-HHmmss.zip".
QString bundle(const QDateTime& at, const QTimeZone& zone = QTimeZone::systemTimeZone());

}
