#include "Shell/PageFactory.h"

#include "Controls/PageHeader.h"
#include "Controls/Theme.h"
#include "Pages/Settings/SettingsPage.h"
#include "Pages/Wallpaper/WallpaperPage.h"

#include <QDialog>
#include <QDialogButtonBox>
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

QDialog* placeholderSheet(const QString& title, const QString& text, QWidget* parent)
{
    auto* sheet = new QDialog(parent);
    sheet->setWindowTitle(title);
    auto* layout = new QVBoxLayout(sheet);
    QLabel* label = Theme::plainLabel(text, sheet);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, sheet);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    layout->addWidget(buttons);
    return sheet;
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
    Q_UNUSED(model);
    Q_UNUSED(services);
    auto* page = placeholder(QStringLiteral("Playlists"), QStringLiteral("Wallpapers that take turns."), parent);
    page->setObjectName(QStringLiteral("page.playlists"));
    return page;
}

QWidget* PageFactory::screens(AppModel& model, WindowServices& services, QWidget* parent)
{
    Q_UNUSED(model);
    Q_UNUSED(services);
    auto* page = placeholder(QStringLiteral("Screens"), QStringLiteral("What each screen shows."), parent);
    page->setObjectName(QStringLiteral("page.screens"));
    return page;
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
    Q_UNUSED(model);
    Q_UNUSED(services);
    return placeholderSheet(QStringLiteral("Choose a resolution"), picker.videoTitle, parent);
}

QDialog* PageFactory::longVideoSheet(AppModel& model, WindowServices& services, const AppModel::LongVideo& question,
                                     QWidget* parent)
{
    Q_UNUSED(model);
    Q_UNUSED(services);
    return placeholderSheet(QStringLiteral("A long video"), question.title + QStringLiteral(" (") +
                                                                question.duration + QLatin1Char(')'),
                            parent);
}

}
