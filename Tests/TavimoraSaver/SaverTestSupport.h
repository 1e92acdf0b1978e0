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
// An animated WebP of `frames` 0.1 s frames on a `canvas`: the first fills it with `first`, each other is
// a 16 x 16 square moving over it. Its frames are encoded once by ffmpeg and repeated, so even thousands
// of frames on a 4K canvas take a moment to make. Empty when ffmpeg fails.
QString longWebP(const TempFolder& folder, const QString& name, QSize canvas, int frames,
                 const QColor& first);

}
