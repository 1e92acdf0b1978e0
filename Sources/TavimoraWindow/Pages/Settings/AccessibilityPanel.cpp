/*
 * Shows the model's accessibility section and sends each change back as a whole section. The
 * handlers go through send, which copies the section as the model has it, changes one part, passes
 * it to the actions and then calls showModel, so the controls end on what the model holds and not
 * on what was clicked. The model's signals lead to showModel too. The set-aside files run apart
 * from this: showFlashingPaths rebuilds their rows when the paths change, and a row's button asks
 * the actions to forget its path.
 */
#include "AccessibilityPanel.h"

#include "Controls/CommitSlider.h"
#include "Controls/ItemTexts.h"
#include "Controls/SelectableLabel.h"
#include "Controls/Theme.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Settings/SettingsRows.h"
#include "Pages/Settings/SettingsTexts.h"
#include "Playback/FlashGuardChoice.h"
#include "Playback/MeetingApps.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavimora {

namespace {

// A set-aside file's name on one line: a name too long for its room is cut before its extension, which
// stays whole. A selection of what shows copies the name behind it, whole where the ellipsis is in it.
class SetAsideName : public SelectableLabel
{
public:
    SetAsideName(const QString& name, QWidget* parent) : SelectableLabel(parent), m_name(name)
    {
        setFont(Theme::captionFont());
        Theme::makeSecondary(this);
        setWordWrap(false);
        setAccessibleName(name);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        QLabel::setText(name);
    }

    QSize sizeHint() const override
    {
        // Measured on the whole name and not on the text shown: from a shortened text the label
        // would ask for less room and not grow back when the row widens. The extra pixel leaves
        // the text a little slack.
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(m_name) + margins.left() + margins.right() + 1,
                SelectableLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override
    {
        // The layout may shrink the label to an ellipsis and a short extension, so a long name
        // does not force the panel wide.
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026.mp4")) + margins.left() +
                    margins.right(),
                SelectableLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        SelectableLabel::resizeEvent(event);
        // The cut is made from m_name each time, so widening brings letters back. The text is set
        // only when it differs, as setting it makes the label update its geometry and may lead to
        // another layout pass.
        const QString shown = elidedFileName(m_name, std::max(0, contentsRect().width()), fontMetrics());
        if (shown != text())
            QLabel::setText(shown);
    }

    // Maps a selection in the shown text to the name: positions up to the ellipsis stay, later
    // ones move on by what was left out. With holiday-evening.mp4 shown as holi….mp4, cut is 4 and
    // left is 19 - 9 + 1 = 11, so position 5 becomes 15, and selecting 2 to 5 copies
    // liday-evening.
    QString valueBehind(int start, int end) const override
    {
        const QString shown = text();
        const qsizetype cut = shown.lastIndexOf(QChar(0x2026));
        // A name shown whole may hold an ellipsis of its own, so it is compared first.
        if (shown == m_name || cut < 0)
            return shown.mid(start, end - start);
        // The ellipsis stands for all of the name left out there.
        const qsizetype left = m_name.size() - shown.size() + 1;
        const auto behind = [&](qsizetype at) { return at <= cut ? at : at + left - 1; };
        return m_name.mid(behind(start), behind(end) - behind(start));
    }

private:
    QString m_name;
};

}

AccessibilityPanel::AccessibilityPanel(AppModel& model, WindowServices& services, QWidget* parent)
    : Panel(
          QStringLiteral("Accessibility"),
          QStringLiteral("Appearance and motion affect every wallpaper. The dim scrim keeps the labels under "
                         "your desktop icons readable."),
          parent),
      m_model(model)
{
    // Each change starts from the model's section as it is now, so changes made meanwhile are kept.
    const auto send = [this](const std::function<void(AccessibilitySettings&)>& change) {
        if (AppActions* actions = m_model.actions()) {
            AccessibilitySettings accessibility = m_model.accessibility();
            change(accessibility);
            actions->setAccessibility(accessibility);
        }
        showModel();
    };
    const auto slider = [&](const QString& label, CommitSlider::Range range, const QString& id,
                            double AccessibilitySettings::*field) {
        // The callback holds send and field by value, since the slider uses it long after this
        // constructor has returned.
        auto* row = new CommitSlider(
            label, range, &SettingsTexts::percentText, id,
            [send, field](double value) { send([&](AccessibilitySettings& a) { a.*field = value; }); },
            services, this);
        content()->addWidget(row);
        return row;
    };
    m_motion = slider(QStringLiteral("Motion intensity"), {0.1, 1.0}, QStringLiteral("a11y.motion"),
                      &AccessibilitySettings::motionScale);
    m_dim = slider(QStringLiteral("Dim for legibility"), {0.0, 0.9}, QStringLiteral("a11y.dim"),
                   &AccessibilitySettings::dim);
    m_saturation = slider(QStringLiteral("Saturation"), {0.0, 1.0}, QStringLiteral("a11y.saturation"),
                          &AccessibilitySettings::saturation);
    content()->addWidget(SettingsRows::divider(this));

    m_flashing = SettingsRows::choice(QStringLiteral("a11y.flashing"), flashGuardQuestion(), 210, this);
    for (FlashGuardChoice choice : allFlashGuardChoices())
        m_flashing->addItem(label(choice), int(choice));
    content()->addWidget(SettingsRows::choiceRow(flashGuardQuestion(), m_flashing, this));
    // activated comes only from a choice the user makes, so a selection made by showModel sends
    // nothing back.
    connect(m_flashing, &QComboBox::activated, this, [this, send](int index) {
        const auto choice = FlashGuardChoice(m_flashing->itemData(index).toInt());
        send([choice](AccessibilitySettings& a) { a = writeFlashGuardChoice(choice, a); });
    });
    m_flashingNote = SettingsRows::caption(QString(), this);
    m_flashingNote->setObjectName(QStringLiteral("a11y.flashingNote"));
    content()->addWidget(m_flashingNote);

    m_setAside = new QWidget(this);
    auto* setAsideLayout = new QVBoxLayout(m_setAside);
    setAsideLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* heading = Theme::plainLabel(QStringLiteral("Files set aside for flashing"), m_setAside);
    heading->setFont(Theme::calloutFont());
    setAsideLayout->addWidget(heading);
    // Filled by showFlashingPaths. It sits inside m_setAside, so hiding that widget hides the
    // heading and the rows together.
    m_setAsideRows = new QVBoxLayout;
    setAsideLayout->addLayout(m_setAsideRows);
    content()->addWidget(m_setAside);
    content()->addWidget(SettingsRows::divider(this));

    const auto actionRow = [&](const QString& label, const QString& id,
                               PauseAction AccessibilitySettings::*field) {
        QComboBox* box = SettingsRows::choice(id, label, 210, this);
        for (PauseAction action : allPauseActions())
            box->addItem(SettingsTexts::pauseActionLabel(action), int(action));
        content()->addWidget(SettingsRows::choiceRow(label, box, this));
        connect(box, &QComboBox::activated, this, [send, box, field](int index) {
            // A number that is no pause action yields nothing and is not sent.
            if (const auto action = pauseActionFromRaw(box->itemData(index).toInt()))
                send([&](AccessibilitySettings& a) { a.*field = *action; });
        });
        return box;
    };
    m_reducedMotion =
        actionRow(QStringLiteral("When Reduce Motion is on"), QStringLiteral("a11y.reducedMotion"),
                  &AccessibilitySettings::onReducedMotion);
    m_screenShare = actionRow(QStringLiteral("When a screen-sharing app is open"),
                              QStringLiteral("a11y.screenShare"), &AccessibilitySettings::onScreenShare);
    m_screenShareApps = SettingsRows::caption(QString(), this);
    m_screenShareApps->setObjectName(QStringLiteral("a11y.screenShareApps"));
    content()->addWidget(m_screenShareApps);

    // The running playlist matters here because the note under the flash guard choice depends on
    // it.
    for (auto signal : {&AppModel::accessibilityChanged, &AppModel::playlistRunningChanged})
        connect(&m_model, signal, this, &AccessibilityPanel::showModel);
    connect(&m_model, &AppModel::flashingPathsChanged, this, &AccessibilityPanel::showFlashingPaths);
    // Both come last, since they use the controls made above, and are called by hand once, since
    // the signals tell only of later changes.
    showModel();
    showFlashingPaths();
}

void AccessibilityPanel::showModel()
{
    const AccessibilitySettings accessibility = m_model.accessibility();
    m_motion->setValue(accessibility.motionScale);
    m_dim->setValue(accessibility.dim);
    m_saturation->setValue(accessibility.saturation);
    const FlashGuardChoice choice = readFlashGuardChoice(accessibility);
    {
        // Blocked so that moving the box to the model's value is not announced as a change.
        const QSignalBlocker blocker(m_flashing);
        SettingsRows::select(m_flashing, int(choice));
    }
    m_flashingNote->setText(note(choice, m_model.playlistRunning()));
    for (auto [box, action] : {std::pair{m_reducedMotion, accessibility.onReducedMotion},
                               std::pair{m_screenShare, accessibility.onScreenShare}}) {
        const QSignalBlocker blocker(box);
        SettingsRows::select(box, int(action));
    }
    // The names a user knows; the settings keep their identifiers as they are.
    m_screenShareApps->setText(QStringLiteral("Screen-sharing apps: ") +
                               MeetingApps::displayNames(accessibility.screenShareApps).join(QStringLiteral(", ")));
}

void AccessibilityPanel::showFlashingPaths()
{
    const QList<QString> paths = m_model.flashingPaths();
    m_setAside->setVisible(!paths.isEmpty());
    // An unchanged list keeps its rows, and with them the keyboard focus and any selected text.
    // The row count is compared as well, so rows out of step with the stored list are rebuilt.
    if (paths == m_shownPaths && m_setAsideRows->count() == paths.size())
        return;
    m_shownPaths = paths;
    // takeAt hands over the layout item, and deleting that does not delete its widget, so both are
    // disposed of here. The widget goes by deleteLater because a click on Forget can lead back
    // here through the model's signal while that very button is still handling the click.
    while (QLayoutItem* item = m_setAsideRows->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const QString& path : paths) {
        auto* row = new QWidget(m_setAside);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        const QString name = QFileInfo(path).fileName();
        auto* label = new SetAsideName(name, row);
        label->setObjectName(QStringLiteral("a11y.setAside.name"));
        // Two files of one name differ only here.
        label->setToolTip(Theme::plainToolTip(path));
        label->setAccessibleDescription(path);
        layout->addWidget(label);
        layout->addStretch(1);
        QPushButton* forget = SettingsRows::button(QString(), QStringLiteral("Forget"), false, row);
        forget->setAccessibleName(QStringLiteral("Forget ") + name);
        forget->setToolTip(QStringLiteral("Let this file play again; the guard will judge it afresh"));
        QFont small = forget->font();
        small.setPointSizeF(Theme::captionFont().pointSizeF());
        forget->setFont(small);
        layout->addWidget(forget);
        // The path is captured by value, as it must outlast the loop. The row is not removed here
        // but when flashingPathsChanged arrives.
        connect(forget, &QPushButton::clicked, this, [this, path] {
            if (AppActions* actions = m_model.actions())
                actions->forgetFlashingPath(path);
        });
        m_setAsideRows->addWidget(row);
    }
}

}
