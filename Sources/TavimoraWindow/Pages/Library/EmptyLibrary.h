#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;

namespace tavimora {

// What the library page shows instead of the grid while the library holds nothing: an invitation to
// drop or import the first files.
class EmptyLibrary : public QWidget
{
    Q_OBJECT
public:
    // `picture` is the panel's picture file; it is left out when there is none or it cannot be read.
    explicit EmptyLibrary(const std::optional<QString>& picture, QWidget* parent = nullptr);

Q_SIGNALS:
    // "Import files…" was pressed: the page opens its picker.
    void importRequested();
};

}
