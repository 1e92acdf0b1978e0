#include "Pages/Screens/ScreensPage.h"

#include "Controls/PageScroll.h"
#include "Pages/PageParts.h"
#include "Pages/Screens/Desk.h"
#include "Pages/Screens/ScreenEditor.h"
#include "Pages/Screens/ScreensRules.h"
#include "Shell/WindowServices.h"

#include <QVBoxLayout>

namespace tavimora {

ScreensPage::ScreensPage(AppModel& model, WindowServices& services, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    Q_UNUSED(services);
    setObjectName(QStringLiteral("page.screens"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    // The page scrolls to whichever control the keyboard reaches.
    outer->addWidget(new PageScroll(content));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(28, 24, 28, 24);
    m_column->setSpacing(18);
    m_column->addWidget(PageParts::header(
        QStringLiteral("Screens"),
        QStringLiteral(
            "Laid out as they are on your desk. Choose one to give it its own wallpaper or playlist.")));
    m_desk = new Desk(model);
    m_column->addWidget(m_desk);
    m_column->addStretch(1);

    connect(m_desk, &Desk::selectedChanged, this, [this] { showEditor(); });
    // The desk has made its tiles anew by now (it listens first); an editor made after them follows them
    // on the way of Tab, as it does on the page.
    connect(&m_model, &AppModel::screensChanged, this, [this] { showEditor(true); });
    showEditor();
}

void ScreensPage::showEditor(bool fresh)
{
    const auto edited = ScreensRules::editedScreen(m_model.screens(), m_desk->selected());
    // A fresh editor for another screen, or for this one once it was renamed or resized.
    if (!fresh && m_editor && edited && m_editor->screen() == *edited)
        return;
    delete m_editor.data();
    if (!edited)
        return;
    m_editor = new ScreenEditor(m_model, *edited);
    m_column->insertWidget(2, m_editor);
}

}
