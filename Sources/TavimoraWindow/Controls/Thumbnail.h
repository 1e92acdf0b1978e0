#pragma once

#include "Library/LibraryItem.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace tavimora {

class AppModel;

// A library item's picture, cropped and mirrored as the desktop shows it, over a backdrop, or the kind's
// symbol and label while there is none. The file is read and decoded off the GUI thread, again whenever
// the view comes on screen or its key ("path#generation") changes; a read started for an older key is
// dropped when it finishes. The view has no size of its own: its user gives it one.
class Thumbnail : public QWidget
{
    Q_OBJECT
public:
    Thumbnail(AppModel& model, const LibraryItem& item, QWidget* parent = nullptr);

    const LibraryItem& item() const { return m_item; }
    void setItem(const LibraryItem& item);

    // The key of the picture the view wants: the thumbnail's path, "#", the model's thumbnail generation.
    QString key() const;
    bool hasPicture() const { return !m_image.isNull(); }
    const QImage& picture() const { return m_image; }
    // A read is under way.
    bool isLoading() const { return m_pending > 0; }
    // Thumbnail files read and decoded so far by every view; reads skipped before decoding do not count.
    static qint64 filesRead();
    // The picture's stand-in: the kind's symbol over its label, centred in the widget.
    static void paintPlaceholder(QPainter& painter, const QWidget& widget, const LibraryItem& item);

    QSize sizeHint() const override { return {160, 90}; }
    // Rounds the view's corners; 0 (the default) keeps them square.
    void setCornerRadius(qreal radius);

Q_SIGNALS:
    // A read finished and its result was stored (a picture or none).
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void load();
    void finish(qint64 serial, const QString& key, const QImage& image);

    AppModel& m_model;
    LibraryItem m_item;
    QImage m_image;
    // The picture cropped and mirrored as the item asks, for the look it was made for.
    QImage m_shown;
    QString m_shownFor;
    QPixmap m_scaled;
    qint64 m_scaledFrom = 0;
    QString m_loadedKey;
    qint64 m_serial = 0;
    // The serial of the read this view still wants, seen by queued reads: one that is no longer wanted
    // (the view was handed another item, or scrolled away and hidden) is skipped before it decodes.
    std::shared_ptr<std::atomic<qint64>> m_wanted = std::make_shared<std::atomic<qint64>>(0);
    int m_pending = 0;
    qreal m_cornerRadius = 0;
};

}
