#pragma once

#include <QWidget>

class QPushButton;

namespace tavimora {

// What the library page shows instead of the grid while the library holds nothing: an invitation to
// drop or import the first files.
class EmptyLibrary : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyLibrary(QWidget* parent = nullptr);

    // The panel's picture among the application's resources; left out when it is not there.
    static QString picturePath();

Q_SIGNALS:
    // "Import files…" was pressed: the page opens its picker.
    void importRequested();
};

}
