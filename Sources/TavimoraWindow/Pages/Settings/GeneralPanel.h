#pragma once

#include "Controls/Panel.h"

class QCheckBox;
class QLabel;

namespace tavimora {

class AppModel;
struct WindowServices;

// The settings about Tavimora itself: starting at login, its updates, diagnostics, and where the
// settings file and the library are.
class GeneralPanel : public Panel
{
    Q_OBJECT
public:
    GeneralPanel(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showModel();

    AppModel& m_model;
    QCheckBox* m_launchAtLogin;
    QLabel* m_loginProblem;
    QLabel* m_settingsPath;
    QLabel* m_libraryPath;
};

}
