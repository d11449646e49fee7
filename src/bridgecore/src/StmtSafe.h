// Checks on what the bridge pastes into generated statements, so that a name
// or a text can never change what the statement does.
#pragma once

#include <string>

// Letters, digits, '_' and '$', starting with a letter or '_'.
bool BmlIsIdentifier(const char* s);
// An identifier, or '!' followed by one (a system variable), after leading
// blanks and tabs; the stripped name is returned through pStart when given.
bool BmlIsVarName(const char* s, const char** pStart = nullptr);
// An identifier, or two joined by one "::" (a method of a named class).
bool BmlIsMethodName(const char* s);
// A server process name: letters, digits, '_' and '$' only, not empty.
bool BmlIsProcName(const char* s);
// The text in single quotes with each quote doubled; false when the text
// holds a character that ends a statement (CR, LF).
bool BmlQuoteText(const char* s, std::string& out);
