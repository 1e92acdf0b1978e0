#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include <functional>

namespace tavimora {

// Paints `rows` of `target` with `paint` a few rows at a time, the painter set up by `prepare` once: a
// painter given a hundred rows or more hands them to Qt's own threads and waits, and pictures are made on
// pools of ours.
void paintInBands(QImage& target, QRect rows, const std::function<void(QPainter&)>& prepare,
                  const std::function<void(QPainter&)>& paint);

}
