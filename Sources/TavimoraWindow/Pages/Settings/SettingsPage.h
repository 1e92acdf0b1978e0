#pragma once

#include <QScrollArea>

class QWidget;

namespace tavimora {

class AppModel;
struct WindowServices;

// The settings page: a header, a warning while settings.json cannot be written, and the panels from
// General to Link import, in one scrolling column.
class SettingsPage : public QScrollArea
{
    Q_OBJECT
public:
    SettingsPage(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

private:
    void showModel();

    AppModel& m_model;
    QWidget* m_readOnly;
};

}
