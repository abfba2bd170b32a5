// The text of an XML file as the parser reads it: decoded from what the file declares into
// UTF-8, and checked for what the parser would let pass unnoticed (a NUL that would end a
// name, an entity it would keep as literal text).
#pragma once

#include <string>

#include "convert/result.h"

namespace plcmodbus::importing {

// Decodes UTF-8 (with or without its byte order mark), UTF-16 with its byte order mark, and
// what the XML declaration names as ISO-8859-1 (Latin-1, US-ASCII) or Windows-1252. Refused,
// with the line: another declared encoding, bytes that are not of their encoding, a
// character XML does not allow (NUL, the control characters but tab and line breaks),
// as a byte or as a character reference, and a reference to an entity other than XML's
// five (&lt; &gt; &amp; &apos; &quot;), which only a document type could declare and
// this reader does not read.
Result<std::string> XmlAsUtf8(std::string bytes);

// Whether the bytes start like an XML document, in UTF-8 or UTF-16: after a byte order
// mark and blanks, a '<'.
bool LooksLikeXml(std::string_view bytes);

// Whether the bytes start with the byte order mark of UTF-16.
bool IsUtf16(std::string_view bytes);

}  // namespace plcmodbus::importing
