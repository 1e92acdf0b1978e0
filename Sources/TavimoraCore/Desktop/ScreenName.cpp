/*
 * Makes the names people see for their screens out of maker, model and connector. screenNames asks
 * monitorName for each screen that is not built in, and monitorName shortens the maker through
 * shortMaker before deciding whether the model needs it in front. A second pass in screenNames
 * then separates equal names. makerCode and bottomEdgeUpward are independent calculations.
 */
#include "Desktop/ScreenName.h"

#include <QStringList>

#include <algorithm>

namespace tavimora {

namespace {

// The company forms registered names end in; none of them is what people call the brand.
bool isCompanyForm(QString word)
{
    static const QStringList forms{"inc",  "corp",  "corporation",  "co",  "company", "ltd", "limited", "llc",
                                   "gmbh", "ag",    "sa",           "s.a", "bv",      "b.v", "plc",     "pty",
                                   "srl",  "s.r.l", "kk",           "oy",  "ab",      "spa", "s.p.a",   "nv",
                                   "n.v",  "intl",  "international"};
    while (word.endsWith(u'.') || word.endsWith(u','))
        word.chop(1);
    return forms.contains(word.toLower());
}

bool startsWithWord(const QString& text, const QString& word)
{
    // An empty word must fail here, since every text starts with it and a missing maker code would
    // otherwise suppress the brand.
    if (word.isEmpty() || !text.startsWith(word, Qt::CaseInsensitive))
        return false;
    // The word has to end where the match ends: "DEL" does not match "DELL U2720Q", but "DELL"
    // does.
    return text.size() == word.size() || !text.at(word.size()).isLetterOrNumber();
}

}

QString shortMaker(const QString& maker)
{
    QStringList words = maker.simplified().split(u' ', Qt::SkipEmptyParts);
    // The first word stays even if it is a company form, so a maker called just "AG" keeps its
    // name.
    while (words.size() > 1 && isCompanyForm(words.last()))
        words.removeLast();
    QString name = words.join(u' ');
    // "Acme, Inc." has become "Acme," by now.
    while (name.endsWith(u','))
        name.chop(1);
    return name;
}

QString makerCode(quint32 vendor)
{
    QString code;
    for (int shift : {10, 5, 0}) {
        // Five bits per letter, with 1 for A: 0x10ac splits into 4, 5 and 12, giving D, E and L.
        const quint32 letter = (vendor >> shift) & 0x1f;
        if (letter < 1 || letter > 26)
            return {};
        code += QChar(char16_t(u'A' + letter - 1));
    }
    return code;
}

QString monitorName(const QString& maker, const QString& model, const QString& code)
{
    const QString brand = shortMaker(maker);
    const QString own = model.simplified();
    if (own.isEmpty())
        return brand.isEmpty() ? QString() : brand + QStringLiteral(" display");
    if (brand.isEmpty())
        return own;
    // Most monitors already carry their brand in their name, sometimes in capitals.
    const QString firstWord = brand.section(u' ', 0, 0);
    if (startsWithWord(own, brand) || startsWithWord(own, firstWord) || startsWithWord(own, code.trimmed()))
        return own;
    return brand + u' ' + own;
}

QList<QString> screenNames(const QList<ScreenFacts>& screens)
{
    // Only the listed side is trimmed here, so callers pass a connector already trimmed.
    const auto outputCount = [&](const QString& output) {
        return std::count_if(screens.cbegin(), screens.cend(),
                             [&](const ScreenFacts& s) { return s.output.trimmed() == output; });
    };
    QList<QString> names;
    QList<bool> fromMonitor;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const ScreenFacts& screen = screens[i];
        const QString output = screen.output.trimmed();
        QString name = screen.builtin ? QStringLiteral("Built-in display")
                                      : monitorName(screen.maker, screen.model, screen.makerCode);
        fromMonitor.append(!name.isEmpty());
        // The number is the position in the whole list, so a nameless third screen is "Screen 3"
        // even when the first two have names.
        if (name.isEmpty())
            name = !output.isEmpty() && outputCount(output) == 1
                       ? output
                       : QStringLiteral("Screen ") + QString::number(i + 1);
        names.append(name);
    }
    // Two monitors of one kind are told apart by where they are plugged in.
    QList<QString> told = names;
    // Counting in names while writing to told matters: were the first of two equal names changed
    // in place, the second would look unique and get no connector.
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QString output = screens[i].output.trimmed();
        if (!fromMonitor[i] || names.count(names[i]) < 2 || output.isEmpty() || outputCount(output) > 1)
            continue;
        told[i] = names[i] + QStringLiteral(" (") + output + u')';
    }
    return told;
}

double bottomEdgeUpward(double top, double height, double firstTop, double firstHeight)
{
    // With a first screen at top 0 and height 1080, one at top -1440 and height 1440 gives 1080 -
    // 0 = 1080; one at top 1080 and height 1080 gives 1080 - 2160 = -1080.
    return (firstTop + firstHeight) - (top + height);
}

}
