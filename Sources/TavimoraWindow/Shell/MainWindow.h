#pragma once

#include <QMainWindow>

class QAction;
class QTimer;

namespace tavimora {

class AppModel;
class RootView;
struct WindowServices;

// The one main window ("tavimora.main"): the root view and the menu bar. Made once, at the first opening,
// and kept; closing only hides it. The content below the menu bar is 1120 × 740 at first and never less
// than 860 × 600. The frame is kept between runs only when `rememberFrame` is set (a run on the default
// settings file); it is saved shortly after each move or resize, and on closing.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(AppModel& model, WindowServices& services, bool rememberFrame, QWidget* parent = nullptr);
    ~MainWindow() override;

    RootView* rootView() const { return m_root; }
    bool remembersFrame() const { return m_rememberFrame; }
    // Shows the window, raises it and asks for the keyboard focus.
    void bringToFront();

    // The settings group and key the frame is kept under.
    static QString frameKey();

    QAction* settingsAction() const { return m_settingsAction; }
    QAction* importAction() const { return m_importAction; }
    QAction* quitAction() const { return m_quitAction; }
    QAction* fullScreenAction() const { return m_fullScreenAction; }

Q_SIGNALS:
    // Menu items the application answers: "Settings…", "Import…", "Quit Tavimora".
    void settingsRequested();
    void importRequested();
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenu();
    void editFocused(const char* slot);
    void saveFrame();
    void frameChanged();
    void showAbout();

    AppModel& m_model;
    WindowServices& m_services;
    bool m_rememberFrame;
    RootView* m_root;
    QAction* m_settingsAction = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_fullScreenAction = nullptr;
    QTimer* m_frameSave = nullptr;
};

}
