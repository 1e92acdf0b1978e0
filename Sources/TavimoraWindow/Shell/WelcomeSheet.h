#pragma once

#include <QDialog>
#include <QString>

#include <optional>

namespace tavimora {

// The first-run greeting: what the application promises, the three rules by which a wallpaper steps
// aside, and how to begin. Either button answers `done` (true: review the rules) and closes the sheet.
class WelcomeSheet : public QDialog
{
    Q_OBJECT
public:
    // `picturePath`: the welcome picture, left out when none or unreadable.
    explicit WelcomeSheet(const std::optional<QString>& picturePath, QWidget* parent = nullptr);

Q_SIGNALS:
    void done(bool reviewRules);
};

}
