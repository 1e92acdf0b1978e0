/*
 * Builds the widgets the root view puts on screen and wires their signals to the callbacks it
 * passes in. Nothing is cached, so two calls give two independent widgets, each placed under the
 * given parent, which the caller then shows and disposes of. Pages report upward through a
 * callback, while the two sheets report by ending as accepted, which the root view reads as
 * "already answered" and so does not send its cancelling answer.
 */
#include "Shell/PageFactory.h"

#include "Controls/FlashBar.h"
#include "Controls/PageHeader.h"
#include "Controls/PlayerBar.h"
#include "Controls/Theme.h"
#include "Pages/Browse/BrowsePage.h"
#include "Pages/Library/LibraryPage.h"
#include "Pages/Link/LongVideoSheet.h"
#include "Pages/Link/ResolutionSheet.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Pages/Screens/ScreensPage.h"
#include "Pages/Settings/SettingsPage.h"
#include "Pages/Wallpaper/WallpaperPage.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace tavimora {

namespace {

// A page that is not built yet: its header and nothing else.
QWidget* placeholder(const QString& title, const QString& subtitle, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(new PageHeader(title, subtitle, page));
    layout->addStretch(1);
    return page;
}

// A question's sheet as the root view shows it: the dialog closes as accepted once the sheet answered
// through its own buttons or keys; anything else that closes it is the root view's to answer.
template <typename Sheet>
QDialog* inDialog(Sheet* sheet, const QString& title, void (Sheet::*answered)(), QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // Holds the dialog at the sheet's size hint: it grows or shrinks with the sheet's content, and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The layout reparents the sheet to the dialog, so deleting the dialog deletes the sheet too.
    layout->addWidget(sheet);
    QObject::connect(sheet, answered, dialog, &QDialog::accept);
    return dialog;
}


}

QWidget* PageFactory::library(AppModel& model, WindowServices& services, std::function<void(const QString&)> open,
                              QWidget* parent)
{
    auto* page = new LibraryPage(model, services, parent);
    // The page is also the connection's context, so the copied callback goes when the page does.
    // The root view's callback replaces this very page while the signal is still being delivered,
    // which works because it uses deleteLater() and not delete.
    QObject::connect(page, &LibraryPage::openItem, page, [open](const QString& itemID) {
        if (open)
            open(itemID);
    });
    return page;
}

QWidget* PageFactory::browse(AppModel& model, WindowServices& services, std::function<void(const QString&)> useVideo,
                             QWidget* parent)
{
    auto* page = new BrowsePage(model, services, parent);
    QObject::connect(page, &BrowsePage::useVideo, page, [useVideo](const QString& link) {
        // Calling an empty std::function throws, so a caller that passes none gets a page whose
        // signal does nothing.
        if (useVideo)
            useVideo(link);
    });
    return page;
}

QWidget* PageFactory::playlists(AppModel& model, WindowServices& services, QWidget* parent)
{
    return new PlaylistsPage(model, services, parent);
}

QWidget* PageFactory::screens(AppModel& model, WindowServices& services, QWidget* parent)
{
    return new ScreensPage(model, services, parent);
}

QWidget* PageFactory::settings(AppModel& model, WindowServices& services, QWidget* parent)
{
    return new SettingsPage(model, services, parent);
}

QWidget* PageFactory::wallpaper(AppModel& model, WindowServices& services, const QString& itemID,
                                std::function<void()> back, QWidget* parent)
{
    return new WallpaperPage(model, services, itemID, std::move(back), parent);
}

QWidget* PageFactory::flashBar(AppModel& model, WindowServices& services, QWidget* parent)
{
    Q_UNUSED(services);
    return new FlashBar(model, parent);
}

QWidget* PageFactory::playerBar(AppModel& model, WindowServices& services, std::function<void(Page)> showPage,
                                QWidget* parent)
{
    Q_UNUSED(services);
    return new PlayerBar(model, std::move(showPage), parent);
}

QDialog* PageFactory::resolutionSheet(AppModel& model, WindowServices& services, const AppModel::Picker& picker,
                                      QWidget* parent)
{
    Q_UNUSED(services);
    auto* sheet = new ResolutionSheet(model, picker, parent);
    // This sheet is itself a dialog, so it needs no wrapper: its own answer accepts it, and Escape
    // ends it as rejected.
    QObject::connect(sheet, &ResolutionSheet::answered, sheet, &QDialog::accept);
    return sheet;
}

QDialog* PageFactory::longVideoSheet(AppModel& model, WindowServices& services, const AppModel::LongVideo& question,
                                     QWidget* parent)
{
    Q_UNUSED(services);
    // Made without a parent, since inDialog() gives it one; `parent` goes to the dialog instead.
    auto* sheet = new LongVideoSheet(model, question);
    return inDialog(sheet, QStringLiteral("This is a long video"), &LongVideoSheet::answered, parent);
}

}
