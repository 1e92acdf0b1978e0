#pragma once

#include <QPointer>
#include <QWebEngineView>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace tavimora {

class AppModel;
class ElidedLabel;
class YouTubeBrowser;
struct WindowServices;

// The page of the in-app video-site browser. Closed, it explains what opening costs; open, a toolbar
// sits over the browser's one web view, which the page only lends a place: it never makes, reloads or
// deletes the view, and hands it back before its own widgets go.
class BrowsePage : public QWidget
{
    Q_OBJECT
public:
    BrowsePage(AppModel& model, WindowServices& services, QWidget* parent = nullptr);
    ~BrowsePage() override;

    // Where the web view is shown while the browser is open.
    QWidget* viewHost() const { return m_host; }

Q_SIGNALS:
    // "Use this video" with the link of the video on the page; the window shows the library grid and
    // starts the link import.
    void useVideo(const QString& link);

private:
    void refresh();
    void adoptView();
    void releaseView();
    void goHome();
    void goBack();
    void use();

    AppModel& m_model;
    WindowServices& m_services;
    QPointer<YouTubeBrowser> m_browser;
    QWidget* m_closed = nullptr;
    QLabel* m_refused = nullptr;
    QWidget* m_open = nullptr;
    QToolButton* m_home = nullptr;
    QToolButton* m_back = nullptr;
    ElidedLabel* m_status = nullptr;
    QPushButton* m_use = nullptr;
    QPushButton* m_close = nullptr;
    QWidget* m_host = nullptr;
    QPointer<QWebEngineView> m_view;
};

}
