#pragma once

#include "Model/AppModel.h"
#include "Pages/Screens/ScreenEditor.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tavimora {

class Desk;
struct WindowServices;

// The screens page: every screen where it lies on the desk, and under it the editor of the chosen one.
class ScreensPage : public QWidget
{
    Q_OBJECT
public:
    ScreensPage(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

    Desk* desk() const { return m_desk; }
    ScreenEditor* editor() const { return m_editor; }

private:
    // `fresh`: made anew even for the same screen.
    void showEditor(bool fresh = false);

    AppModel& m_model;
    Desk* m_desk = nullptr;
    QVBoxLayout* m_column = nullptr;
    QPointer<ScreenEditor> m_editor;
};

}
