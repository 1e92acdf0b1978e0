#pragma once

#include <QMainWindow>

class QAction;
class QScreen;
class QTimer;

namespace tavimora {

class SettledMove;

class AppModel;
class RootView;
struct WindowServices;

// The one main window ("tavimora.main"): the root view and the menu bar. Made once, at the first opening,
// and kept; closing only hides it. The content below the menu bar is 1120 × 740 at first where the screen
// has room for it, and never less than 860 × 600 unless the screen's work area (the monitor less the
// desktop's panels on it, as `WorkArea::of` answers) is smaller. Each opening keeps the whole frame, title
// bar and menu, within that area; moved to another screen, the window takes that screen's measure once it
// stands still. The frame is kept between runs only when `rememberFrame` is set (a run on the default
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
    // Keeps the frame now (only a window that remembers its frame), on disk when this returns.
    void saveFrame();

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
    // The window manager's frame around the window, a likely one until it is known.
    QMargins frameMargins() const;
    QScreen* screenHolding() const;
    // The content's least size, given way to a screen whose work area is smaller.
    void fitLeastSize();
    // Shrinks and moves the frame into the screen's work area.
    void keepOnScreen();
    void placeOnceFramed();
    void editFocused(const char* slot);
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
    // A move to another screen is answered once the window stops moving, and a move soon after too.
    SettledMove* m_moved = nullptr;
    // Shown, and the frame not yet measured since.
    bool m_placePending = false;
    bool m_followsScreen = false;
    // Until the window manager has framed the window: the size it was built at or restored to, fitted
    // again once the frame is known, and whether it is centred.
    QSize m_asked;
    bool m_centred = false;
    QSize m_fitted;
};

}
