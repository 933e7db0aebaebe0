/*
 * Parses the double's script text into a Script. ParseScript cuts the text into lines, drops a
 * trailing CR and skips empty and '#' lines. It passes each remaining line's tab fields to
 * ParseLine, which picks the record by keyword and exact field count, reading numbers with
 * ParseNumber and text with ToWide's strict UTF-8 conversion. The first line refused ends the
 * parse with its number.
 */
#include "script.h"

#include <windows.h>

#include <charconv>

#include "script_file.h"

namespace {

// Always returns at least one field, so fields[0] exists; adjacent tabs give an empty field
// between them, so "a\t\tb" gives "a", "", "b".
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number* number) {
  const char* end = text.data() + text.size();
  auto [next, problem] = std::from_chars(text.data(), end, *number);
  // The whole field must be the number: "12x" stops early and fails, and so does a value too large
  // for Number.
  return problem == std::errc() && next == end && !text.empty();
}

bool ToWide(std::string_view text, std::wstring* wide) {
  wide->clear();
  // An empty field becomes an empty string without a conversion call, which is how a session's
  // user may be empty.
  if (text.empty()) return true;
  int size = static_cast<int>(text.size());
  // This sizing call fails the field on ill-formed UTF-8, because MB_ERR_INVALID_CHARS makes it
  // return 0.
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (count <= 0) return false;
  wide->resize(count);
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide->data(),
                             count) == count;
}

bool ParseLine(const std::vector<std::string_view>& fields, Script* script) {
  std::string_view keyword = fields[0];
  // A repeated status, sent or received line overwrites the earlier value, while session and file
  // lines accumulate.
  if (keyword == "status" && fields.size() == 2) return ParseNumber(fields[1], &script->status);
  if (keyword == "sent" && fields.size() == 2) return ParseNumber(fields[1], &script->sent);
  if (keyword == "received" && fields.size() == 2) return ParseNumber(fields[1], &script->received);
  if (keyword == "session" && (fields.size() == 4 || fields.size() == 5)) {
    ScriptSession session;
    if (!ParseNumber(fields[1], &session.idleSeconds) || !ToWide(fields[2], &session.user) ||
        !ToWide(fields[3], &session.client))
      return false;
    session.connectedSeconds = session.idleSeconds;
    if (fields.size() == 5 && !ParseNumber(fields[4], &session.connectedSeconds)) return false;
    script->sessions.push_back(std::move(session));
    return true;
  }
  if (keyword == "file" && fields.size() == 3) {
    ScriptOpenFile file;
    if (!ToWide(fields[1], &file.user) || !ToWide(fields[2], &file.path) || file.path.empty())
      return false;
    script->files.push_back(std::move(file));
    return true;
  }
  return false;
}

}  // namespace

bool ParseScript(std::string_view text, Script* script, std::string* error) {
  *script = {};
  int lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so the reported number matches the
    // file's line.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!ParseLine(SplitTabs(line), script)) {
      *error = "bad line " + std::to_string(lineNumber) + ": " + std::string(line.substr(0, 80));
      return false;
    }
  }
  return true;
}

bool ReadScript(const std::wstring& path, Script* script, std::string* error) {
  std::string text;
  return ReadScriptText(path, &text, error) && ParseScript(text, script, error);
}
