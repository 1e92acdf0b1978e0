#pragma once

#include "Model/AppModel.h"

#include <QWidget>

namespace tavimora {

// The question whether to fetch a video that is long for a wallpaper. Return does nothing here: fetching
// a large file takes a deliberate click.
class LongVideoSheet : public QWidget
{
    Q_OBJECT
public:
    LongVideoSheet(AppModel& model, const AppModel::LongVideo& long_, QWidget* parent = nullptr);

Q_SIGNALS:
    // The application has the answer; whoever shows the sheet may now close it.
    void answered();

private:
    void answer(bool go);

    AppModel& m_model;
};

}
