#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tavimora {

// What the library page shows instead of the grid while the library holds nothing: an invitation to
// drop or import the first files.
class EmptyLibrary : public QWidget
{
    Q_OBJECT
public:
    // `picture` is the panel's picture file; it is left out when there is none or it cannot be read. It is
    // read off the window's thread the first time a panel shows, once a run, and joins the panel when
    // it is ready; a library with items never reads it.
    explicit EmptyLibrary(const std::optional<QString>& picture, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

Q_SIGNALS:
    // "Import files…" was pressed: the page opens its picker.
    void importRequested();

private:
    void showPicture();

    std::optional<QString> m_path;
    QLabel* m_picture = nullptr;
};

}
