#pragma once

#include "Model/AppModel.h"
#include "Model/PageInfo.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace tavimora {

struct WindowServices;

// One page's row in the sidebar: its symbol and title, the whole width clickable.
class SidebarRow : public QAbstractButton
{
    Q_OBJECT
public:
    SidebarRow(Page page, QWidget* parent = nullptr);
    Page page() const { return m_page; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Page m_page;
    bool m_hovered = false;
};

// The application's title over the list of pages. Choosing another page asks for it; clicking the page
// already shown is a reselection (it closes an open wallpaper page). Up and Down move between rows.
class Sidebar : public QWidget
{
    Q_OBJECT
public:
    Sidebar(WindowServices& services, QWidget* parent = nullptr);

    // Shows `page` as the current one; sends nothing.
    void setPage(Page page);
    Page page() const { return m_page; }
    SidebarRow* row(Page page) const;

Q_SIGNALS:
    void pageChosen(Page page);
    void reselected(Page page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clicked(SidebarRow* row);

    QList<SidebarRow*> m_rows;
    Page m_page = Page::library;
};

}
