/*
 * Opens a message box and returns at once; the returned pointer is good only until the box closes,
 * and the text is shown literally, without markup.
 */
#include "Shell/UpdateAnswer.h"

#include <QMessageBox>

namespace tavimora::UpdateAnswer {

QMessageBox* show(QWidget* over, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"), text,
                                QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("updates.answer"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

}
