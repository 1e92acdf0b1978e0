#pragma once

#include "Pages/Library/LibraryFilter.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QToolButton;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavimora {

class AppModel;
class EmptyLibrary;
class LazyGrid;
class PageHeader;
class PageScroll;
struct WindowServices;

// The library page: the header with the import button, the library's problem, the link bar, and either
// the empty-library panel or the search row over the lazily built grid of cards. Its search, kind and
// pending removal live only as long as the page; the window builds the page afresh on every visit.
// Where the window is too low for the parts above the grid and a row of cards, the whole page scrolls,
// the grid's rows with it.
class LibraryPage : public QWidget
{
    Q_OBJECT
public:
    LibraryPage(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

    const QString& search() const { return m_search; }
    KindFilter filter() const { return m_filter; }
    // The ids the grid shows, in order.
    const QList<QString>& shownIDs() const { return m_shown; }
    LazyGrid* grid() const { return m_grid; }
    // The removal question while one is open.
    QMessageBox* removalQuestion() const { return m_question; }

    // Asks before removing the item: the question names it and, confirmed, removes exactly that item.
    void askToRemove(const QString& itemID);
    // Opens the files-and-folders picker; one choice is one import.
    void pickFiles();

Q_SIGNALS:
    // The user asked for an item's page.
    void openItem(const QString& itemID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitGridToPage();
    void fitSearchRow();
    void refreshLibrary();
    void refreshShown();
    void chooseKind(KindFilter filter);
    void refreshProblem();

    AppModel& m_model;
    WindowServices& m_services;
    QString m_search;
    KindFilter m_filter = KindFilter::all;
    QList<QString> m_shown;

    PageHeader* m_header = nullptr;
    QWidget* m_problem = nullptr;
    QLabel* m_problemText = nullptr;
    EmptyLibrary* m_empty = nullptr;
    QWidget* m_body = nullptr;
    QLineEdit* m_searchField = nullptr;
    QList<QToolButton*> m_kinds;
    QLabel* m_count = nullptr;
    LazyGrid* m_grid = nullptr;
    PageScroll* m_scroll = nullptr;
    bool m_gridWithPage = false;
    QWidget* m_kindsBox = nullptr;
    QHBoxLayout* m_searchRow = nullptr;
    QHBoxLayout* m_filterRow = nullptr;
    bool m_searchTwoLines = false;
    QPointer<QMessageBox> m_question;
};

}
