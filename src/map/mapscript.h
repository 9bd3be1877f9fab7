#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tarnwick {

// Path of the map page on the web host.
inline constexpr const char* kMapPagePath = "/api/naver/map-manager.php";

// How a value is quoted as a script string literal.
enum class ScriptQuote { Single, Double };

// Appends `value` as a script string literal in that quote style. Either way the quote, backslash,
// CR, LF, U+2028 and U+2029 are escaped, so no value can end the literal or the statement, and "</"
// is written "<\/" so the literal stays inert should it ever be placed inside a script element. The
// double-quoted form also escapes every other control character, so it is a JSON string as well,
// and writes the single quote as \u0027: only its backslashes need escaping once more for that JSON
// text to sit in a single-quoted literal.
void AppendScriptString(QString& out, QStringView value, ScriptQuote quote);
// Escapes `text` from `from` on as AppendScriptString escapes what it writes between the quotes:
// for a literal whose text is put together in place (the quotes written by the caller).
void EscapeScriptStringTail(QString& text, qsizetype from, ScriptQuote quote);

// A value as a single-quoted script string literal. Quote, backslash, CR, LF, U+2028 and U+2029 are
// escaped so no value can end the literal or the statement; "</" is written "<\/" so the literal also
// stays inert should a statement ever be placed inside a script element.
QString ScriptLiteral(const QString& value);

// "name( 'a', 'b' );" or, without arguments, "name();". Every argument becomes a ScriptLiteral.
// Throws std::invalid_argument when the name is not a plain script identifier.
QString BuildScriptStatement(const QString& function, const QStringList& args = {});

// True when `statement` has exactly the form BuildScriptStatement gives: a plain identifier, then
// "();" or "( " with single-quoted literals joined by ", " and " );". Such a statement always parses
// on its own and cannot reach outside a block it is placed in, so it may share one script with others.
bool IsPlainCallStatement(const QString& statement);

// webHostBase + "/api/naver/map-manager.php?rX=..&rY=..", both values percent-encoded.
// Throws std::invalid_argument when the base is not an http or https address with a host.
QUrl MapPageUrl(const QString& webHostBase, const QString& mapX, const QString& mapY);

} // namespace tarnwick
