#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/unique_fd.h"

namespace platform::posix {

// Bounds past which a file is taken as damaged rather than read: the agent's
// files hold lines of about 600 bytes and grow by that a day.
inline constexpr uint64_t kMaxIniFileBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxIniLineBytes = uint64_t{1} << 20;
// Each line costs the index about 32 bytes.
inline constexpr uint64_t kMaxIniLines = uint64_t{1} << 20;

// What one line of a profile file says, as views into its text.
struct IniFields {
  enum class Kind : uint8_t { kBlank, kComment, kSection, kEntry };
  Kind kind = Kind::kBlank;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // value after "=", trimmed
  bool hasValue = false;   // the entry has an "="
};

// A line's text without its line break.
IniFields ClassifyLine(std::string_view content);

// Whether the header and record written for these names and value read back
// as them: no line break or NUL, no blanks around a name, no empty name, and
// nothing that makes the record a header or moves its "=".
bool ReadsBack(std::string_view section, std::string_view key,
               std::optional<std::string_view> value);

// One line of a document: where it starts, what it is, and a hash of its
// folded "section\nkey" (or "section\n\n" for a header) for the index.
struct IniLine {
  uint64_t begin = 0;
  uint32_t hash = 0;
  IniFields::Kind kind = IniFields::Kind::kBlank;
  bool operator==(const IniLine&) const = default;
};

// Lines [first, last) that belong to the section whose header is at index.
struct SectionBody {
  size_t first;
  size_t last;
};

// One record replaced, added or deleted: bytes [offset, offset + removed)
// become inserted, and lines [firstLine, firstLine + erasedLines) become added.
struct IniSplice {
  uint64_t offset = 0;
  uint64_t removed = 0;
  std::string inserted;
  size_t firstLine = 0;
  size_t erasedLines = 0;
  std::vector<IniLine> added;
};

// A parsed profile file that keeps every byte, so one record can be replaced
// while all other lines stay exactly as they were. Only the line starts and
// the index stay in memory; the text of a file is read again on demand, so a
// file of years of records costs the process a few bytes a line.
class IniDocument {
 public:
  IniDocument() = default;
  // The text stays held, or, with a file descriptor of that same text, is
  // dropped and read through the descriptor from then on.
  explicit IniDocument(std::string text, int fd = -1);
  IniDocument(IniDocument&& other) noexcept = default;
  IniDocument& operator=(IniDocument&& other) noexcept = default;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  // Parses the file behind fd, which the document keeps; nullopt when it
  // cannot be read or, with damaged set, is past the bounds above (fd is then
  // closed). Reads go straight to fd: the seam of the file calls is for what
  // reaches the disk.
  static std::optional<IniDocument> ReadFile(int fd, bool& damaged);

  const std::vector<IniLine>& lines() const { return lines_; }
  uint64_t size() const { return size_; }

  // The bytes of lines [first, last), line breaks included.
  bool ReadLines(size_t first, size_t last, std::string& bytes) const;
  bool ReadBytes(uint64_t begin, uint64_t end, std::string& bytes) const;
  // Line i's text without its line break, out of bytes read from line first.
  std::string_view Content(std::string_view bytes, size_t first, size_t i) const;

  // The first header of that name (case-insensitive).
  std::optional<size_t> LookUpSection(std::string_view section) const;
  SectionBody BodyOfSection(size_t header) const;
  // The first entry of the key in the first section of that name; content
  // receives its text.
  std::optional<size_t> LookUpRecord(std::string_view section, std::string_view key,
                                     std::string& content) const;

  // The change that replaces, adds or (value absent) deletes the key's
  // record; nullopt when there is nothing to change or the file cannot be read.
  std::optional<IniSplice> Edit(std::string_view section, std::string_view key,
                                std::optional<std::string_view> value) const;

  // Takes the splice in after it reached the bytes. False when it moved a
  // section header before other lines, which only a new parse sorts out.
  bool Apply(const IniSplice& splice);

 private:
  void Parse(std::string_view text);
  void BuildIndex();
  // As LookUpRecord under a header found; line receives its bytes, line break included.
  std::optional<size_t> FindRecord(size_t header, std::string_view section, std::string_view key,
                                   std::string& line) const;
  std::vector<size_t> Candidates(uint32_t hash, size_t first, size_t last) const;

  std::string text_;  // when there is no fd_
  UniqueFd fd_;
  uint64_t size_ = 0;
  std::vector<IniLine> lines_;
  bool endsWithBreak_ = true;
  std::string lineBreak_ = "\r\n";  // used for lines we add
  std::vector<uint32_t> slots_;     // open addressing over lines_, by hash
  std::vector<size_t> headers_;     // indices of the section headers, ascending
};

}  // namespace platform::posix
