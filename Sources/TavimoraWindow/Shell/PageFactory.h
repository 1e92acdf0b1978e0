#pragma once

#include "Model/AppModel.h"
#include "Shell/WindowServices.h"

#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace tavimora {

// Where the root view gets every page, bar and sheet. Each is built afresh whenever it is shown, so
// view-local state (a search text, a selection) starts empty each time. A page not built yet is a
// placeholder here; each page's line is replaced when the page exists.
namespace PageFactory {

// The library grid; `open` opens an item's wallpaper page.
QWidget* library(AppModel& model, WindowServices& services, std::function<void(const QString& itemID)> open,
                 QWidget* parent);
// The in-app browser's page; `useVideo` hands a video's link to the import.
QWidget* browse(AppModel& model, WindowServices& services, std::function<void(const QString& link)> useVideo,
                QWidget* parent);
QWidget* playlists(AppModel& model, WindowServices& services, QWidget* parent);
QWidget* screens(AppModel& model, WindowServices& services, QWidget* parent);
QWidget* settings(AppModel& model, WindowServices& services, QWidget* parent);
// One library item's page; `back` returns to the grid.
QWidget* wallpaper(AppModel& model, WindowServices& services, const QString& itemID, std::function<void()> back,
                   QWidget* parent);

// The bars under the page: the flash warning (takes no room while there is none) and the player bar,
// which may switch the window's page.
QWidget* flashBar(AppModel& model, WindowServices& services, QWidget* parent);
QWidget* playerBar(AppModel& model, WindowServices& services, std::function<void(Page)> showPage, QWidget* parent);

// The link import's questions, as window-modal dialogs the root view opens. A sheet that answered through
// its own buttons ends with accept(); one that ends otherwise (Escape, its close button, reject()) while
// the question is still pending gets the cancelling answer from the root view.
QDialog* resolutionSheet(AppModel& model, WindowServices& services, const AppModel::Picker& picker,
                         QWidget* parent);
QDialog* longVideoSheet(AppModel& model, WindowServices& services, const AppModel::LongVideo& question,
                        QWidget* parent);

}

}
