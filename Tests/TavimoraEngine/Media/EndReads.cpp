// The test processes of suites that show pictures end their reads before Qt is torn down, as the
// application and the saver host do.
#include "Media/PictureReads.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <algorithm>

namespace tavimora::test {

bool endReads()
{
    constexpr int waitMs = 2000;
    QElapsedTimer waited;
    waited.start();
    if (!PictureReads::endAll(waitMs))
        return false;
    // An animation's frames are decoded ahead on the global pool.
    return QThreadPool::globalInstance()->waitForDone(std::max(0, waitMs - int(waited.elapsed())));
}

}
