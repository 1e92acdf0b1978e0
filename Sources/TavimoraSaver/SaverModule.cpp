/*
 * Wraps the saver view in C-linkage functions that take and return only plain values and pointers,
 * so the host can make, start and tear down views without knowing their class.
 */
#include "SaverModule.h"

#include "TavimoraSaverView.h"

#include "Media/LibavMemory.h"
#include "Media/PictureReads.h"

using tavimora::TavimoraSaverView;

extern "C" {

Q_DECL_EXPORT int tavimora_saver_interface_version()
{
    return tavimora::SaverModule::interfaceVersion;
}

Q_DECL_EXPORT QWindow* tavimora_saver_make_view(QScreen* screen, int width, int height, bool preview)
{
    // The host calls this first: the views' players and frame conversion run the ffmpeg libraries.
    tavimora::LibavMemory::bound();
    return new TavimoraSaverView(QSize(width, height), preview, screen);
}

Q_DECL_EXPORT void tavimora_saver_start(QWindow* view)
{
    // A null pointer or a window of another class fails the cast and is ignored.
    if (auto* saver = qobject_cast<TavimoraSaverView*>(view))
        saver->startAnimation();
}

Q_DECL_EXPORT void tavimora_saver_tear_down(QWindow* view, const char* reason)
{
    // Stops and empties the view but does not delete it; a null reason becomes an empty string.
    if (auto* saver = qobject_cast<TavimoraSaverView*>(view))
        saver->tearDown(QString::fromUtf8(reason));
}

Q_DECL_EXPORT int tavimora_saver_end(int waitMs)
{
    return tavimora::PictureReads::endAll(waitMs) ? 1 : 0;
}
}
