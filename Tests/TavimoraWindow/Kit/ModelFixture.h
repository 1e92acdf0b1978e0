#pragma once

#include "FakeTimers.h"
#include "RecordingActions.h"

#include "Model/AppModel.h"
#include "Shell/WindowServices.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace tavimora::test {

// A library item as the import makes it: id, kind, "items/<id>/<file>", title.
LibraryItem makeItem(const QString& id, WallpaperKind kind, const QString& fileName,
                     const QString& title = QString());

// A row of the resolution question at `height`: playable up to 2160, above that with the warning a machine
// that cannot play it gives.
AppModel::PickerRow pickerRow(int height);

// A model with recording actions, fake timers and a clock, and recording pickers and openers, filled
// with what a test needs. Builder calls return the fixture, so a test reads as one chain:
//   ModelFixture f; f.item("0000000000a1", WallpaperKind::image, "a.png").screen("s1", "Left", true);
struct ModelFixture
{
    AppModel model;
    RecordingActions actions;
    FakeTimers timers;
    WindowServices services;
    // What the services were asked: the addresses opened, and how often the picker was shown.
    QList<QUrl> openedUrls;
    int pickerShown = 0;
    // What the picker answers next; empty means the user cancelled (no answer).
    QList<QString> pickerAnswer;

    ModelFixture();

    ModelFixture& item(const LibraryItem& item);
    ModelFixture& item(const QString& id, WallpaperKind kind, const QString& fileName,
                       const QString& title = QString());
    // A screen; the first one added is placed at x 0, later ones to the right of the one before.
    ModelFixture& screen(const QString& stableID, const QString& name, bool isMain = false, qint64 width = 1920,
                         qint64 height = 1080);
    ModelFixture& playlist(const QString& name, const QList<QString>& itemIDs);
    // Thumbnails: the model resolves an item's thumbnail to this folder's "<id>.jpg" (else "/").
    ModelFixture& thumbnailsIn(const QString& folder);
    // The model without actions, as after the application has gone.
    ModelFixture& withoutActions();
};

}
