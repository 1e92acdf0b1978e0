#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace tavimora::UpdateAnswer {

// What a check for updates the user started found, on the window it was asked from: window-modal and
// not waited for, so the rest of the application keeps running behind it. Deletes itself when closed.
QMessageBox* show(QWidget* over, const QString& text);

}
