#pragma once

#include "Controls/CommitSlider.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <cmath>

namespace tavimora::test {

// Input the settings tests give the page the way a person does: through the pop-up's list, a click on
// a switch, a drag of a slider's handle.

template <class T> T* byId(QWidget& root, const QString& id)
{
    return root.findChild<T*>(id);
}

// Opens the pop-up and clicks the row that shows `text`.
inline bool pick(QComboBox* box, const QString& text)
{
    const int row = box->findText(text);
    if (row < 0)
        return false;
    box->showPopup();
    QAbstractItemView* list = box->view();
    if (!QTest::qWaitForWindowExposed(list->window()))
        return false;
    const QRect place = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    QTest::qWait(20);
    return !list->window()->isVisible();
}

inline void click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
}

// Holds the handle, moves it to where `value` lies and lets go: the release commits.
inline void drag(QSlider* slider, double value, double lower, double upper)
{
    const int position =
        int(std::lround((value - lower) / (upper - lower) * (slider->maximum() - slider->minimum())));
    slider->setSliderDown(true);
    slider->setSliderPosition(position);
    slider->setSliderDown(false);
}

}
