#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;

namespace tavimora {

class AppModel;
struct WindowServices;

// The model's current notice, floating over the top of the page: an icon, the message (whole, as many
// lines as it takes, scrolling only where the page is too low for it) and a close button. A confirmation
// goes 4 s after the banner shows it; a problem stays until it is closed or replaced. The banner only ever
// clears the notice.
class NoticeBanner : public QWidget
{
    Q_OBJECT
public:
    NoticeBanner(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

    // The size the banner takes with at most `width` and `height` on offer: as wide as its content,
    // wrapping beyond, and as high as its lines, scrolling beyond.
    QSize sizeFor(int width, int height = QWIDGETSIZE_MAX) const;
    QLabel* message() const { return m_message; }

Q_SIGNALS:
    // The banner's content or visibility changed; the page area places it again.
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void startWait();

    AppModel& m_model;
    WindowServices& m_services;
    QLabel* m_icon;
    QLabel* m_message;
    QScrollArea* m_scroll;
    QToolButton* m_close;
    QPointer<QTimer> m_wait;
    QUuid m_waitingFor;
    bool m_onScreen = false;
};

}
