#include "Shell/PageFactory.h"

#include "Controls/PageHeader.h"
#include "Controls/Theme.h"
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
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(sheet);
    QObject::connect(sheet, answered, dialog, &QDialog::accept);
    return dialog;
}


}

QWidget* PageFactory::library(AppModel& model, WindowServices& services, std::function<void(const QString&)> open,
                              QWidget* parent)
{
    Q_UNUSED(model);
    Q_UNUSED(services);
    Q_UNUSED(open);
    auto* page = placeholder(QStringLiteral("Library"), QStringLiteral("Your wallpapers."), parent);
    page->setObjectName(QStringLiteral("page.library"));
    return page;
}

QWidget* PageFactory::browse(AppModel& model, WindowServices& services, std::function<void(const QString&)> useVideo,
                             QWidget* parent)
{
    Q_UNUSED(model);
    Q_UNUSED(services);
    Q_UNUSED(useVideo);
    auto* page = placeholder(QStringLiteral("YouTube"), QStringLiteral("Find a video to use as a wallpaper."),
                             parent);
    page->setObjectName(QStringLiteral("page.browse"));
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
    Q_UNUSED(model);
    Q_UNUSED(services);
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("flash.bar"));
    bar->hide();
    return bar;
}

QWidget* PageFactory::playerBar(AppModel& model, WindowServices& services, std::function<void(Page)> showPage,
                                QWidget* parent)
{
    Q_UNUSED(model);
    Q_UNUSED(services);
    Q_UNUSED(showPage);
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("player.bar"));
    bar->setMinimumHeight(56);
    return bar;
}

QDialog* PageFactory::resolutionSheet(AppModel& model, WindowServices& services, const AppModel::Picker& picker,
                                      QWidget* parent)
{
    Q_UNUSED(services);
    auto* sheet = new ResolutionSheet(model, picker);
    return inDialog(sheet, QStringLiteral("Choose a resolution"), &ResolutionSheet::answered, parent);
}

QDialog* PageFactory::longVideoSheet(AppModel& model, WindowServices& services, const AppModel::LongVideo& question,
                                     QWidget* parent)
{
    Q_UNUSED(services);
    auto* sheet = new LongVideoSheet(model, question);
    return inDialog(sheet, QStringLiteral("This is a long video"), &LongVideoSheet::answered, parent);
}

}
