/*
 * Parses an INI-style profile into line records that hold byte offsets into the kept text, then
 * answers lookups and builds edited copies of that text. ParseIni splits on '\n', leaves a '\r'
 * before the break out of the content, and classifies each line as blank, comment, section header
 * or entry. LineName and LineValue slice the text by those offsets. FindSection, BodyOfSection and
 * FindKey scan line by line, while LookUpSection and LookUpRecord use a hash index built on first
 * use. EditIni finds the record by scanning and returns new text that differs from the old only at
 * that record or where one is inserted.
 */
#include "ini_document.h"

#include <cstring>

namespace platform::posix {
namespace {

// '\n' is left out because lines are already split on it; a stray '\r' inside a line is trimmed
// like a space.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Folds ASCII letters only, whatever the locale, so bytes outside A–Z, including UTF-8, must match
// exactly.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

void Trim(const std::string& text, size_t& begin, size_t& end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
}

// begin and end bound the line without its break. next is where the following line starts, and a
// deleted line uses it to take its break along.
IniLine ClassifyLine(const std::string& text, size_t begin, size_t end, size_t next) {
  IniLine line{.begin = begin, .end = end, .next = next};
  size_t first = begin;
  size_t last = end;
  Trim(text, first, last);
  // A line of only blanks stays kBlank, and its name and value ranges stay empty.
  if (first == last) return line;
  if (text[first] == '[') {
    // The last ']' on the line closes the name, so '[a]b]' names 'a]b'. A '[' line without any ']'
    // falls through and is read as an entry.
    const void* close = memrchr(text.data() + first, ']', last - first);
    if (close) {
      line.kind = IniLine::Kind::kSection;
      line.nameBegin = first + 1;
      line.nameEnd = static_cast<const char*>(close) - text.data();
      Trim(text, line.nameBegin, line.nameEnd);
      return line;
    }
  }
  // Comments are left out of section lists but are still found by their name.
  line.kind = text[first] == ';' ? IniLine::Kind::kComment : IniLine::Kind::kEntry;
  const void* equals = memchr(text.data() + first, '=', last - first);
  line.nameBegin = first;
  if (!equals) {
    line.nameEnd = last;
    return line;
  }
  // Only the first '=' splits the line, so 'a=b=c' has name 'a' and value 'b=c'. An entry without
  // '=' keeps hasValue false and an empty value range.
  line.hasValue = true;
  line.nameEnd = static_cast<const char*>(equals) - text.data();
  line.valueBegin = line.nameEnd + 1;
  line.valueEnd = last;
  Trim(text, line.nameBegin, line.nameEnd);
  Trim(text, line.valueBegin, line.valueEnd);
  return line;
}

std::string_view Slice(const std::string& text, size_t begin, size_t end) {
  return std::string_view(text).substr(begin, end - begin);
}

}  // namespace

IniDocument ParseIni(std::string text) {
  IniDocument document;
  document.text = std::move(text);
  const std::string& t = document.text;
  size_t begin = 0;
  bool breakSeen = false;
  // A final '\n' adds no empty last line, and empty text gives no lines at all.
  while (begin < t.size()) {
    const void* newline = memchr(t.data() + begin, '\n', t.size() - begin);
    size_t lineEnd = newline ? static_cast<const char*>(newline) - t.data() : t.size();
    size_t next = newline ? lineEnd + 1 : lineEnd;
    // The break used for added lines comes from the first line break alone; text without any break
    // keeps the default "\r\n".
    if (newline && !breakSeen) {
      breakSeen = true;
      document.lineBreak = (lineEnd > begin && t[lineEnd - 1] == '\r') ? "\r\n" : "\n";
    }
    // A '\r' before the break, or at the end of text that has no final break, is kept out of end,
    // while next still steps past it.
    if (lineEnd > begin && t[lineEnd - 1] == '\r') --lineEnd;
    document.lines.push_back(ClassifyLine(t, begin, lineEnd, next));
    begin = next;
  }
  return document;
}

std::string_view LineName(const IniDocument& document, const IniLine& line) {
  return Slice(document.text, line.nameBegin, line.nameEnd);
}

std::string_view LineValue(const IniDocument& document, const IniLine& line) {
  return Slice(document.text, line.valueBegin, line.valueEnd);
}

std::optional<size_t> FindSection(const IniDocument& document, std::string_view section) {
  for (size_t i = 0; i < document.lines.size(); ++i) {
    const IniLine& line = document.lines[i];
    if (line.kind == IniLine::Kind::kSection && SameName(LineName(document, line), section))
      return i;
  }
  return std::nullopt;
}

// The body runs to the next header of any name or to the document's end. It is empty when two
// headers are adjacent or the header is the last line.
SectionBody BodyOfSection(const IniDocument& document, size_t headerIndex) {
  size_t last = headerIndex + 1;
  while (last < document.lines.size() && document.lines[last].kind != IniLine::Kind::kSection)
    ++last;
  return {headerIndex + 1, last};
}

std::optional<size_t> FindKey(const IniDocument& document, SectionBody body, std::string_view key) {
  for (size_t i = body.first; i < body.last; ++i) {
    const IniLine& line = document.lines[i];
    bool named = line.kind == IniLine::Kind::kEntry || line.kind == IniLine::Kind::kComment;
    if (named && SameName(LineName(document, line), key)) return i;
  }
  return std::nullopt;
}

namespace {

// Names hold no line break, so "section\nkey" and "section\n\n" never meet.
std::string IndexKey(std::string_view section, std::string_view key) {
  std::string folded;
  folded.reserve(section.size() + 1 + key.size());
  for (char c : section) folded += FoldCase(c);
  folded += '\n';
  for (char c : key) folded += FoldCase(c);
  return folded;
}

void BuildIndex(const IniDocument& document) {
  auto& lines = document.index->lines;
  lines.reserve(document.lines.size());
  std::optional<std::string_view> section;  // only while under the first header of its name
  for (size_t i = 0; i < document.lines.size(); ++i) {
    const IniLine& line = document.lines[i];
    if (line.kind == IniLine::Kind::kSection) {
      section = LineName(document, line);
      // A repeated header fails to insert, and section is then cleared so the entries under that
      // header stay out of the index, as FindSection stops at the first header. Lines before any
      // header are never indexed.
      if (!lines.emplace(IndexKey(*section, "\n"), i).second) section.reset();
    } else if (section &&
               (line.kind == IniLine::Kind::kEntry || line.kind == IniLine::Kind::kComment)) {
      // emplace keeps the first line of each key, matching FindKey.
      lines.emplace(IndexKey(*section, LineName(document, line)), i);
    }
  }
}

std::optional<size_t> LookUp(const IniDocument& document, const std::string& indexKey) {
  // std::call_once builds the index on the first lookup, and concurrent callers wait for it. The
  // index sits behind a pointer, so it goes along when the document is moved.
  std::call_once(document.index->built, BuildIndex, std::cref(document));
  auto found = document.index->lines.find(indexKey);
  if (found == document.index->lines.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::optional<size_t> LookUpSection(const IniDocument& document, std::string_view section) {
  // Passing "\n" as the key yields "section\n\n", which no entry name can produce.
  return LookUp(document, IndexKey(section, "\n"));
}

std::optional<size_t> LookUpRecord(const IniDocument& document, std::string_view section,
                                   std::string_view key) {
  return LookUp(document, IndexKey(section, key));
}

std::optional<std::string> EditIni(const IniDocument& document, std::string_view section,
                                   std::string_view key, std::optional<std::string_view> value) {
  const std::string& text = document.text;
  const std::string& lineBreak = document.lineBreak;
  // Called only where value is present.
  auto record = [&](std::string_view name) {
    std::string line(name);
    line += '=';
    line += *value;
    return line;
  };

  std::optional<size_t> header = FindSection(document, section);
  if (!header) {
    // Deleting from a missing section changes nothing.
    if (!value) return std::nullopt;
    std::string edited = text;
    // For 'a=1' with no break seen, lineBreak stays "\r\n", so adding k=v under [s] yields
    // "a=1\r\n[s]\r\nk=v\r\n".
    if (!edited.empty() && edited.back() != '\n') edited += lineBreak;
    edited += '[';
    edited += section;
    edited += ']';
    edited += lineBreak;
    edited += record(key);
    edited += lineBreak;
    return edited;
  }

  SectionBody body = BodyOfSection(document, *header);
  if (std::optional<size_t> found = FindKey(document, body, key)) {
    const IniLine& line = document.lines[*found];
    std::string edited = text.substr(0, line.begin);
    if (value) {
      // The new record keeps the line's own spelling of the key and its original break, but drops
      // its indentation and the blanks around '='.
      edited += record(LineName(document, line));
      edited.append(text, line.end, std::string::npos);
    } else {
      // Deleting resumes at next, so the line's break goes with it.
      edited.append(text, line.next, std::string::npos);
    }
    return edited;
  }
  // Deleting a key that is absent changes nothing.
  if (!value) return std::nullopt;

  // After the section's last non-blank line, so a blank separator stays in place.
  size_t after = *header;
  for (size_t i = body.first; i < body.last; ++i)
    if (document.lines[i].kind != IniLine::Kind::kBlank) after = i;
  const IniLine& anchor = document.lines[after];
  std::string edited = text.substr(0, anchor.next);
  // The anchor lacks a break only when it ends the text. For example, "[s]\r\na=1" plus b=2 gives
  // "[s]\r\na=1\r\nb=2\r\n".
  if (anchor.next == 0 || text[anchor.next - 1] != '\n') edited += lineBreak;
  edited += record(key);
  edited += lineBreak;
  edited.append(text, anchor.next, std::string::npos);
  return edited;
}

}  // namespace platform::posix
