#include "Surfaces/DisplayInfo.h"

#include "Surfaces/XcbSupport.h"

#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace tavimora {

namespace {

using Xcb::connection;
using Xcb::reply;

QString atomName(xcb_connection_t* c, xcb_atom_t atom)
{
    auto r = reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!r)
        return {};
    return QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

// One monitor the way Qt's xcb backend turns it into a QScreen: its name, place, pixel size and first
// output.
struct Candidate
{
    xcb_window_t root = 0;
    xcb_randr_output_t output = 0;
    QString name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// A request to an extension the server lacks would close Qt's own connection: ask first.
bool hasMonitors(xcb_connection_t* c)
{
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present)
        return false;
    auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    return version && (version->major_version > 1 || version->minor_version >= 5);
}

// The X screen DISPLAY names, whose main monitor Qt puts first in its list of screens.
int defaultScreenNumber()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    const bool parsed = xcb_parse_display(nullptr, &host, &display, &screen) != 0;
    free(host);
    return parsed ? screen : 0;
}

// Every X screen's monitors in the order Qt lists its screens: the default X screen's main monitor (its
// first when none is marked), then the rest, X screen by X screen.
QList<Candidate> candidates(xcb_connection_t* c)
{
    QList<Candidate> list;
    if (!hasMonitors(c))
        return list;
    const int defaultScreen = defaultScreenNumber();
    int first = -1;
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++number) {
        const xcb_window_t root = it.data->root;
        auto monitors = reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
        if (!monitors)
            continue;
        for (auto m = xcb_randr_get_monitors_monitors_iterator(monitors.get()); m.rem;
             xcb_randr_monitor_info_next(&m)) {
            Candidate candidate;
            candidate.root = root;
            candidate.name = atomName(c, m.data->name);
            candidate.x = m.data->x;
            candidate.y = m.data->y;
            candidate.width = m.data->width;
            candidate.height = m.data->height;
            candidate.primary = m.data->primary;
            if (xcb_randr_monitor_info_outputs_length(m.data) > 0)
                candidate.output = xcb_randr_monitor_info_outputs(m.data)[0];
            if (number == defaultScreen && (first < 0 || (candidate.primary && !list[first].primary)))
                first = int(list.size());
            list.append(candidate);
        }
    }
    if (first > 0)
        list.move(first, 0);
    return list;
}

// Qt scales a monitor's pixels down by the screen's factor and rounds them. That factor is not the
// screen's device pixel ratio: with a factor per screen (QT_SCREEN_SCALE_FACTORS) Qt 6.4 gives every
// screen the last one as its ratio while each frame has its own. The monitor fits when one factor turns
// both of its sides into the frame's (2560 × 1440 at 1.5 is 1707 × 960: from 2560 / 1707.5 to 2560 / 1706.5
// across, and from 1440 / 960.5 to 1440 / 959.5 down, which overlap).
bool scalesTo(const Candidate& monitor, const QScreen* screen)
{
    const QSize points = screen->geometry().size();
    if (monitor.width <= 0 || monitor.height <= 0 || points.width() <= 0 || points.height() <= 0)
        return false;
    const auto lowest = [](int pixels, int scaled) { return pixels / (scaled + 0.5); };
    const auto highest = [](int pixels, int scaled) {
        return scaled > 0.5 ? pixels / (scaled - 0.5) : std::numeric_limits<double>::infinity();
    };
    const double low =
        std::max(lowest(monitor.width, points.width()), lowest(monitor.height, points.height()));
    const double high =
        std::min(highest(monitor.width, points.width()), highest(monitor.height, points.height()));
    return low <= high * (1 + 1e-9);
}

// Each QScreen, in Qt's order, takes the first monitor not yet taken that has its name and fits its frame:
// the monitors of one X screen have names of their own, and alike-named ones on several go in order.
std::optional<Candidate> match(xcb_connection_t* c, const QScreen* screen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QList<Candidate> all = candidates(c);
    QList<bool> used(all.size(), false);
    for (const QScreen* s : screens) {
        for (int i = 0; i < all.size(); ++i) {
            if (used[i] || all[i].name != s->name() || !scalesTo(all[i], s))
                continue;
            used[i] = true;
            if (s == screen)
                return all[i];
            break;
        }
    }
    return std::nullopt;
}

QByteArray edidOf(xcb_connection_t* c, xcb_randr_output_t output)
{
    const xcb_atom_t edid = Xcb::existingAtom(c, "EDID");
    if (edid == XCB_ATOM_NONE)
        return {};
    auto r = reply(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, edid, XCB_ATOM_ANY, 0, 64, 0, 0), nullptr));
    if (!r || r->format != 8)
        return {};
    return QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(r.get())),
                      xcb_randr_get_output_property_data_length(r.get()));
}

int widestPreferredMode(xcb_connection_t* c, xcb_window_t root, xcb_randr_output_t output)
{
    auto resources = reply(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources)
        return 0;
    auto info = reply(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, output, resources->config_timestamp), nullptr));
    if (!info)
        return 0;
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
    const int preferred =
        std::min<int>(info->num_preferred, xcb_randr_get_output_info_modes_length(info.get()));
    const xcb_randr_mode_info_t* infos = xcb_randr_get_screen_resources_current_modes(resources.get());
    const int infoCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    int widest = 0;
    for (int p = 0; p < preferred; ++p)
        for (int i = 0; i < infoCount; ++i)
            if (infos[i].id == modes[p])
                widest = std::max<int>(widest, infos[i].width);
    return widest;
}

// What a batch remembers of one screen: the answer, and the screen as it was when asked.
struct Remembered
{
    QString name;
    QRect geometry;
    DisplayInfo info;
};

struct BatchState
{
    int depth = 0;
    int serverReads = 0;
    QHash<const QScreen*, Remembered> answers;
    QPointer<QObject> forgetter;
};

BatchState& batch()
{
    static BatchState state;
    return state;
}

bool onGuiThread()
{
    return qGuiApp && QThread::currentThread() == qGuiApp->thread();
}

DisplayInfo readFromServer(const QScreen* screen);

}

DisplayReadBatch::DisplayReadBatch()
{
    if (!onGuiThread())
        return;
    m_joined = true;
    BatchState& state = batch();
    if (state.depth++ == 0 && !state.forgetter) {
        // A screen that is removed may leave its address to the next one made.
        state.forgetter = new QObject(qGuiApp);
        const auto forget = [] { batch().answers.clear(); };
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, state.forgetter, forget);
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, state.forgetter, forget);
    }
}

DisplayReadBatch::~DisplayReadBatch()
{
    if (!m_joined)
        return;
    BatchState& state = batch();
    if (--state.depth == 0)
        state.answers.clear();
}

int DisplayReadBatch::serverReads()
{
    return batch().serverReads;
}

DisplayInfo DisplayInfo::read(const QScreen* screen)
{
    if (!screen || !onGuiThread())
        return readFromServer(screen);
    BatchState& state = batch();
    if (state.depth > 0)
        if (const auto it = state.answers.constFind(screen); it != state.answers.constEnd() &&
                                                             it->name == screen->name() &&
                                                             it->geometry == screen->geometry())
            return it->info;
    ++state.serverReads;
    const DisplayInfo info = readFromServer(screen);
    if (state.depth > 0)
        state.answers.insert(screen, {screen->name(), screen->geometry(), info});
    return info;
}

namespace {

DisplayInfo readFromServer(const QScreen* screen)
{
    DisplayInfo info;
    if (!screen)
        return info;
    info.pixelSize = (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
    info.pixelPosition = screen->geometry().topLeft();
    xcb_connection_t* c = connection();
    if (!c)
        return info;
    const std::optional<Candidate> found = match(c, screen);
    if (found) {
        info.root = found->root;
        info.pixelSize = QSize(found->width, found->height);
        info.pixelPosition = QPoint(found->x, found->y);
    }
    if (!found || found->output == 0)
        return info;
    info.outputID = found->output;
    info.numbers.displayID = found->output;
    auto output =
        reply(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, found->output, 0), nullptr));
    if (output)
        info.outputName =
            QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                              xcb_randr_get_output_info_name_length(output.get()));
    info.builtin = DisplayInfo::isBuiltinConnector(info.outputName);
    if (const auto numbers = DisplayInfo::numbersFromEdid(edidOf(c, found->output))) {
        info.numbers.vendor = numbers->vendor;
        info.numbers.model = numbers->model;
        info.numbers.serial = numbers->serial;
    }
    info.nativeWidth = widestPreferredMode(c, found->root, found->output);
    return info;
}

}

std::optional<DisplayNumbers> DisplayInfo::numbersFromEdid(const QByteArray& edid)
{
    static const QByteArray header("\x00\xff\xff\xff\xff\xff\xff\x00", 8);
    if (edid.size() < 16 || !edid.startsWith(header))
        return std::nullopt;
    const auto byte = [&](int i) { return quint32(quint8(edid[i])); };
    DisplayNumbers numbers;
    numbers.vendor = (byte(8) << 8) | byte(9);
    numbers.model = byte(10) | (byte(11) << 8);
    numbers.serial = byte(12) | (byte(13) << 8) | (byte(14) << 16) | (byte(15) << 24);
    return numbers;
}

bool DisplayInfo::isBuiltinConnector(const QString& outputName)
{
    for (const char* prefix : {"eDP", "LVDS", "DSI"})
        if (outputName.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    return false;
}

ScreenFacts DisplayInfo::facts(const QScreen* screen)
{
    ScreenFacts facts;
    if (!screen)
        return facts;
    facts.maker = screen->manufacturer();
    facts.model = screen->model();
    facts.output = screen->name();
    facts.builtin = isBuiltinConnector(facts.output);
    const DisplayInfo info = read(screen);
    if (info.numbers.vendor != 0)
        facts.makerCode = makerCode(info.numbers.vendor);
    return facts;
}

namespace ScreenIdentity {

namespace {

QString deviceNameOf(const QScreen* screen, const DisplayInfo& info, const QList<QScreen*>& present)
{
    QList<DisplayNumbers> others;
    for (const QScreen* other : present)
        if (other != screen)
            others.append(DisplayInfo::read(other).numbers);
    // Linux has no display UUID to tell twins apart, so twins carry their display number.
    return device(info.numbers.vendor, info.numbers.model, info.numbers.serial, info.builtin,
                  info.numbers.displayID, std::nullopt, hasTwin(info.numbers, others));
}

}

quint32 displayID(const QScreen* screen)
{
    return DisplayInfo::read(screen).outputID;
}

QString deviceName(const QScreen* screen)
{
    return deviceName(screen, QGuiApplication::screens());
}

QString deviceName(const QScreen* screen, const QList<QScreen*>& present)
{
    return deviceNameOf(screen, DisplayInfo::read(screen), present);
}

QString stableID(const QScreen* screen)
{
    return stableID(screen, QGuiApplication::screens());
}

QString stableID(const QScreen* screen, const QList<QScreen*>& present)
{
    if (!screen)
        return stableID(device(0, 0, 0, false, 0, std::nullopt, false), 0, 0);
    const DisplayInfo info = DisplayInfo::read(screen);
    return stableID(deviceNameOf(screen, info, present), info.pixelSize.width(), info.pixelSize.height());
}

}

}
