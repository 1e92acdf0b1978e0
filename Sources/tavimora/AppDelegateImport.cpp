// The application delegate's import members: each hands over to the import road.
#include "AppDelegate.h"

#include "ImportRoad.h"

#include <algorithm>
#include <vector>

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
    // Newest first; items added at the same instant keep the library's order. Sorted by position with the
    // times read once: a large library is published in a few milliseconds.
    const QList<LibraryItem>& stored = m_library.items();
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(size_t(stored.size()));
    for (qsizetype i = 0; i < stored.size(); ++i)
        order.emplace_back(stored[i].addedUTC.toMSecsSinceEpoch(), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<LibraryItem> items;
    items.reserve(stored.size());
    for (const auto& [added, index] : order)
        items.append(stored[index]);
    m_model->setItems(items);
    m_model->setLibraryProblem(m_library.lastError() ? m_library.lastError() : m_library.loadProblem());
}

}
