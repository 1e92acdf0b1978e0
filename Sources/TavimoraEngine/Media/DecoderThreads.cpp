#include "Media/DecoderThreads.h"

#include <QThread>

#include <glib-object.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace tavimora::DecoderThreads {

namespace {

std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

std::map<const void*, int>& wants()
{
    static std::map<const void*, int> map;
    return map;
}

std::atomic<int> capped{0};
std::atomic<int> last{0};

gboolean onElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    // values[0] is the bin, values[1] the element it took in; runs on whichever thread adds it.
    if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[1]))
        return TRUE;
    auto* element = static_cast<GObject*>(g_value_get_object(&values[1]));
    if (!element)
        return TRUE;
    // gst-libav names each decoder's type after its element ("avdec_h264").
    const char* type = G_OBJECT_TYPE_NAME(element);
    if (!type || std::strncmp(type, "avdec_", 6) != 0)
        return TRUE;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
    if (!spec || spec->value_type != G_TYPE_INT)
        return TRUE;
    const int threads = current();
    g_object_set(element, "max-threads", threads, nullptr);
    int applied = 0;
    g_object_get(element, "max-threads", &applied, nullptr);
    last.store(applied);
    capped.fetch_add(1);
    return TRUE; // stays installed
}

}

int threadsFor(QSize frame, double frameRate, int cores)
{
    constexpr double perThread = 1920.0 * 1080.0 * 30.0;
    const double rate = std::isfinite(frameRate) && frameRate > 0 ? frameRate : 60.0;
    const double pixels = double(std::max(1, frame.width())) * std::max(1, frame.height()) * rate;
    const double needed = std::ceil(pixels / perThread - 1e-9);
    return int(std::clamp(needed, 1.0, double(std::max(1, cores))));
}

void want(const void* owner, int threads)
{
    std::lock_guard guard(lock());
    wants()[owner] = std::max(1, threads);
}

void release(const void* owner)
{
    std::lock_guard guard(lock());
    wants().erase(owner);
}

int current()
{
    std::lock_guard guard(lock());
    int most = 0;
    for (const auto& [owner, threads] : wants())
        most = std::max(most, threads);
    return most > 0 ? most : threadsFor(QSize(3840, 2160), 30, QThread::idealThreadCount());
}

bool install()
{
    static std::mutex installing;
    static bool installed = false;
    std::lock_guard guard(installing);
    if (installed)
        return true;
    // Registered by gst_init, which Qt's GStreamer backend has run by the time a player exists.
    const GType bin = g_type_from_name("GstBin");
    if (!bin)
        return false;
    // Signals are looked up on a class that exists; GStreamer keeps it for the whole process anyway.
    g_type_class_ref(bin);
    const guint signal = g_signal_lookup("element-added", bin);
    if (!signal)
        return false;
    g_signal_add_emission_hook(signal, 0, onElementAdded, nullptr, nullptr);
    installed = true;
    return true;
}

int cappedCount()
{
    return capped.load();
}

int lastCap()
{
    return last.load();
}

}
