/*
 * Binds the screens now present to the keys their settings were saved under, and turns the kind of
 * match into text or JSON and back. resolve works in two passes over one shrinking list of
 * unclaimed keys: identical IDs first, then a lone leftover whose device name agrees. A binding's
 * quality records which pass succeeded, and note reports only the second kind.
 */
#include "Desktop/MonitorIdentity.h"

namespace tavimora {

QString toString(MonitorMatch match)
{
    switch (match) {
    case MonitorMatch::none:
        return QStringLiteral("none");
    case MonitorMatch::exact:
        return QStringLiteral("exact");
    case MonitorMatch::sameDevice:
        return QStringLiteral("sameDevice");
    }
    return QStringLiteral("none");
}

std::optional<MonitorMatch> monitorMatchFromString(const QString& text)
{
    // The text "none" gives MonitorMatch::none, while unknown text gives no value, so callers can
    // tell the two apart.
    for (MonitorMatch m : {MonitorMatch::none, MonitorMatch::exact, MonitorMatch::sameDevice})
        if (toString(m) == text)
            return m;
    return std::nullopt;
}

QJsonValue toJson(MonitorMatch match)
{
    return toString(match);
}

std::optional<MonitorMatch> monitorMatchFromJson(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return monitorMatchFromString(value.toString());
}

std::optional<QString> MonitorBinding::note() const
{
    if (quality != MonitorMatch::sameDevice)
        return std::nullopt;
    const qsizetype bar = stableID.indexOf(u'|');
    // Unlike deviceName, this falls back to the whole ID when no name stands before a bar, so the
    // line still says which screen it means.
    const QString device = bar > 0 ? stableID.left(bar) : stableID;
    return device + QStringLiteral(" changed size or orientation since its wallpaper was saved; "
                                   "the wallpaper followed it");
}

namespace MonitorIdentity {

std::optional<QString> deviceName(const std::optional<QString>& stableID)
{
    if (!stableID)
        return std::nullopt;
    const qsizetype bar = stableID->indexOf(u'|');
    if (bar <= 0)
        return std::nullopt;
    return stableID->left(bar);
}

QList<MonitorBinding> resolve(const QList<QString>& savedKeys, const QList<QString>& present)
{
    QList<MonitorBinding> bindings;
    bindings.reserve(present.size());
    for (const QString& id : present)
        bindings.append(MonitorBinding{id, std::nullopt, MonitorMatch::none});
    // Keys leave this copy once bound, so one saved entry cannot serve two screens.
    QList<QString> leftovers = savedKeys;

    // Every exact match first, so no screen loses its own key to another screen of its device.
    for (MonitorBinding& binding : bindings) {
        const qsizetype at = leftovers.indexOf(binding.stableID);
        if (at < 0)
            continue;
        leftovers.removeAt(at);
        binding.savedKey = binding.stableID;
        binding.quality = MonitorMatch::exact;
    }

    for (MonitorBinding& binding : bindings) {
        if (binding.quality != MonitorMatch::none)
            continue;
        const std::optional<QString> device = deviceName(binding.stableID);
        // The index is used only when count ends at 1. A present "A|1080x1920" takes a lone
        // leftover "A|1920x1080"; with "A|2560x1440" left over as well, it stays unbound.
        qsizetype candidate = -1;
        int count = 0;
        for (qsizetype i = 0; i < leftovers.size(); ++i) {
            if (deviceName(leftovers[i]) == device) {
                candidate = i;
                ++count;
            }
        }
        // Several leftovers of one device are ambiguous: none of them is taken.
        if (count != 1)
            continue;
        // Taken out at once: a later screen of the same device finds it gone, so the order of the
        // present screens decides who gets it.
        binding.savedKey = leftovers.takeAt(candidate);
        binding.quality = MonitorMatch::sameDevice;
    }
    return bindings;
}

}

}
