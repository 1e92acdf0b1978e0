// The application delegate's import members: each hands over to the import road.
#include "AppDelegate.h"

#include "ImportRoad.h"

#include <algorithm>

namespace tavimora {

void AppDelegate::importFiles(const QList<QString>& paths)
{
    m_importRoad->importFiles(paths);
}

std::optional<LibraryItem> AppDelegate::importAll(const QList<QString>& paths, bool showFirst)
{
    return m_importRoad->importAll(paths, showFirst);
}

void AppDelegate::show(const QString& itemID)
{
    m_importRoad->show(itemID);
}

void AppDelegate::show(const LibraryItem& item)
{
    m_importRoad->show(item);
}

void AppDelegate::publishLibrary()
{
    // Newest first; items added at the same instant keep the library's order.
    QList<LibraryItem> items = m_library.items();
    std::stable_sort(items.begin(), items.end(),
                     [](const LibraryItem& a, const LibraryItem& b) { return a.addedUTC > b.addedUTC; });
    m_model->setItems(items);
    m_model->setLibraryProblem(m_library.lastError() ? m_library.lastError() : m_library.loadProblem());
}

}
