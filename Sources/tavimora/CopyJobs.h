#pragma once

#include "Model/AppModel.h"

#include "Library/LibraryItem.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace tavimora {

class AppDelegate;
class WallpaperLibrary;

// What the forwards-and-backwards loops and the upscaled copies do alike on the delegate's side. Main thread
// only, but for the callbacks, which a builder calls on its own thread.
namespace CopyJobs {

using JobOf = const AppModel::OptionalJob& (AppModel::*)() const;
using EditJob = void (AppModel::*)(const std::function<void(AppModel::OptionalJob&)>&);
using EditNotes = void (AppModel::*)(const std::function<void(AppModel::StringMap&)>&);

// Sets the item's note in one of the model's note maps, or with none takes it away.
void setNote(AppModel& model, EditNotes notes, const QString& itemID, const std::optional<QString>& note);

// Stores the changed item and shows it: the screens load again where it is on one, else the menu and the
// playback follow. False, with the library's reason logged under `topic`, when the library did not take it.
bool saveAndReplay(AppDelegate& delegate, const LibraryItem& item, const QString& topic);

// Whether an item of the library holds the file with this digest.
bool holdsFile(const WallpaperLibrary& library, const QString& sha256);

// A builder's callbacks, answered on `context`'s thread: each line into the log, and each fraction into the
// running job's progress while a job runs.
std::function<void(const QString&)> logLater(QObject* context);
std::function<void(double)> progressLater(QObject* context, AppModel& model, JobOf job, EditJob edit);

}

}
