#pragma once

#include "Library/LibraryItem.h"
#include "Rendering/VideoFit.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QTimer;

namespace tavimora {

class AppModel;

// The wallpaper page's picture of its item as the desktop will show it: the item's own picture (a frame
// of a video, at its trim start) read off the GUI thread at the size the box needs, with the item's crop,
// fit and mirroring applied in a 16:9 box with rounded corners that stands for the main screen. The box takes
// its height from its width, so it is 16:9 from the first layout on. Web pages and files that cannot be read
// show the library's thumbnail, and a thumbnail written later; while nothing has come, the kind's symbol and
// label.
class ItemPreview : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 12;

    ItemPreview(AppModel& model, const LibraryItem& item, QWidget* parent = nullptr);

    void setItem(const LibraryItem& item);
    const LibraryItem& item() const { return m_item; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override { return {640, 360}; }
    QSize minimumSizeHint() const override { return {160, 90}; }

    // The whole picture as read (the full frame, before crop and mirroring); null before it comes.
    const QImage& picture() const { return m_picture; }
    bool hasPicture() const { return !m_picture.isNull(); }
    bool isLoading() const { return m_pending > 0; }
    // Where the shown part lands in the widget.
    QRectF shownRect() const;
    // The screen the box stands for, in pixels: the main screen's width at 16:9 (1920 × 1080 while no
    // screen is known). Fill, fit and stretch depend only on its shape; center shows the picture at its
    // own size against it.
    QSize standInScreen() const;

Q_SIGNALS:
    // A read finished and its result was stored.
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The item's own picture: its file and where in it; empty for a kind without one.
    QString ownKey() const;
    // What is read: the own picture, or the thumbnail at its generation; a change reads again.
    QString sourceKey() const;
    // The whole frame's size, in device pixels, that fills the box at the item's crop.
    QSize wantedSize() const;
    void considerLoading();
    void load();
    void finish(qint64 serial, const QImage& image, bool whole);
    // The item's own size in pixels, upright as the picture was read; the picture's when the item has none.
    QSize contentSize() const;
    // Where the picture lands in a box of `box` (the desktop's rule, scaled from the stand-in screen), and
    // which part of it shows.
    VideoPlacement placementIn(QSizeF box) const;

    AppModel& m_model;
    LibraryItem m_item;
    QImage m_picture;
    // The picture is the source at its own size: no larger read can help.
    bool m_whole = false;
    QString m_loadedKey;
    // The own picture whose read found nothing; the thumbnail stands for it.
    QString m_ownUnread;
    QSize m_loadedFor;
    qint64 m_serial = 0;
    int m_pending = 0;
    QTimer* m_grown = nullptr;

    // The shown part scaled for the box, made once per picture, crop, mirroring and size.
    QPixmap m_scaled;
    QString m_scaledKey;
};

}
