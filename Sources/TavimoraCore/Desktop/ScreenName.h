#pragma once

#include <QList>
#include <QString>

namespace tavimora {

// What the window calls one screen: the monitor's own name from its EDID, else its output's name when no
// other screen has the same one, else "Screen N" (N counts from 1 in the screens' order).
QString screenName(const QString& edidName, const QString& outputName, qsizetype index,
                   const QList<QString>& allOutputNames);

// The screen's lower edge in the desktop's upward-growing coordinates, whose origin is the lower edge of
// the first screen: a screen above the first has a positive value, one below it a negative one.
double bottomEdgeUpward(double top, double height, double firstTop, double firstHeight);

}
