#pragma once

#include <string>
#include <string_view>

// Text for HTML and inline SVG, in an element or in a quoted attribute. Names
// come from clients, so nothing in them may become markup or move the page:
// & < > " ' become references, bytes that are not UTF-8 become U+FFFD, and
// controls and the bidi marks, embeddings, overrides and isolates show as
// "[U+XXXX]" instead of acting.
void AppendHtmlText(std::string& out, std::string_view text);
std::string HtmlText(std::string_view text);
