#pragma once

#include "Screensaver/SaverPlan.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tavimora::test {

class TempFolder;

// Collects the module's log lines ("[MARK] …") while it lives.
class SaverLines
{
public:
    SaverLines();
    ~SaverLines();
    QStringList lines() const;
    int count(const QString& part) const;
    bool has(const QString& part) const { return count(part) > 0; }
    void clear();
};

QString writeStill(const TempFolder& folder, const QString& name, const QColor& colour,
                   QSize size = {64, 48});
SaverContent stillContent(const QString& path);
// A plan written at `secondsAfter` past a fixed moment, so each rewrite gets a new stamp.
SaverPlan planAt(int secondsAfter);
bool near(const QColor& actual, const QColor& expected, int tolerance = 24);

}
