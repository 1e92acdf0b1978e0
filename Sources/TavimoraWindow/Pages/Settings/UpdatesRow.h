#pragma once

#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace tavimora {

class AppModel;
struct WindowServices;

// The application's own updates in the General panel: automatic checks, a check now, and one line on
// the version and the last check. Absent, divider and all, in a copy that runs no update service and
// has no reason to give.
class UpdatesRow : public QWidget
{
    Q_OBJECT
public:
    UpdatesRow(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

private:
    void showModel();

    AppModel& m_model;
    WindowServices& m_services;
    QFrame* m_divider;
    QCheckBox* m_automatic;
    QLabel* m_status;
    QPushButton* m_check;
};

}
