#pragma once

#include <QList>
#include <QString>

namespace tavimora {

// What one screen tells about itself that a person would recognise it by.
struct ScreenFacts
{
    // The maker as the monitor's EDID names it (a registered company name, else its three-letter code);
    // empty without an EDID.
    QString maker;
    // The maker's three-letter code ("DEL"), which some monitors start their name with; empty without one.
    QString makerCode;
    // The monitor's own name from its EDID; empty when it carries none.
    QString model;
    // The connector it hangs on, as xrandr lists it: "HDMI-1", "DP-2", "eDP-1". Xvfb calls every one of
    // its outputs "screen".
    QString output;
    // A laptop's own panel (eDP, LVDS, DSI).
    bool builtin = false;
};

// The maker's name without its company form: "Dell Inc." gives "Dell", "Goldstar Company Ltd" "Goldstar".
QString shortMaker(const QString& maker);

// The three letters of an EDID's maker number (bytes 8 and 9, high byte first): 0x10ac is "DEL". Empty
// for a number whose letters are out of range.
QString makerCode(quint32 vendor);

// The monitor's maker and model as one name: "BenQ GW2765"; the model alone when it already starts with
// the maker or its code ("DELL U2720Q", "PHL 243V7"); "Dell display" for a monitor that names only its
// maker; empty without either.
QString monitorName(const QString& maker, const QString& model, const QString& code = {});

// What the window calls each screen, in the order given. A laptop's panel is "Built-in display"; another
// screen is its monitor's name, else its connector's when no other screen has the same connector, else
// "Screen N" (N counts from 1). Screens that would share a name carry their connector after it, as in
// "DELL U2720Q (DP-1)".
QList<QString> screenNames(const QList<ScreenFacts>& screens);

// The screen's lower edge in the desktop's upward-growing coordinates, whose origin is the lower edge of
// the first screen: a screen above the first has a positive value, one below it a negative one.
double bottomEdgeUpward(double top, double height, double firstTop, double firstHeight);

}
