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
// signature, session, auth, and the signatures of pasted links: hm, oh, _nc_ohc, authkey, lsig, hmac …)
// loses its whole value up to "&", "#", white space, a quote or the end, a quoted value up to its closing
// quote; any other parameter of a query ("?x=", "&x=") or a path's token ("~x=") loses a value that reads
// as a signature (a long run mixing letters and digits as only random text does), save those that say
// what a link shows (v, t, list, index …); the credential names also as fields ("token: x", "X-Api-Key:
// x", "secret = x"). In an address (a run of text with a scheme, a Windows drive, a server's name and port
// before its path, or with a query) the
// segment after a token or key name goes too, however the name's segment is written: escaped, with
// parameters, or with empty segments, "." or parameters before the value ("/token/x", "/%61pi_key/x",
// "/api_key%2F/x", "/token;v=1/./x", "C:\Users\u\token\x"); a local path or a sentence keeps its
// words ("could not read token/README.md"). Names and separators are also found through escapes of every
// kind, in any order and to any depth ("%3D", "\u003d", "\x3d", "%u003d", "&#61;", "&#00000061;",
// "&equals;", "\/", "%5Cu0026token%5Cu003dx"); a run still holding an escape past sixteen levels goes
// whole. The word after --cookies or --add-header goes unless it is prose ("--cookies for the
// authentication"). Values are read by hand, not by a pattern that could give up on a long one, so a
// value of any length goes whole. Linear in the text.
QString secrets(const QString& text);

// A JSON document (comments allowed) scrubbed as JSON and written anew: every string and member name
// decoded and scrubbed, the value of a member named like a credential withheld; what cannot be read as
// JSON is scrubbed as text.
QString jsonDocument(const QString& text);

// The name a log line gives a file: its last component. A local path's (absolute, with no scheme,
// drive or query however its escapes read) is its own name, scrubbed alone: a value written in a
// folder's name ("/Pictures/code=7/sunset.jpg") never reaches it. Anything else is scrubbed whole
// first and the name taken from what that leaves, so a line that names a part of an address hides what the
// whole address would hide, however its separators are written. A key's value there shows as "<redacted>"
// beside its key's name ("api_key//<redacted>"): alone, it could not be told from a file's name. An address's
// query and fragment, scrubbed with it, stay after the last component.
QString fileName(const QString& path);

// Text a person gave as an address (a link typed into the link bar, also one refused), scrubbed as an
// address whether or not it carries its scheme: "nas.example:8096/token/x" hides what
// "https://nas.example:8096/token/x" would.
QString address(const QString& text);

}
