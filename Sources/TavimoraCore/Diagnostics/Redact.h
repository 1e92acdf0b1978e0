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

// The text with every credential replaced; an empty text comes back unchanged. Beyond the two patterns,
// a parameter named like a credential (token, access_token, refresh_token, id_token, secret,
// client_secret, password, key, api_key, code, sig, signature, session, auth …) loses its whole value up
// to "&", "#", white space, a quote or the end, and names and headers are also found percent-decoded.
QString secrets(const QString& text);

// A JSON document (comments allowed) scrubbed as text; when a JSON escape still hides a credential from
// the text's patterns ("\u0026token=…"), the document is written anew with every string scrubbed.
QString jsonDocument(const QString& text);

// The name a log line gives a file: its last component. For an address, or a path made of one, the query
// and fragment stay whole after the last component of what comes before them: a token there may hold
// slashes, and a piece of it cut off from its name could not be told from a file name.
QString fileName(const QString& path);

}
