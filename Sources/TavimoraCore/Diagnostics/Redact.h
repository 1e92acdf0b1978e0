#pragma once

#include <QRegularExpression>
#include <QString>

// Scrubs credentials out of text before it reaches a log file or a diagnostics bundle.
namespace tavimora::Redact {

// A key=, token=, secret=, api key or access token parameter with a value of eight or more
// letters, digits, dots, underscores or hyphens.
const QRegularExpression& queryCredential();

// The text with every credential replaced; an empty text comes back unchanged. A JSON member whose key
// ends in apikey, api_key, api-key, access_key, private_key, secret_key, token, secret, password, passwd
// or pwd shows only its value's length; beyond that, a parameter named like a credential (token,
// access_token, refresh_token, id_token, secret, client_secret, password, key, api_key, code, sig,
// signature, session, auth …) loses its whole value up to "&", "#", white space, a quote or the end, a
// quoted value up to its closing quote; the credential names also as fields ("token: x", "X-Api-Key: x",
// "secret = x"), and the path segment after a token or key name ("/token/x", "/api_key/x", and
// "api_key/x" starting a word, as a log line names a file by its last part). Names and separators are
// also found through escapes of every kind, in any order and however deep, decoded until nothing changes
// ("%3D", "\u003d", "\x3d", "%u003d", "&#61;", "\/", "%5Cu0026token%5Cu003dx"). The word after
// --cookies or --add-header goes unless it is prose ("--cookies for the authentication"). Values are
// read by hand, not by a pattern that could give up on a long one, so a value of any length goes whole.
// Linear in the text.
QString secrets(const QString& text);

// A JSON document (comments allowed) scrubbed as JSON and written anew: every string and member name
// decoded and scrubbed, the value of a member named like a credential withheld; what cannot be read as
// JSON is scrubbed as text.
QString jsonDocument(const QString& text);

// The name a log line gives a file: its last component. For an address, or a path made of one, the query
// and fragment stay whole after the last component of what comes before them: a token there may hold
// slashes, and a piece of it cut off from its name could not be told from a file name.
QString fileName(const QString& path);

}
