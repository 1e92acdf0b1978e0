#pragma once

#include <QString>

struct xcb_connection_t;

namespace tavimora {

// One directly started saver a display: the host that shows holds the display's saver selection, and a
// second start finds it held and leaves the saver that shows alone. Two would rise over each other and
// take the focus from each other for as long as they showed. The X server lets go of the selection when
// its holder's window or connection goes, so a host that died holds nothing.
class DisplayClaim
{
public:
    DisplayClaim() = default;
    ~DisplayClaim();
    DisplayClaim(const DisplayClaim&) = delete;
    DisplayClaim& operator=(const DisplayClaim&) = delete;

    // Empty when this process holds the display now, else a sentence naming the process that does.
    QString take(xcb_connection_t* connection);
    // Lets the next start show while this host is still tearing down.
    void release();
    bool held() const { return m_window != 0; }

private:
    xcb_connection_t* m_connection = nullptr;
    quint32 m_window = 0;
};

}
