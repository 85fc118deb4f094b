// Reading the HTML report back in tests: the page as kelvarn-cli writes it,
// or as a browser serialises it (attributes in double quotes, text with
// &amp;, &lt; and &gt;, each table row on a line of its own).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarn::test_support {

// `text` with the character references &amp;, &lt;, &gt;, &quot; and &#39;
// replaced by their characters.
inline std::string HtmlDecoded(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, c] : kReferences)
      if (text.substr(i, reference.size()) == reference) {
        out += c;
        i += reference.size();
        replaced = true;
        break;
      }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The file rows of the page's table (<tr id="f...">): for each, the text of
// its cells that hold text only (place, name, the three numbers, pixels,
// flags), decoded.
inline std::vector<std::vector<std::string>> HtmlRows(const std::string& page) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t at = page.find("<tr id=\"f"); at != std::string::npos;
       at = page.find("<tr id=\"f", at + 1)) {
    const std::size_t end = page.find("</tr>", at);
    if (end == std::string::npos) break;
    rows.emplace_back();
    for (std::size_t cell = page.find("<td", at); cell < end; cell = page.find("<td", cell + 1)) {
      const std::size_t open = page.find('>', cell) + 1;
      const std::size_t close = page.find('<', open);
      if (page.compare(close, 5, "</td>") == 0)
        rows.back().push_back(HtmlDecoded(std::string_view(page).substr(open, close - open)));
    }
  }
  return rows;
}

// The text of the element with id `id` (the text of the elements inside it
// too, without their tags), decoded; empty when there is none.
inline std::string HtmlTextById(const std::string& page, const std::string& id) {
  const std::size_t at = page.find(" id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  std::string text;
  int depth = 0;
  for (std::size_t i = page.find('>', at) + 1; i < page.size();) {
    if (page[i] != '<') {
      const std::size_t next = std::min(page.find('<', i), page.size());
      text.append(page, i, next - i);
      i = next;
      continue;
    }
    if (page.compare(i, 2, "</") == 0 && --depth < 0) break;
    if (page.compare(i, 2, "</") != 0) ++depth;
    i = page.find('>', i);
    if (i == std::string::npos) break;
    ++i;
  }
  return HtmlDecoded(text);
}

// The fields of a CSV row (quoted fields with doubled quotes).
inline std::vector<std::string> CsvFields(const std::string& row) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace kelvarn::test_support
