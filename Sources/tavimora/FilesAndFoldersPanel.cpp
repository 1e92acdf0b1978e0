#include "FilesAndFoldersPanel.h"

#include <QFileInfo>

#include <algorithm>

namespace tavimora {

FilesAndFoldersPanel::FilesAndFoldersPanel(QWidget* parent, const QString& message) : QFileDialog(parent)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setWindowTitle(message);
    setLabelText(QFileDialog::LookIn, message);
}

void FilesAndFoldersPanel::accept()
{
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() &&
        std::any_of(chosen.cbegin(), chosen.cend(), [](const QString& path) { return QFileInfo(path).isDir(); })) {
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
}

void FilesAndFoldersPanel::ask(QWidget* parent, const QString& message,
                               std::function<void(const QList<QString>&)> done)
{
    auto* panel = new FilesAndFoldersPanel(parent, message);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(panel, &QDialog::finished, panel, [panel, done = std::move(done)](int result) {
        const QList<QString> chosen = panel->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty() && done)
            done(chosen);
    });
    panel->open();
}

}
