#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Which log files are old enough to delete.
namespace tavimora::LogRetention {

inline constexpr qint64 keepDays = 7;

// One file as the retention rule sees it.
struct Entry
{
    QString name;
    QDateTime written;
    bool operator==(const Entry&) const = default;
};

// The names, in input order, of the entries written strictly before now minus keepDays fixed
// 86400-second days. A negative keepDays keeps everything.
QStringList expired(const QList<Entry>& files, qint64 keepDays, const QDateTime& now);

}
