#pragma once

#include <QRegularExpression>
#include <QString>

// Scrubs credentials out of text before it reaches a log file or a diagnostics bundle.
namespace tavimora::Redact {

// A JSON member whose key ends in apikey, token, secret, password, passwd or pwd, with a string or null
// value.
const QRegularExpression& jsonCredential();
// A key=, token=, secret=, api key or access token parameter with a value of eight or more
// letters, digits, dots, underscores or hyphens.
const QRegularExpression& queryCredential();

// The text with every credential replaced; an empty text comes back unchanged.
QString secrets(const QString& text);

}
