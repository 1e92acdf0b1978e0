/*
 * Reads a window's pixels from Xvfb's framebuffer file, from an X image request on the root window
 * and from the widget's own grab, and measures how far the pictures agree. placeOf() comes first:
 * it turns a widget into an X screen number and a rectangle in device pixels, which framebuffer()
 * and rootCapture() then cut out. Both decode through fromPixels(), so compare() sees one pixel
 * format. ScreenShot::of() repeats the readings while the event loop runs, ok() judges the result
 * and describe() saves the pictures for a failure message. X requests go over Qt's own connection,
 * and a failed one shows up as an empty or null result.
 */
#include "ScreenReader.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace tavimora::test {

namespace {

// Null without a QGuiApplication or when Qt runs on a platform other than X11. The connection
// belongs to Qt and must not be closed here.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// xcb hands out replies allocated with malloc, so they are released with free, not delete. A
// failed request gives a null reply, which callers test before use.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

const xcb_screen_t* xScreen(xcb_connection_t* c, int index)
{
    if (!c || index < 0)
        return nullptr;
    // `rem` counts the screens still left, so an index past the last screen ends the loop and
    // gives null.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; xcb_screen_next(&it), ++i)
        if (i == index)
            return it.data;
    return nullptr;
}

quint32 bigEndian(const uchar* at)
{
    // Each byte is widened before the shift, as a top byte of 128 or more would not fit a signed
    // int once shifted by 24. Bytes 0, 0, 1, 44 give 300.
    return quint32(at[0]) << 24 | quint32(at[1]) << 16 | quint32(at[2]) << 8 | quint32(at[3]);
}

// The fields of an XWD header this reader needs (all 32-bit, most significant byte first in Xvfb's files).
struct XwdHeader
{
    quint32 headerSize, depth, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours;
};

std::optional<XwdHeader> readHeader(const uchar* data, qint64 size)
{
    // Guards the field reads below: the highest index used is 19, which ends at byte 80.
    if (size < 100)
        return std::nullopt;
    auto field = [data](int index) { return bigEndian(data + 4 * index); };
    XwdHeader h{field(0), field(3), field(4), field(5), field(7), field(11), field(12), field(19)};
    // The pixels follow the header and a colour table of 12 bytes per entry: a 160-byte header
    // with 256 colours puts them at 160 + 3072 = 3232. The sum is 64-bit so that large header
    // values cannot wrap round and pass the size check below.
    const qint64 pixels = qint64(h.headerSize) + qint64(h.colours) * 12;
    if (h.bitsPerPixel != 32 || h.depth != 24 || pixels + qint64(h.bytesPerLine) * h.height > size)
        return std::nullopt;
    return h;
}

// Lines of 32-bit pixels, least significant byte first (blue, green, red, unused), as QImage's RGB32 is
// on this machine.
QImage fromPixels(const uchar* data, int bytesPerLine, int width, int height, bool mostSignificantFirst)
{
    // Copies the pixels, so the source may be unmapped or freed afterwards. Nothing here checks
    // bounds: the caller must have made sure that `height` lines of `width` 4-byte pixels lie
    // behind `data`.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const uchar* line = data + qint64(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar* p = line + 4 * x;
            // With the least significant byte first, 10, 20, 30, 0 is blue 10, green 20, red 30;
            // with the most significant first, the unused byte leads and red is p[1].
            out[x] = mostSignificantFirst ? qRgb(p[1], p[2], p[3]) : qRgb(p[2], p[1], p[0]);
        }
    }
    return image;
}

// A folder of this process's own under the temporary folder, made at the first failure and kept after
// the run (the run's scratch folder is removed when it ends).
QString keptFolder()
{
    static const QString folder = [] {
        // The object goes out of scope at the end of this lambda, and would take the folder with
        // it if automatic removal stayed on. If no folder can be made, the temporary folder itself
        // is used.
        QTemporaryDir made(QDir::temp().filePath(QStringLiteral("tavimora-screens-XXXXXX")));
        made.setAutoRemove(false);
        return made.isValid() ? made.path() : QDir::tempPath();
    }();
    return folder;
}

}

namespace ScreenReader {

QRect inDevicePixels(const QWidget* widget, const QRect& area)
{
    // At ratio 1.5, an area at 3,5 of 101x51 becomes 5,8 and 152x77, since 4.5, 7.5, 151.5 and
    // 76.5 each round up. A null widget counts as ratio 1.
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    if (ratio == 1.0)
        return area;
    // As Qt places a child and sizes its grab: each edge and each length rounded on its own.
    return QRect(QPoint(qRound(area.x() * ratio), qRound(area.y() * ratio)),
                 (QSizeF(area.size()) * ratio).toSize());
}

Place placeOf(const QWidget* widget)
{
    Place place;
    xcb_connection_t* c = connection();
    if (!c || !widget || !widget->isVisible())
        return place;
    const QWidget* window = widget->window();
    // winId() would create a native window if there were none, so this check keeps a mere question
    // about the place from changing the widget.
    if (!window->windowHandle() || !window->testAttribute(Qt::WA_WState_Created))
        return place;
    const auto id = xcb_window_t(window->winId());
    auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!geometry)
        return place;
    // The geometry's own x and y are relative to the parent window, which is the frame once a
    // window manager has put one round it; translating 0,0 to the root gives the true position.
    auto moved = reply(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
    if (!moved)
        return place;
    // The screen number is the position of the window's root among the server's screens.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; xcb_screen_next(&it), ++i)
        if (it.data->root == geometry->root)
            place.screen = i;
    const QPoint origin(moved->dst_x, moved->dst_y);
    // A top-level window takes its size from the server; a child is scaled from its place in the
    // window and then shifted. At ratio 2, a child at 10,20 of 100x30 in a window at 300,200 lands
    // at 320,240 with 200x60.
    place.area = widget == window
                     ? QRect(origin, QSize(geometry->width, geometry->height))
                     : inDevicePixels(widget, QRect(widget->mapTo(window, QPoint()), widget->size()))
                           .translated(origin);
    return place;
}

Place frameOf(const QWidget* widget)
{
    Place place = placeOf(widget);
    xcb_connection_t* c = connection();
    if (place.area.isEmpty() || !c)
        return place;
    auto window = xcb_window_t(widget->window()->winId());
    // Climbs from parent to parent until the next one up is the root; `window` is then the
    // outermost window, or the widget's own if it has no frame.
    for (;;) {
        auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return {};
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            break;
        window = tree->parent;
    }
    auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry)
        return {};
    // The border of the outermost window is drawn outside its size.
    const int border = geometry->border_width;
    // x and y already name the outer corner of the border, so only the size grows: 800x600 with a
    // border of 2 gives 804x604.
    place.area = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
    return place;
}

QRect workArea(int screen)
{
    xcb_connection_t* c = connection();
    const xcb_screen_t* s = xScreen(c, screen);
    if (!s)
        return {};
    const auto atom = [c](const char* name) {
        // The 1 asks only for an atom that already exists, so a name no program has used gives
        // XCB_ATOM_NONE instead of being created.
        auto r =
            reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const xcb_atom_t areas = atom("_NET_WORKAREA");
    const xcb_atom_t desktop = atom("_NET_CURRENT_DESKTOP");
    if (areas == XCB_ATOM_NONE)
        return {};
    // Desktop 0 is assumed when the current desktop is not published or cannot be read.
    quint32 current = 0;
    if (desktop != XCB_ATOM_NONE) {
        auto r = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, s->root, desktop, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (r && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4)
            current = *static_cast<const quint32*>(xcb_get_property_value(r.get()));
    }
    // The property holds four numbers per desktop and the offset counts 32-bit units, so desktop 2
    // starts at 8. Fewer than 16 bytes back means no full entry for that desktop.
    auto r = reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, s->root, areas, XCB_ATOM_CARDINAL, current * 4, 4), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 16)
        return {};
    const auto* v = static_cast<const quint32*>(xcb_get_property_value(r.get()));
    return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

QString framebufferFolder()
{
    return qEnvironmentVariable("TAVIMORA_TEST_FBDIR");
}

QImage framebuffer(int screen, const QRect& area)
{
    const QString folder = framebufferFolder();
    if (folder.isEmpty() || screen < 0 || area.isEmpty())
        return {};
    QFile file(folder + QStringLiteral("/Xvfb_screen") + QString::number(screen));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Xvfb keeps the screen in this file, mapped: the mapping reads the screen as it is now.
    const uchar* data = file.map(0, file.size());
    if (!data)
        return {};
    QImage image;
    if (const auto h = readHeader(data, file.size())) {
        // An area that reaches past the screen gives a null image, not a cropped one, so a result
        // has the size asked for.
        const QRect inside = area.intersected(QRect(0, 0, int(h->width), int(h->height)));
        if (inside == area) {
            // Skips header and colour table, then whole lines, then 4 bytes per pixel: with 7680
            // bytes per line, 10,2 lies 15360 + 40 bytes into the pixels.
            const uchar* first = data + h->headerSize + qint64(h->colours) * 12 +
                                 qint64(area.y()) * h->bytesPerLine + qint64(area.x()) * 4;
            image = fromPixels(first, int(h->bytesPerLine), area.width(), area.height(), h->byteOrder == 1);
        }
    }
    file.unmap(const_cast<uchar*>(data));
    return image;
}

QImage rootCapture(int screen, const QRect& area)
{
    xcb_connection_t* c = connection();
    const xcb_screen_t* s = xScreen(c, screen);
    if (!s || area.isEmpty())
        return {};
    // The plane mask of all ones asks for every bit of each pixel.
    auto image = reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr));
    if (!image || image->depth != 24)
        return {};
    const int length = xcb_get_image_data_length(image.get());
    // The line length is worked out from the reply, so any padding at the line ends is included.
    // The check below turns away pixels packed in fewer than 4 bytes: 100 pixels need at least 400
    // bytes.
    const int bytesPerLine = length / area.height();
    if (bytesPerLine < area.width() * 4)
        return {};
    const bool msbFirst = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    return fromPixels(xcb_get_image_data(image.get()), bytesPerLine, area.width(), area.height(), msbFirst);
}

double meanLevel(const QImage& image)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            sum += qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]);
    }
    // 765 is three channels at 255, so a picture of pure red gives 255 / 765, about 0.33.
    return sum / (765.0 * rgb.width() * rgb.height());
}

Difference compare(const QImage& a, const QImage& b, int tolerance)
{
    // The default Difference is 1 and 1, so a missing picture counts as wholly different, never as
    // a match.
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return {};
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    double sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            const int dr = std::abs(qRed(l[x]) - qRed(r[x]));
            const int dg = std::abs(qGreen(l[x]) - qGreen(r[x]));
            const int db = std::abs(qBlue(l[x]) - qBlue(r[x]));
            sum += dr + dg + db;
            // One channel is enough, and the limit itself still passes: at tolerance 24 a
            // difference of 24 is ignored and 25 counts. The mean takes in the small differences
            // as well.
            if (dr > tolerance || dg > tolerance || db > tolerance)
                ++differing;
        }
    }
    const double pixels = double(left.width()) * left.height();
    return {differing / pixels, sum / (765.0 * pixels)};
}

bool same(const QImage& a, const QImage& b, double allowedShare, int tolerance)
{
    return compare(a, b, tolerance).differingShare <= allowedShare;
}

bool pressKey(const QString& key)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
    // A missing program, a run over 5 s, a crash and a non-zero exit code all give false. The wait
    // blocks this thread.
    return xdotool.waitForFinished(5000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

quint32 focusedXWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    auto focus = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The focus values 0 (none) and 1 (pointer root) are not window ids, so only larger ones are
    // returned.
    return focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT ? focus->focus : 0;
}

}

// Makes at least one pass even with settleMs at 0. When time runs out the last readings are
// returned as they are, and it is for ok() to judge them.
ScreenShot ScreenShot::of(QWidget* window, int settleMs)
{
    using namespace ScreenReader;
    ScreenShot shot;
    QElapsedTimer clock;
    clock.start();
    do {
        test::pump(50);
        shot.place = placeOf(window);
        // In a do-while loop this jumps to the time check, so a window that never appears still
        // ends the wait.
        if (shot.place.area.isEmpty())
            continue;
        const QWidget* top = window->window();
        // The grab is taken from the top-level window and cut to the widget, so it includes
        // whatever the window paints behind or over a child, as the screen does.
        const QRect inWindow(window == top ? QPoint() : window->mapTo(top, QPoint()), window->size());
        shot.grab = const_cast<QWidget*>(top)->grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32);
        // The qualified name is needed because a plain `framebuffer` means the member of
        // ScreenShot here.
        shot.framebuffer = ScreenReader::framebuffer(shot.place.screen, shot.place.area);
        shot.rootCapture = ScreenReader::rootCapture(shot.place.screen, shot.place.area);
        if (same(shot.framebuffer, shot.grab))
            break;
    } while (clock.elapsed() < settleMs);
    return shot;
}

bool ScreenShot::ok(double allowedShare) const
{
    using namespace ScreenReader;
    // The level check comes on top of the comparisons because three black pictures would agree
    // with each other; 0.04 is about 10 of 255 on average.
    return !framebuffer.isNull() && meanLevel(framebuffer) > 0.04 && same(framebuffer, grab, allowedShare) &&
           same(framebuffer, rootCapture, allowedShare);
}

QString ScreenShot::describe() const
{
    using namespace ScreenReader;
    // Numbers the calls within this process, so a later description does not overwrite the
    // pictures of an earlier one.
    static int serial = 0;
    const QString stem = keptFolder() + QStringLiteral("/screenshot-") + QString::number(++serial);
    auto line = [](const char* name, const QImage& image, const QImage& screen) {
        if (image.isNull())
            return QStringLiteral("%1: none\n").arg(QLatin1String(name));
        // Without a framebuffer picture the others are reported as 100.0% different, through the
        // default result of compare().
        const Difference d = compare(image, screen);
        return QStringLiteral(
                   "%1: mean level %2, %3% of pixels differ from the screen (mean difference %4)\n")
            .arg(QLatin1String(name))
            .arg(meanLevel(image), 0, 'f', 3)
            .arg(100 * d.differingShare, 0, 'f', 1)
            .arg(d.meanDifference, 0, 'f', 3);
    };
    QString text = QStringLiteral("window on X screen %1 at %2,%3 %4x%5\n")
                       .arg(place.screen)
                       .arg(place.area.x())
                       .arg(place.area.y())
                       .arg(place.area.width())
                       .arg(place.area.height());
    // Compared with itself the framebuffer shows 0.0%, so only its mean level tells anything in
    // this line.
    text += line("framebuffer", framebuffer, framebuffer);
    text += line("root capture", rootCapture, framebuffer);
    text += line("grab", grab, framebuffer);
    // Pictures that are missing are skipped; the first call can leave
    // screenshot-1-framebuffer.png, screenshot-1-root.png and screenshot-1-grab.png.
    for (const auto& [suffix, image] :
         {std::pair{"framebuffer", framebuffer}, std::pair{"root", rootCapture}, std::pair{"grab", grab}})
        if (!image.isNull())
            image.save(stem + QLatin1Char('-') + QLatin1String(suffix) + QStringLiteral(".png"));
    text += QStringLiteral("pictures saved as %1-*.png").arg(stem);
    return text;
}

}
