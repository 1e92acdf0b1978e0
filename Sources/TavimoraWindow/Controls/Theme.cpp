#include "Controls/Theme.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace tavimora::Theme {

QColor crimson()
{
    static const QColor colour = QColor::fromRgbF(0.788f, 0.122f, 0.149f, 1.0f);
    return colour;
}

void tint(QWidget* widget)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, crimson());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, crimson());
    }
    widget->setPalette(palette);
}

void makeSecondary(QWidget* widget)
{
    QPalette palette = widget->palette();
    const QColor text = palette.color(QPalette::WindowText);
    QColor secondary = text;
    secondary.setAlphaF(0.62f);
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget->setPalette(palette);
}

namespace {

QFont scaled(double factor, QFont::Weight weight)
{
    QFont font = QApplication::font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(base * factor);
    font.setWeight(weight);
    return font;
}

struct SymbolIcon
{
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, SymbolIcon>& symbols()
{
    static const QHash<QString, SymbolIcon> table{
        {QStringLiteral("photo.stack"), {"folder-pictures", QStyle::SP_DirIcon}},
        {QStringLiteral("play.rectangle"), {"video-x-generic", QStyle::SP_MediaPlay}},
        {QStringLiteral("list.bullet.rectangle"), {"view-list", QStyle::SP_FileDialogListView}},
        {QStringLiteral("display.2"), {"video-display", QStyle::SP_ComputerIcon}},
        {QStringLiteral("gearshape"), {"preferences-system", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("photo"), {"image-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("sparkles.rectangle.stack"), {"image-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("film"), {"video-x-generic", QStyle::SP_MediaPlay}},
        {QStringLiteral("globe"), {"applications-internet", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("questionmark.square.dashed"), {"dialog-question", QStyle::SP_MessageBoxQuestion}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-ok", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("xmark"), {"window-close", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("pause.fill"), {"media-playback-pause", QStyle::SP_MediaPause}},
        {QStringLiteral("play.fill"), {"media-playback-start", QStyle::SP_MediaPlay}},
        {QStringLiteral("forward.end.fill"), {"media-skip-forward", QStyle::SP_MediaSkipForward}},
        {QStringLiteral("forward.fill"), {"media-seek-forward", QStyle::SP_MediaSeekForward}},
        {QStringLiteral("plus"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("speaker.slash.fill"), {"audio-volume-muted", QStyle::SP_MediaVolumeMuted}},
        {QStringLiteral("speaker.wave.2.fill"), {"audio-volume-high", QStyle::SP_MediaVolume}},
        {QStringLiteral("rectangle.inset.filled"), {"view-fullscreen", QStyle::SP_TitleBarMaxButton}},
        {QStringLiteral("battery.25"), {"battery-low", QStyle::SP_DriveHDIcon}},
        {QStringLiteral("slider.horizontal.3"), {"preferences-other", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("arrow.down.doc"), {"document-import", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.left"), {"go-previous", QStyle::SP_ArrowBack}},
        {QStringLiteral("house"), {"go-home", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("link"), {"insert-link", QStyle::SP_FileLinkIcon}},
    };
    return table;
}

}

QFont largeTitleFont() { return scaled(1.7, QFont::DemiBold); }
QFont titleFont() { return scaled(1.5, QFont::DemiBold); }
QFont title2Font() { return scaled(1.3, QFont::DemiBold); }
QFont headlineFont() { return scaled(1.0, QFont::DemiBold); }
QFont calloutFont() { return scaled(0.95, QFont::Normal); }
QFont captionFont() { return scaled(0.85, QFont::Normal); }

QIcon symbol(const QString& name)
{
    // Without a desktop session Qt looks only in hicolor; the Adwaita theme Debian ships has the rest.
    static const bool fallbackSet = [] {
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(fallbackSet);
    const auto found = symbols().constFind(name);
    if (found == symbols().constEnd())
        return QIcon::fromTheme(name, QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(found->themeName));
    return themed.isNull() ? QApplication::style()->standardIcon(found->fallback) : themed;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style=\"margin:0; white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}
