/*
 * Lets tests ask the X server what it holds about a window, compare colours, and make tiny image
 * files in memory. The window queries share Qt's own xcb connection and block until the server
 * answers; a failed request shows up as an empty list, nullopt, -1 or the last window reached. The
 * GIF and PNG bytes are assembled by hand and the JPEG is Qt's own output with a segment spliced
 * in, so a test can choose delays, cut-off data, claimed sizes or orientation.
 */
#include "SurfaceTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QtEndian>
#include <QQuickWindow>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <cstdlib>
#include <cstring>

namespace tavimora::surfacetest {

namespace {

// Needs a running QGuiApplication on the xcb platform; on another one nativeInterface gives null.
// Qt owns the connection, so it is not closed here.
xcb_connection_t* connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char* name)
{
    xcb_connection_t* c = connection();
    // The 0 is only_if_exists: an unknown name is created, so a result of 0 means the request
    // failed, not that the name is new.
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

}

QImage grabShown(QQuickWindow* window)
{
    waitUntil([&] { return window->isExposed(); });
    pump(150);
    return window->grabWindow();
}

QStringList atomNames(quint32 window, const char* property)
{
    xcb_connection_t* c = connection();
    QStringList names;
    // The length is in 4-byte units, so at most 64 atoms are read. A property that is absent or of
    // another type gives a reply with no value, hence an empty list.
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(property), XCB_ATOM_ATOM, 0, 64),
                                     nullptr);
    if (!r)
        return names;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
    const int count = xcb_get_property_value_length(r) / 4;
    for (int i = 0; i < count; ++i) {
        auto* n = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
        if (n)
            names << QString::fromLatin1(xcb_get_atom_name_name(n), xcb_get_atom_name_name_length(n));
        free(n);
    }
    free(r);
    return names;
}

std::optional<quint32> cardinal(quint32 window, const char* property)
{
    xcb_connection_t* c = connection();
    auto* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(property), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<quint32> value;
    if (r && xcb_get_property_value_length(r) >= 4)
        value = *static_cast<const quint32*>(xcb_get_property_value(r));
    free(r);
    return value;
}

// Two queries are needed: the first finds the root from any window, the second lists the root's
// children, bottom-most first. Under a window manager that reparents, these are frames, so pass a
// window through topLevelOf before looking it up here.
QList<quint32> stackingOrder(quint32 anyWindow)
{
    xcb_connection_t* c = connection();
    QList<quint32> order;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, anyWindow), nullptr);
    if (!tree)
        return order;
    auto* rootTree = xcb_query_tree_reply(c, xcb_query_tree(c, tree->root), nullptr);
    free(tree);
    if (!rootTree)
        return order;
    const xcb_window_t* children = xcb_query_tree_children(rootTree);
    for (int i = 0; i < xcb_query_tree_children_length(rootTree); ++i)
        order << children[i];
    free(rootTree);
    return order;
}

quint32 topLevelOf(quint32 window)
{
    xcb_connection_t* c = connection();
    xcb_window_t current = window;
    // Climbs until the parent is the root. The bound of 16 keeps the walk finite; if it runs out
    // or a query fails, the window reached so far is returned.
    for (int depth = 0; depth < 16; ++depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr);
        if (!tree)
            return current;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            return current;
        current = parent;
    }
    return current;
}

// Gives -1 when the extension or the reply is missing, which differs from 0: an input region with
// no rectangles, so that pointer events pass through.
int inputShapeRectangles(quint32 window)
{
    // No xcb-shape library here: ShapeGetRectangles (minor 8) is sent by hand.
    static xcb_extension_t shape = {"SHAPE", 0};
    xcb_connection_t* c = connection();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &shape);
    if (!ext || !ext->present)
        return -1;
    struct
    {
        uint8_t major;
        uint8_t minor;
        uint16_t length;
        uint32_t window;
        // The fixed part is 12 bytes, so length is 3 units of four; kind 2 asks for the input
        // region rather than the bounding or clip one.
        uint8_t kind;
        uint8_t pad[3];
    } request{0, 8, 3, window, 2, {0, 0, 0}};
    struct iovec parts[2];
    parts[0].iov_base = &request;
    parts[0].iov_len = sizeof request;
    parts[1].iov_base = nullptr;
    parts[1].iov_len = 0;
    xcb_protocol_request_t protocol{1, &shape, 8, 0};
    const unsigned int sequence = xcb_send_request(c, 0, parts + 0, &protocol);
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &error);
    free(error);
    if (!reply)
        return -1;
    uint32_t count = 0;
    // The rectangle count follows the first 8 bytes of the reply; memcpy reads it without an
    // alignment assumption.
    std::memcpy(&count, static_cast<const char*>(reply) + 8, 4);
    free(reply);
    return int(count);
}

// The tolerance is inclusive and applies per channel: with 3, 250 matches 253 but not 254. Alpha
// is ignored.
bool near(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QString describe(QColor colour)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// Each pair is a colour index (0 red, anything else blue) and a delay in hundredths of a second,
// of which 16 bits are kept.
QByteArray tinyGif(const QList<QPair<int, int>>& frames, bool truncateLastFrame)
{
    QByteArray gif("GIF89a");
    gif.append("\x01\x00\x01\x00", 4);                             // logical screen 1 x 1
    gif.append("\x80\x00\x00", 3);                                 // global table of two colours
    gif.append("\xff\x00\x00\x00\x00\xff", 6);                     // red, blue
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop for ever
    for (int i = 0; i < frames.size(); ++i) {
        const int delay = frames[i].second;
        gif.append("\x21\xf9\x04\x04", 4);
        // Low byte first: a delay of 300 is 0x012c, written as 2c 01.
        gif.append(char(delay & 0xff));
        gif.append(char((delay >> 8) & 0xff));
        gif.append("\x00\x00", 2);
        gif.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        // LZW, minimum code size 2: clear, the pixel's index, end.
        const QByteArray data = frames[i].first == 0 ? QByteArray("\x02\x02\x44\x01\x00", 5)
                                                     : QByteArray("\x02\x02\x4c\x01\x00", 5);
        if (truncateLastFrame && i == frames.size() - 1) {
            // Keeps the code size and the block length but none of the two bytes promised, and
            // leaves out the trailer; earlier frames stay whole.
            gif.append(data.left(2));
            return gif;
        }
        gif.append(data);
    }
    gif.append(';');
    return gif;
}

namespace {

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (char ch : bytes) {
        crc ^= quint8(ch);
        // One bit per turn, lowest first: 0u - (crc & 1u) is all ones when the bit is set, so the
        // polynomial is applied only then.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk;
    char length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    chunk.append(length, 4);
    // The checksum covers type and data but not the length, so these two are joined first.
    const QByteArray body = QByteArray(type, 4) + data;
    chunk.append(body);
    char crc[4];
    qToBigEndian<quint32>(crc32(body), crc);
    chunk.append(crc, 4);
    return chunk;
}

}

// Yields 57 bytes whatever the size: a reader can learn the dimensions, however huge, but finds no
// pixels to decode. Header bytes 10 to 12 stay zero, the standard compression and filter and no
// interlacing.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    QByteArray ihdr(13, 0);
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", QByteArray()) +
           pngChunk("IEND", QByteArray());
}

QByteArray jpegWithOrientation(const QImage& image, int orientation)
{
    QByteArray plain;
    QBuffer buffer(&plain);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    // APP1 "Exif", a little-endian TIFF header and one IFD holding only the orientation.
    QByteArray tiff("II\x2a\x00\x08\x00\x00\x00", 8);
    tiff.append("\x01\x00", 2);
    // Tag 0x0112, type 3 (a 16-bit number), count 1; the value then sits in the low end of a
    // four-byte field.
    tiff.append("\x12\x01\x03\x00\x01\x00\x00\x00", 8);
    tiff.append(char(orientation));
    tiff.append("\x00\x00\x00", 3);
    tiff.append("\x00\x00\x00\x00", 4);
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    QByteArray app1("\xff\xe1", 2);
    // The segment length is big-endian, unlike the TIFF part, and counts its own two bytes but not
    // the marker: 32 + 2 = 34, written 00 22.
    app1.append(char(((payload.size() + 2) >> 8) & 0xff));
    app1.append(char((payload.size() + 2) & 0xff));
    app1.append(payload);
    // The segment goes straight after the two-byte start-of-image marker.
    return plain.left(2) + app1 + plain.mid(2);
}

bool run(const QString& program, const QStringList& arguments, int milliseconds)
{
    QProcess p;
    p.start(program, arguments);
    // False on a timeout and also when the program cannot start. On a timeout, QProcess's
    // destructor kills the program as p leaves scope.
    if (!p.waitForFinished(milliseconds))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}
