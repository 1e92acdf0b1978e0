#pragma once

#include "Model/AppModel.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QDialog;
class QMimeData;
class QSplitter;

namespace tavimora {

class NoticeBanner;
class Sidebar;
struct WindowServices;

// Everything inside the main window: the sidebar beside the page area (the page with the notice banner
// over its top, a divider, the flash bar and the player bar). It owns the navigation (which page, and
// whether the library shows one wallpaper's page), takes file drops anywhere in the window, opens the
// sheets the model asks for and follows the page requests posted on the model.
class RootView : public QWidget
{
    Q_OBJECT
public:
    // The window's least width: there the sidebar is at its narrowest and the page has the rest.
    static constexpr int kLeastWidth = 860;

    RootView(AppModel& model, WindowServices& services, QWidget* parent = nullptr);
    ~RootView() override;

    Page page() const { return m_page; }
    const std::optional<QString>& detailID() const { return m_detailID; }
    bool dropTargeted() const { return m_dropTargeted; }

    // The navigation events: another page (also closes a wallpaper page), an item's wallpaper page, and
    // back to the grid.
    void showPage(Page page);
    void openItem(const QString& itemID);
    void closeItem();

    QWidget* currentPage() const { return m_content; }
    Sidebar* sidebar() const { return m_sidebar; }
    NoticeBanner* banner() const { return m_banner; }
    QSplitter* splitter() const { return m_splitter; }
    QWidget* dropOverlay() const { return m_overlay; }
    QWidget* flashBar() const { return m_flashBar; }
    QWidget* playerBar() const { return m_playerBar; }
    // The sheets open now, or null.
    QDialog* welcomeSheet() const { return m_welcome.dialog; }
    QDialog* resolutionSheet() const { return m_picker.dialog; }
    QDialog* longVideoSheet() const { return m_long.dialog; }

    // The local file paths a drag carries, in order; web links and other data are not taken.
    static QList<QString> droppedPaths(const QMimeData* data);

    // The window came on screen or left it: sheets open with it and are put away (unanswered) with it.
    void windowShown();
    void windowHidden();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Sheet
    {
        QPointer<QDialog> dialog;
        // Answered by the sheet itself, or taken away because the model's question went.
        bool settled = false;
    };

    void navigate(Page page);
    void rebuildContent();
    void placePageArea();
    void setDropTargeted(bool targeted);
    void handleDrop(const QList<QString>& paths);
    void syncSheets();
    void openSheet(Sheet& sheet, QDialog* dialog, std::function<void()> cancel);
    void takeAway(Sheet& sheet);

    AppModel& m_model;
    WindowServices& m_services;
    Page m_page = Page::library;
    std::optional<QString> m_detailID;
    bool m_dropTargeted = false;
    // Whether the drag under way carries local files, read when it enters a widget and not at every move.
    bool m_dragCarriesFiles = false;
    bool m_windowShown = false;

    QSplitter* m_splitter = nullptr;
    Sidebar* m_sidebar = nullptr;
    QWidget* m_pageArea = nullptr;
    QWidget* m_pageHost = nullptr;
    QWidget* m_content = nullptr;
    QString m_contentKey;
    NoticeBanner* m_banner = nullptr;
    QWidget* m_flashBar = nullptr;
    QWidget* m_playerBar = nullptr;
    QWidget* m_overlay = nullptr;

    Sheet m_welcome;
    Sheet m_picker;
    Sheet m_long;
    std::optional<AppModel::Picker> m_pickerShown;
    std::optional<AppModel::LongVideo> m_longShown;
    bool m_welcomeEnded = false;
};

}
