#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::posix {

// One line of a profile file, as offsets into the document's text.
struct IniLine {
  enum class Kind { kBlank, kComment, kSection, kEntry };
  Kind kind = Kind::kBlank;
  size_t begin = 0;      // first byte of the line
  size_t end = 0;        // end of the line's content, before its line break
  size_t next = 0;       // first byte of the following line
  size_t nameBegin = 0;  // section name or key, trimmed
  size_t nameEnd = 0;
  size_t valueBegin = 0;  // value after "=", trimmed
  size_t valueEnd = 0;
  bool hasValue = false;  // the entry has an "="
};

// Where the first section of each name and the first record of each key in
// it are; built on the first lookup, as a report reads hundreds of records.
struct IniIndex {
  std::once_flag built;
  std::unordered_map<std::string, size_t> lines;  // folded "section\nkey" or "section\n\n"
};

// A parsed profile file that keeps every byte, so one record can be replaced
// while all other lines stay exactly as they were.
struct IniDocument {
  std::string text;
  std::vector<IniLine> lines;
  std::string lineBreak = "\r\n";  // used for lines we add
  std::unique_ptr<IniIndex> index = std::make_unique<IniIndex>();
};

IniDocument ParseIni(std::string text);

std::string_view LineName(const IniDocument& document, const IniLine& line);
std::string_view LineValue(const IniDocument& document, const IniLine& line);

// Index of the first section header with that name (case-insensitive).
std::optional<size_t> FindSection(const IniDocument& document, std::string_view section);

// Lines [first, last) that belong to the section whose header is at index.
struct SectionBody {
  size_t first;
  size_t last;
};
SectionBody BodyOfSection(const IniDocument& document, size_t headerIndex);

// Index of the first entry of the key within the section body.
std::optional<size_t> FindKey(const IniDocument& document, SectionBody body, std::string_view key);

// As FindSection, and FindKey in the section it finds, through the index.
std::optional<size_t> LookUpSection(const IniDocument& document, std::string_view section);
std::optional<size_t> LookUpRecord(const IniDocument& document, std::string_view section,
                                   std::string_view key);

// The text with the key's record replaced, added or (value absent) deleted.
// Returns nullopt when there is nothing to change.
std::optional<std::string> EditIni(const IniDocument& document, std::string_view section,
                                   std::string_view key, std::optional<std::string_view> value);

}  // namespace platform::posix
