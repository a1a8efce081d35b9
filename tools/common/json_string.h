// Text as a JSON string literal, for the JSON lines the tools print.
#ifndef SONEL_TOOLS_COMMON_JSON_STRING_H
#define SONEL_TOOLS_COMMON_JSON_STRING_H

#include <string>
#include <string_view>

namespace sonel::tools {

// The string as a JSON string literal (quotes included). Bytes that are not
// part of valid UTF-8 (file names need not be) become \udcXX, the escape
// Python's "surrogateescape" uses, so the text stays JSON and the name can be
// restored.
std::string json_string(std::string_view s);

}  // namespace sonel::tools

#endif
