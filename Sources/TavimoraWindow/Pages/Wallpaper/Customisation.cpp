/*
 * Builds a column of setting panels for one wallpaper and keeps it in step with the model.
 * refresh() is the centre: it reads the item, calls build() when the kind has changed or nothing
 * is built yet, then sets the controls from the model. User clicks go out through AppActions,
 * either as a whole changed item by way of sendWith() or as a dedicated action, and the switches
 * call refresh() afterwards so that they show what was really stored. Model signals lead to the
 * same refresh(). Which controls exist depends on the kind, and null pointers tell refresh() which
 * optional ones to skip.
 */
#include "Customisation.h"

#include "Controls/ButtonStyles.h"
#include "Controls/CommitSlider.h"
#include "Controls/ItemTexts.h"
#include "Controls/Panel.h"
#include "Controls/Theme.h"
#include "Library/Playable.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "WallpaperRules.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

QLabel* caption(const QString& text, QWidget* parent)
{
    QLabel* label = Theme::plainLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(Theme::captionFont());
    Theme::makeSecondary(label);
    return label;
}

QLabel* noteLabel(QWidget* parent)
{
    QLabel* label = Theme::plainLabel(QString(), parent);
    label->setWordWrap(true);
    label->setFont(Theme::calloutFont());
    Theme::makeSecondary(label);
    return label;
}

// The id becomes the object name, and the accessible name takes the text as given, not the form
// prepared for the button's mnemonic handling.
QPushButton* button(const QString& text, const QString& id, QWidget* parent, bool prominent = false)
{
    auto* b = new QPushButton(literalMnemonic(text), parent);
    b->setObjectName(id);
    b->setAccessibleName(text);
    if (prominent)
        makeProminent(b);
    else
        makeOrdinary(b);
    return b;
}

QCheckBox* toggle(const QString& text, const QString& id, QWidget* parent)
{
    auto* b = new QCheckBox(literalMnemonic(text), parent);
    ringFocus(b);
    b->setObjectName(id);
    b->setAccessibleName(text);
    return b;
}

// Sets a state that comes from the model without the button's own signals going out. The handlers
// listen to clicked, which setChecked() does not emit, so a refresh cannot send an action back to
// the model.
void setChecked(QAbstractButton* button, bool checked)
{
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

}

Customisation::Customisation(AppModel& model, WindowServices& services, const QString& itemID,
                             std::function<void()> openEditor, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_services(services)
    , m_itemID(itemID)
    , m_openEditor(std::move(openEditor))
{
    setObjectName(QStringLiteral("detail.customisation"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // The loop works because these signals share one member pointer type; a signal with different
    // parameters needs its own connect. Passing this as receiver ends the connections when the
    // widget is destroyed.
    for (auto signal : {&AppModel::libraryRevisionChanged, &AppModel::enhanceChanged, &AppModel::pingPongJobChanged,
                        &AppModel::pingPongNotesChanged, &AppModel::upscaleJobChanged,
                        &AppModel::upscaleNotesChanged})
        connect(&m_model, signal, this, &Customisation::refresh);
    // m_content is still null here, so this first call also builds the panels.
    refresh();
}

// Falls back to a blank record, so refresh() can run after the item has left the model. Code that
// writes must not use this fallback, which is why sendWith() does its own lookup.
LibraryItem Customisation::item() const
{
    return m_model.item(m_itemID).value_or(WallpaperRules::blankItem(m_itemID));
}

// Adds a panel at the end of the current content, so m_content and its layout must exist first. A
// caller that passes a subtitle pointer gets an empty subtitle label back to fill in; without one
// the panel is told to have no subtitle.
Panel* Customisation::panel(const QString& title, QLabel** subtitle)
{
    auto* box = new Panel(title, subtitle ? std::optional<QString>(QString()) : std::nullopt, m_content);
    if (subtitle)
        *subtitle = box->subtitleLabel();
    m_content->layout()->addWidget(box);
    return box;
}

// Changes a copy of the whole item and sends that copy as one update. Nothing is reported when the
// item is gone or there are no actions, so callers with a switch refresh afterwards to undo the
// click on screen.
void Customisation::sendWith(const std::function<void(LibraryItem&)>& change)
{
    // Looked up afresh at the moment of the change; an item gone meanwhile gets nothing.
    auto stored = m_model.item(m_itemID);
    if (!stored)
        return;
    change(*stored);
    if (AppActions* actions = m_model.actions())
        actions->update(*stored);
}

// Replaces the whole set of controls with the one for m_builtFor, which must be set beforehand.
// The new controls hold no values from the item yet; refresh() fills them in straight afterwards.
void Customisation::build()
{
    // Deferred: a control of the old set may be the one whose signal got us here.
    if (m_content) {
        // Deletion waits for the event loop, so the old content is hidden now; otherwise both sets
        // would share the column until then.
        m_content->hide();
        m_content->deleteLater();
    }
    // refresh() tests m_network, m_pingPong and m_upscale to learn which controls exist. Going
    // from a video to an image, for example, must leave m_pingPong null, or refresh() would touch
    // a switch that is about to be deleted.
    m_network = nullptr;
    m_networkNote = nullptr;
    m_fit = nullptr;
    m_sharpness = nullptr;
    m_pingPong = nullptr;
    m_upscale = nullptr;
    m_content = new QWidget(this);
    // The layout has to be in place before the first panel() call, which adds to it.
    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    m_column->addWidget(m_content);
    const WallpaperKind kind = m_builtFor;

    // A web page gets the sandbox panel alone. The early return here is matched by one in
    // refresh(), and the two must stay in step, since the controls below are not made for this
    // kind.
    if (kind == WallpaperKind::web) {
        QLabel* subtitle = nullptr;
        Panel* box = panel(QStringLiteral("Sandbox"), &subtitle);
        subtitle->setText(QStringLiteral("A web wallpaper runs with the network switched off, no access to your "
                                         "files beyond its own folder, and no way to open windows."));
        m_network = toggle(QStringLiteral("Allow this wallpaper to use the network"),
                           QStringLiteral("detail.allowNetwork"), box);
        // clicked comes from the user's press, not from setChecked(), so showing the stored value
        // does not send it again.
        connect(m_network, &QCheckBox::clicked, this, [this](bool on) {
            sendWith([on](LibraryItem& i) { i.allowNetwork = on; });
            // A change that was not stored snaps back, caption and all.
            refresh();
        });
        box->content()->addWidget(m_network);
        m_networkNote = caption(QString(), box);
        m_networkNote->setObjectName(QStringLiteral("detail.networkNote"));
        box->content()->addWidget(m_networkNote);
        stack->addStretch(1);
        return;
    }

    // Fit.
    Panel* fitBox = panel(QStringLiteral("Fit"), &m_fitSubtitle);
    m_fitSubtitle->setObjectName(QStringLiteral("detail.fitSubtitle"));
    auto* segments = new QWidget(fitBox);
    segments->setObjectName(QStringLiteral("detail.fit"));
    segments->setAccessibleName(QStringLiteral("Fit"));
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_fit = new QButtonGroup(segments);
    m_fit->setExclusive(true);
    for (FitMode mode : allFitModes()) {
        auto* segment = button(WallpaperRules::fitLabel(mode), QStringLiteral("detail.fit.") + toString(mode),
                               segments);
        segment->setCheckable(true);
        // The button id is the FitMode's own number, which the click handler casts back and
        // refresh() compares. No mode may be -1, because Qt then picks an id itself.
        m_fit->addButton(segment, static_cast<int>(mode));
        row->addWidget(segment);
    }
    // The group has already moved the check when this runs, so the refresh puts it back on the
    // stored mode if the change did not go through.
    connect(m_fit, &QButtonGroup::idClicked, this, [this](int id) {
        const auto mode = static_cast<FitMode>(id);
        sendWith([mode](LibraryItem& i) { i.fit = mode; });
        refresh();
    });
    fitBox->content()->addWidget(segments);

    // Mirror.
    QLabel* mirrorSubtitle = nullptr;
    Panel* mirrorBox = panel(QStringLiteral("Mirror"), &mirrorSubtitle);
    mirrorSubtitle->setText(QStringLiteral("Flipped as it is shown. The file is never touched."));
    m_mirrorH = toggle(QStringLiteral("Flip left to right"), QStringLiteral("detail.mirrorH"), mirrorBox);
    m_mirrorV = toggle(QStringLiteral("Flip top to bottom"), QStringLiteral("detail.mirrorV"), mirrorBox);
    connect(m_mirrorH, &QCheckBox::clicked, this, [this](bool on) {
        sendWith([on](LibraryItem& i) { i.mirrorHorizontal = on; });
        refresh();
    });
    connect(m_mirrorV, &QCheckBox::clicked, this, [this](bool on) {
        sendWith([on](LibraryItem& i) { i.mirrorVertical = on; });
        refresh();
    });
    mirrorBox->content()->addWidget(m_mirrorH);
    mirrorBox->content()->addWidget(m_mirrorV);

    // Sharpening.
    Panel* sharpenBox = panel(QStringLiteral("Sharpening"), &m_sharpenSubtitle);
    m_sharpenSubtitle->setObjectName(QStringLiteral("detail.sharpenSubtitle"));
    m_sharpenOwn = toggle(QStringLiteral("Give this wallpaper its own setting"), QStringLiteral("detail.sharpenOwn"),
                          sharpenBox);
    // Switching on starts from the value the slider already shows, so nothing jumps: with a shared
    // setting of 0.35 the wallpaper's own setting begins at 0.35. Switching off sends no value,
    // which puts the wallpaper back on the shared setting.
    connect(m_sharpenOwn, &QCheckBox::clicked, this, [this](bool on) {
        const LibraryItem i = item();
        const double shown = i.enhanceSharpness.value_or(m_model.enhance().sharpness);
        if (AppActions* actions = m_model.actions())
            actions->setSharpness(on ? std::optional<double>(shown) : std::nullopt, i.id);
        refresh();
    });
    sharpenBox->content()->addWidget(m_sharpenOwn);
    // The text function looks the item up each time it is called, so its wording follows whether
    // the wallpaper has its own setting at that moment. The second function sends a single number,
    // not the whole item.
    m_sharpness = new CommitSlider(
        QStringLiteral("Sharpen"), {0, 1, 0.05},
        [this](double v) { return WallpaperRules::sharpnessText(v, item().enhanceSharpness.has_value()); },
        QStringLiteral("detail.sharpness"),
        [this](double v) {
            if (AppActions* actions = m_model.actions())
                actions->setSharpness(WallpaperRules::toTwentieths(v), m_itemID);
        },
        m_services, sharpenBox);
    m_sharpness->setLabelWidth(70);
    // "Off for this wallpaper" beside the slider would leave it a stub in this narrow column.
    m_sharpness->setValueBelow(true);
    sharpenBox->content()->addWidget(m_sharpness);

    // Crop and trim.
    const bool video = kind == WallpaperKind::video;
    Panel* cropBox = panel(video ? QStringLiteral("Crop and trim") : QStringLiteral("Crop"), &m_cropSubtitle);
    m_cropSubtitle->setObjectName(QStringLiteral("detail.cropSummary"));
    auto* cropRow = new QHBoxLayout;
    m_crop = button(video ? QStringLiteral("Crop and trim…") : QStringLiteral("Crop…"), QStringLiteral("detail.crop"),
                    cropBox, true);
    connect(m_crop, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a page that gave no editor gets a button that
        // does nothing.
        if (m_openEditor)
            m_openEditor();
    });
    m_cropReset = button(QStringLiteral("Reset"), QStringLiteral("detail.cropReset"), cropBox, true);
    // Crop and both trim ends go in one update, so the model never holds a half-reset item. There
    // is no check mark to put back, so the handler leaves hiding the button to the next refresh.
    connect(m_cropReset, &QPushButton::clicked, this, [this] {
        sendWith([](LibraryItem& i) {
            i.crop.reset();
            i.trimStart.reset();
            i.trimEnd.reset();
        });
    });
    cropRow->addWidget(m_crop);
    cropRow->addWidget(m_cropReset);
    cropRow->addStretch(1);
    cropBox->content()->addLayout(cropRow);

    // The derived copies.
    auto derivedPanel = [this](const QString& title, const QString& area, const QString& switchText,
                               QCheckBox*& toggleOut, QProgressBar*& progress, QPushButton*& cancel,
                               QPushButton*& rebuild, const QString& rebuildText, QLabel*& note) {
        Panel* box = panel(title);
        toggleOut = toggle(switchText, QStringLiteral("detail.") + area, box);
        box->content()->addWidget(toggleOut);
        progress = new QProgressBar(box);
        progress->setObjectName(QStringLiteral("detail.") + area + QStringLiteral("Progress"));
        progress->setAccessibleName(title);
        // Progress arrives as a fraction, and a thousand steps let the bar move more finely than
        // whole per cents.
        progress->setRange(0, 1000);
        progress->setTextVisible(false);
        box->content()->addWidget(progress);
        auto* buttons = new QHBoxLayout;
        cancel = button(QStringLiteral("Cancel"), QStringLiteral("detail.") + area + QStringLiteral("Cancel"), box, true);
        rebuild = button(rebuildText, QStringLiteral("detail.") + area + QStringLiteral("Rebuild"), box, true);
        buttons->addWidget(cancel);
        buttons->addWidget(rebuild);
        buttons->addStretch(1);
        box->content()->addLayout(buttons);
        note = noteLabel(box);
        note->setObjectName(QStringLiteral("detail.") + area + QStringLiteral("Note"));
        box->content()->addWidget(note);
    };
    if (video) {
        derivedPanel(QStringLiteral("Seamless loop"), QStringLiteral("pingPong"),
                     QStringLiteral("Ping-pong: play forwards then backwards"), m_pingPong, m_pingPongProgress,
                     m_pingPongCancel, m_pingPongRebuild, QStringLiteral("Rebuild the reversed copy"), m_pingPongNote);
        // Turning the switch on may start a job or be refused, so the refresh reads the outcome
        // from the model rather than trusting the click.
        connect(m_pingPong, &QCheckBox::clicked, this, [this](bool on) {
            if (AppActions* actions = m_model.actions())
                actions->setPingPong(m_itemID, on);
            refresh();
        });
        // The cancel action names no item. That works because refresh() shows this button only
        // while the running job belongs to this wallpaper.
        connect(m_pingPongCancel, &QPushButton::clicked, this, [this] {
            if (AppActions* actions = m_model.actions())
                actions->cancelPingPong();
        });
        connect(m_pingPongRebuild, &QPushButton::clicked, this, [this] {
            if (AppActions* actions = m_model.actions())
                actions->rebuildPingPong(m_itemID);
        });
    }
    // Video and image exclude each other, so at most one derived panel is built and the other
    // switch stays null.
    if (kind == WallpaperKind::image) {
        derivedPanel(QStringLiteral("Upscale"), QStringLiteral("upscale"),
                     QStringLiteral("Make a sharper, larger copy with AI"), m_upscale, m_upscaleProgress,
                     m_upscaleCancel, m_upscaleRebuild, QStringLiteral("Rebuild the larger copy"), m_upscaleNote);
        connect(m_upscale, &QCheckBox::clicked, this, [this](bool on) {
            if (AppActions* actions = m_model.actions())
                actions->setUpscale(m_itemID, on);
            refresh();
        });
        connect(m_upscaleCancel, &QPushButton::clicked, this, [this] {
            if (AppActions* actions = m_model.actions())
                actions->cancelUpscale();
        });
        connect(m_upscaleRebuild, &QPushButton::clicked, this, [this] {
            if (AppActions* actions = m_model.actions())
                actions->rebuildUpscale(m_itemID);
        });
    }
    // The stretch takes the spare height, so the panels stay together at the top.
    stack->addStretch(1);
}

// Brings the column in line with the model. It is called for model signals and after clicks, so it
// must be cheap to repeat and must not send anything itself.
void Customisation::refresh()
{
    const LibraryItem i = item();
    const WallpaperKind kind = i.kind == WallpaperKind::web ? WallpaperKind::web : i.kind;
    // m_builtFor starts as solid, so comparing kinds alone would build nothing for a solid first
    // item; the test on m_content covers that.
    if (kind != m_builtFor || !m_content) {
        // Set before build(), which reads the kind from it.
        m_builtFor = kind;
        build();
        // Made after the column may have been shown: it must be shown itself.
        m_content->show();
    }

    if (m_network) {
        setChecked(m_network, i.allowNetwork);
        if (i.allowNetwork) {
            m_networkNote->setText(QStringLiteral("It can load anything from the internet, and send anything to "
                                                  "it. Turn this off unless the wallpaper needs live data."));
            QPalette warn = m_networkNote->palette();
            warn.setColor(QPalette::WindowText, Theme::crimson());
            m_networkNote->setPalette(warn);
        } else {
            m_networkNote->setText(QStringLiteral("Only what is in its own folder can be loaded."));
            // An empty palette drops the crimson set in the other branch, so the label inherits
            // its colours again before it gets the secondary look.
            m_networkNote->setPalette(QPalette());
            Theme::makeSecondary(m_networkNote);
        }
        // The pointers used below belong to the other kinds, so a web page must stop here.
        return;
    }

    m_fitSubtitle->setText(WallpaperRules::fitSubtitle(i.fit));
    // In an exclusive group Qt ignores unchecking the checked button. The old segment goes off
    // when the new one is set on, so the order of the loop does not matter.
    for (QAbstractButton* segment : m_fit->buttons())
        setChecked(segment, m_fit->id(segment) == static_cast<int>(i.fit));
    setChecked(m_mirrorH, i.mirrorHorizontal);
    setChecked(m_mirrorV, i.mirrorVertical);

    const double global = m_model.enhance().sharpness;
    m_sharpenSubtitle->setText(WallpaperRules::sharpeningSubtitle(i.enhanceSharpness, global));
    setChecked(m_sharpenOwn, i.enhanceSharpness.has_value());
    // Without its own setting the wallpaper shows the shared value on a disabled slider: own none
    // and shared 0.4 shows 0.4 greyed out, while own 0.7 shows 0.7 and can be moved.
    m_sharpness->setValue(i.enhanceSharpness.value_or(global));
    m_sharpness->setEnabled(i.enhanceSharpness.has_value());

    m_cropSubtitle->setText(WallpaperRules::cropSummary(i));
    // Editing needs a file that is present and playable. Reset only changes the record, so it
    // stays available for a missing file.
    m_crop->setEnabled(playableHere(i) && !i.missing);
    m_cropReset->setVisible(WallpaperRules::hasCropOrTrim(i));

    if (m_pingPong) {
        // A job for another wallpaper counts as none here, so its progress and Cancel button do
        // not appear on this page.
        const auto job = m_model.pingPongJob() && m_model.pingPongJob()->itemID == m_itemID ? m_model.pingPongJob()
                                                                                          : std::nullopt;
        // The lookup is an optional callable; when it is not set, the copy counts as not built.
        const bool built = m_model.hasPingPongCopy ? m_model.hasPingPongCopy(i) : false;
        // The switch shows on while a job runs, even if the item is not yet marked as enabled, and
        // it is locked meanwhile so that Cancel is the way to stop.
        setChecked(m_pingPong, i.pingPongEnabled || job);
        m_pingPong->setEnabled(!job && playableHere(i) && !i.missing);
        m_pingPongProgress->setVisible(job.has_value());
        m_pingPongCancel->setVisible(job.has_value());
        // Clamped before scaling and then cut to a whole step: 0.4567 gives 456, and 1.2 gives
        // 1000.
        if (job)
            m_pingPongProgress->setValue(static_cast<int>(std::clamp(job->progress, 0.0, 1.0) * 1000));
        // Offered only when the loop is wanted but its copy is absent and no job is making one.
        m_pingPongRebuild->setVisible(!job && i.pingPongEnabled && !built);
        m_pingPongNote->setText(WallpaperRules::pingPongNote(i, job, m_model.pingPongNotes(), built));
    }
    if (m_upscale) {
        const auto job = m_model.upscaleJob() && m_model.upscaleJob()->itemID == m_itemID ? m_model.upscaleJob()
                                                                                        : std::nullopt;
        // With no offer function set, a default offer stands in, so the calls below need no
        // special case.
        const AppModel::UpscaleOffer offer = m_model.upscaleOffer ? m_model.upscaleOffer(i) : AppModel::UpscaleOffer{};
        setChecked(m_upscale, i.upscaleEnabled || job);
        m_upscale->setEnabled(WallpaperRules::upscaleSwitchEnabled(i, job.has_value(), offer));
        m_upscaleProgress->setVisible(job.has_value());
        m_upscaleCancel->setVisible(job.has_value());
        if (job)
            m_upscaleProgress->setValue(static_cast<int>(std::clamp(job->progress, 0.0, 1.0) * 1000));
        // Unlike the reversed copy, whose need is worked out here from two flags, the offer itself
        // says whether the larger copy needs rebuilding.
        m_upscaleRebuild->setVisible(!job && offer.needsRebuild);
        m_upscaleNote->setText(WallpaperRules::upscaleNote(i, job, m_model.upscaleNotes(), offer));
    }
}

}
