/*
 * Parses INI text into one description per line, holding its start offset, its kind and a hash of
 * its section and name, plus an open-addressing index over those hashes, so lookups read back only
 * candidate lines. A document keeps its text in memory or, when it owns a descriptor, reads lines
 * from the file on demand at their offsets. Edit describes a change as an IniSplice without
 * touching the document. Apply then shifts the offsets, swaps the line descriptions and rebuilds
 * the index when hashes changed. ClassifyLine is the one parser for every line, and ReadsBack uses
 * it to check that a record would read back unchanged.
 */
#include "profile_files/ini_document.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/full_io.h"
#include "text/ascii.h"

namespace platform::posix {
namespace {

using Kind = IniFields::Kind;

// Marks an empty slot, so line numbers stored in the index must stay below it.
constexpr uint32_t kNoLine = UINT32_MAX;

using text::FoldCase;

// Carriage return is among the blanks, so a line ending in "\r\n" classifies like one ending in
// "\n".
std::string_view Trim(std::string_view text) { return text::Trim(text, " \t\r\v\f"); }

// Drops "\n" and then "\r": "a\r\n" and "a\n" both give "a".
std::string_view WithoutBreak(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// FNV-1a over folded names. Names hold no line break, so "section\nkey" and
// "section\n\n" never meet; lookups compare the names themselves anyway.
uint32_t HashFolded(uint32_t hash, std::string_view text) {
  for (char c : text) {
    hash ^= static_cast<unsigned char>(FoldCase(c));
    hash *= 16777619u;
  }
  return hash;
}

uint32_t SectionState(std::string_view section) {
  // Chained, so a record's hash is the hash of section, newline and key read as one folded string.
  return HashFolded(HashFolded(2166136261u, section), "\n");
}

// Zero marks a line the index leaves out.
uint32_t Indexable(uint32_t hash) { return hash == 0 ? 1 : hash; }
uint32_t HeaderHash(uint32_t state) { return Indexable(HashFolded(state, "\n")); }
uint32_t RecordHash(uint32_t state, std::string_view key) {
  return Indexable(HashFolded(state, key));
}

// The product wraps at 32 bits, and its low bits, cut by mask (capacity - 1), pick the slot.
size_t SlotOf(uint32_t hash, size_t mask) { return (hash * 2654435769u) & mask; }

// Describes lines one after another, each with the header above it in mind.
class LineBuilder {
 public:
  LineBuilder(std::vector<IniLine>& lines, std::optional<uint32_t> section)
      : lines_(lines), section_(section) {}

  // One line, its line break included if it has one.
  void Add(uint64_t begin, std::string_view line) {
    // The first line with a break decides lineBreak: "\r\n" when a '\r' stands before the '\n'.
    // Edit writes new lines with it.
    if (!lineBreak && !line.empty() && line.back() == '\n')
      lineBreak = line.size() > 1 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
    IniFields fields = ClassifyLine(WithoutBreak(line));
    IniLine described{.begin = begin, .kind = fields.kind};
    if (fields.kind == Kind::kSection) {
      section_ = SectionState(fields.name);
      described.hash = HeaderHash(*section_);
    } else if (fields.kind != Kind::kBlank && section_) {
      described.hash = RecordHash(*section_, fields.name);
    }
    lines_.push_back(described);
  }

  // Every line of text, which starts at begin.
  void AddAll(uint64_t begin, std::string_view text) {
    while (!text.empty()) {
      size_t newline = text.find('\n');
      // The last line may have no '\n' and then takes the rest of the text.
      size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
      Add(begin, text.substr(0, length));
      begin += length;
      text.remove_prefix(length);
    }
  }

  std::optional<std::string> lineBreak;  // of the first line that has one

 private:
  std::vector<IniLine>& lines_;
  std::optional<uint32_t> section_;
};

}  // namespace

// A header runs from '[' to the last ']', and anything after that is ignored. For example, "[a]b]"
// names the section "a]b". A '[' with no ']' after it falls through to an entry.
IniFields ClassifyLine(std::string_view content) {
  IniFields fields;
  std::string_view text = Trim(content);
  if (text.empty()) return fields;
  if (text.front() == '[') {
    size_t close = text.rfind(']');
    if (close != std::string_view::npos && close > 0) {
      fields.kind = Kind::kSection;
      fields.name = Trim(text.substr(1, close - 1));
      return fields;
    }
  }
  // Comments are left out of section lists but are still found by their name.
  fields.kind = text.front() == ';' ? Kind::kComment : Kind::kEntry;
  // The split is at the first '=', so a value may hold '='. Without one, the whole line is the
  // name and hasValue stays false.
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    fields.name = text;
    return fields;
  }
  fields.hasValue = true;
  fields.name = Trim(text.substr(0, equals));
  fields.value = Trim(text.substr(equals + 1));
  return fields;
}

bool ReadsBack(std::string_view section, std::string_view key,
               std::optional<std::string_view> value) {
  auto clean = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  // Readers differ on which "]" ends a header that holds two.
  if (!clean(section) || !clean(key) || (value && !clean(*value)) ||
      section.find(']') != std::string_view::npos)
    return false;
  std::string header = "[" + std::string(section) + "]";
  IniFields parsedHeader = ClassifyLine(header);
  // The name is parsed back and compared, so a section with outer blanks fails, because
  // ClassifyLine trims them.
  if (parsedHeader.kind != Kind::kSection || parsedHeader.name != section || section.empty())
    return false;
  std::string line(key);
  line += '=';
  if (value) line += *value;
  IniFields record = ClassifyLine(line);
  // For example, the key "[x]" would read back as a header and fails here. The bound keeps each
  // written line, with its line break, within what ReadFile accepts.
  return record.kind != Kind::kSection && record.hasValue && record.name == key && !key.empty() &&
         std::max(header.size(), line.size()) < kMaxIniLineBytes;
}

IniDocument::IniDocument(std::string text, int fd) {
  // With a descriptor, the text is dropped after parsing, and lines are read back from the file at
  // the same offsets.
  Parse(text);
  if (fd >= 0)
    fd_.reset(fd);
  else
    text_ = std::move(text);
}

void IniDocument::Parse(std::string_view text) {
  LineBuilder builder(lines_, std::nullopt);
  builder.AddAll(0, text);
  if (builder.lineBreak) lineBreak_ = *builder.lineBreak;
  size_ = text.size();
  // Empty text counts as ending in a break, so a first added line needs no separator before it.
  endsWithBreak_ = text.empty() || text.back() == '\n';
  BuildIndex();
}

std::optional<IniDocument> IniDocument::ReadFile(int fd, bool& damaged) {
  damaged = false;
  IniDocument document;
  // The document owns fd from here on, so every failed return closes it.
  document.fd_.reset(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) return std::nullopt;
  // A first bound from fstat. The loop checks again, because the file may grow while it is read.
  if (static_cast<uint64_t>(info.st_size) > kMaxIniFileBytes) {
    damaged = true;
    return std::nullopt;
  }
  LineBuilder builder(document.lines_, std::nullopt);
  // Whole lines go to the builder; the start of a line not yet complete
  // stays at the front of the buffer, which grows only for a longer line.
  std::string buffer(65536, '\0');
  size_t held = 0;
  uint64_t offset = 0;  // of buffer[0] in the file
  for (;;) {
    // The file may grow while it is read; the bounds hold all the same.
    if (held > kMaxIniLineBytes || offset + held > kMaxIniFileBytes ||
        document.lines_.size() > kMaxIniLines) {
      damaged = true;
      return std::nullopt;
    }
    // The buffer doubles only when a single unfinished line fills all of it.
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    ssize_t got =
        pread(fd, buffer.data() + held, buffer.size() - held, static_cast<off_t>(offset + held));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    held += static_cast<size_t>(got);
    size_t begin = 0;
    while (const void* newline = memchr(buffer.data() + begin, '\n', held - begin)) {
      size_t next = static_cast<size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
      // next - begin counts the '\n' too, hence the + 1.
      if (next - begin > kMaxIniLineBytes + 1) {
        damaged = true;
        return std::nullopt;
      }
      builder.Add(offset + begin, std::string_view(buffer).substr(begin, next - begin));
      begin = next;
    }
    // The unfinished line moves to the front and offset follows it.
    memmove(buffer.data(), buffer.data() + begin, held - begin);
    held -= begin;
    offset += begin;
  }
  if (held > 0) builder.Add(offset, std::string_view(buffer).substr(0, held));
  if (builder.lineBreak) document.lineBreak_ = *builder.lineBreak;
  document.size_ = offset + held;
  // Nothing held after the last full line means the file ends with '\n', or is empty.
  document.endsWithBreak_ = held == 0;
  document.BuildIndex();
  return document;
}

bool IniDocument::ReadBytes(uint64_t begin, uint64_t end, std::string& bytes) const {
  if (!fd_.valid()) {
    bytes.assign(text_, begin, end - begin);
    return true;
  }
  bytes.resize(end - begin);
  // A file that shrank under the document gives a short read, and that fails.
  return ReadFullAt(fd_.get(), bytes.data(), bytes.size(), begin) ==
         static_cast<int64_t>(bytes.size());
}

bool IniDocument::ReadLines(size_t first, size_t last, std::string& bytes) const {
  if (first >= last) {
    bytes.clear();
    return true;
  }
  // A range ends where the next line begins, or at the document's end.
  uint64_t end = last < lines_.size() ? lines_[last].begin : size_;
  return ReadBytes(lines_[first].begin, end, bytes);
}

// bytes must be what ReadLines gave from line first. Line i is found at its offset relative to
// that line.
std::string_view IniDocument::Content(std::string_view bytes, size_t first, size_t i) const {
  uint64_t base = lines_[first].begin;
  uint64_t end = i + 1 < lines_.size() ? lines_[i + 1].begin : size_;
  return WithoutBreak(bytes.substr(lines_[i].begin - base, end - lines_[i].begin));
}

void IniDocument::BuildIndex() {
  size_t named = 0;
  headers_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].hash != 0) ++named;
    if (lines_[i].kind == Kind::kSection) headers_.push_back(i);
  }
  // The capacity is a power of two, at least 16 and at least twice the indexed lines, so the table
  // is at most half full. For example, 20 indexed lines give 64.
  size_t capacity = 16;
  while (capacity < 2 * named) capacity *= 2;
  slots_.assign(capacity, kNoLine);
  size_t mask = capacity - 1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].hash == 0) continue;
    size_t slot = SlotOf(lines_[i].hash, mask);
    while (slots_[slot] != kNoLine) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(i);
  }
}

std::vector<size_t> IniDocument::Candidates(uint32_t hash, size_t first, size_t last) const {
  std::vector<size_t> found;
  if (slots_.empty()) return found;
  size_t mask = slots_.size() - 1;
  // The scan stops at the first empty slot, and the half-full table always has one. Lines outside
  // [first, last) are skipped.
  for (size_t slot = SlotOf(hash, mask); slots_[slot] != kNoLine; slot = (slot + 1) & mask) {
    size_t line = slots_[slot];
    if (lines_[line].hash == hash && line >= first && line < last) found.push_back(line);
  }
  // The candidates are sorted into file order, so among duplicates the earliest line wins.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<size_t> IniDocument::LookUpSection(std::string_view section) const {
  // Names are read trimmed, so they are looked up trimmed.
  section = Trim(section);
  std::string bytes;
  for (size_t i : Candidates(HeaderHash(SectionState(section)), 0, lines_.size())) {
    if (!ReadLines(i, i + 1, bytes)) return std::nullopt;
    IniFields fields = ClassifyLine(WithoutBreak(bytes));
    // A hash match is only a candidate; reading the line back settles collisions.
    if (fields.kind == Kind::kSection && text::SameLetters(fields.name, section)) return i;
  }
  return std::nullopt;
}

SectionBody IniDocument::BodyOfSection(size_t header) const {
  // The body runs from the line below the header to the next header, or to the end.
  auto next = std::upper_bound(headers_.begin(), headers_.end(), header);
  return {header + 1, next == headers_.end() ? lines_.size() : *next};
}

std::optional<size_t> IniDocument::LookUpRecord(std::string_view section, std::string_view key,
                                                std::string& content) const {
  section = Trim(section);
  key = Trim(key);
  std::optional<size_t> header = LookUpSection(section);
  if (!header) return std::nullopt;
  std::optional<size_t> found = FindRecord(*header, section, key, content);
  // The line break is dropped from what the caller gets.
  content.resize(WithoutBreak(content).size());
  return found;
}

std::optional<size_t> IniDocument::FindRecord(size_t header, std::string_view section,
                                              std::string_view key, std::string& line) const {
  SectionBody body = BodyOfSection(header);
  for (size_t i : Candidates(RecordHash(SectionState(section), key), body.first, body.last)) {
    if (!ReadLines(i, i + 1, line)) return std::nullopt;
    IniFields fields = ClassifyLine(WithoutBreak(line));
    if (fields.kind != Kind::kSection && text::SameLetters(fields.name, key)) return i;
  }
  return std::nullopt;
}

std::optional<IniSplice> IniDocument::Edit(std::string_view section, std::string_view key,
                                           std::optional<std::string_view> value) const {
  section = Trim(section);
  key = Trim(key);
  // This is called only where a value is present.
  auto record = [&](std::string_view name) {
    std::string line(name);
    line += '=';
    line += *value;
    return line;
  };
  IniSplice splice;
  std::optional<size_t> header = LookUpSection(section);
  if (!header) {
    if (!value) return std::nullopt;
    splice.offset = size_;
    splice.firstLine = lines_.size();
    // A file without a final break gets one first, so the new header starts its own line. For
    // example, 10 bytes "[a]\nx=1" plus "\n[b]\nk=v\n" puts "[b]" at offset 11.
    if (!endsWithBreak_) splice.inserted = lineBreak_;
    std::string lines = "[" + std::string(section) + "]" + lineBreak_ + record(key) + lineBreak_;
    LineBuilder(splice.added, std::nullopt).AddAll(size_ + splice.inserted.size(), lines);
    splice.inserted += lines;
    return splice;
  }

  std::string line;
  if (std::optional<size_t> found = FindRecord(*header, section, key, line)) {
    splice.offset = lines_[*found].begin;
    splice.firstLine = *found;
    splice.erasedLines = 1;
    if (!value) {
      // A removal takes the whole line, including its break.
      splice.removed = line.size();
      return splice;
    }
    std::string_view content = WithoutBreak(line);
    splice.removed = content.size();
    // The line's break stays in the file, and the existing spelling of the name is kept.
    splice.inserted = record(ClassifyLine(content).name);
    LineBuilder(splice.added, SectionState(section))
        .Add(splice.offset, splice.inserted + line.substr(content.size()));
    return splice;
  }
  if (!value) return std::nullopt;

  // After the section's last non-blank line, so a blank separator stays in place.
  SectionBody body = BodyOfSection(*header);
  size_t after = *header;
  for (size_t i = body.first; i < body.last; ++i)
    if (lines_[i].kind != Kind::kBlank) after = i;
  splice.firstLine = after + 1;
  bool last = splice.firstLine == lines_.size();
  splice.offset = last ? size_ : lines_[splice.firstLine].begin;
  if (last && !endsWithBreak_) splice.inserted = lineBreak_;
  std::string added = record(key) + lineBreak_;
  LineBuilder(splice.added, SectionState(section))
      .Add(splice.offset + splice.inserted.size(), added);
  splice.inserted += added;
  return splice;
}

bool IniDocument::Apply(const IniSplice& splice) {
  uint64_t oldSize = size_;
  // Unsigned subtraction cast to signed gives a negative delta. For example, inserting 3 bytes and
  // removing 5 gives -2.
  auto delta = static_cast<int64_t>(splice.inserted.size() - splice.removed);
  if (!fd_.valid()) text_.replace(splice.offset, splice.removed, splice.inserted);
  size_ += delta;
  // Only a splice that reaches the end of the document can change whether it ends in a break.
  if (splice.offset + splice.removed == oldSize)
    endsWithBreak_ = splice.inserted.empty() || splice.inserted.back() == '\n';

  auto first = lines_.begin() + static_cast<ptrdiff_t>(splice.firstLine);
  auto erasedEnd = first + static_cast<ptrdiff_t>(splice.erasedLines);
  // The same number of lines with the same hashes and kinds leaves every index slot pointing at
  // the right line, so no rebuild is needed.
  bool sameLines = std::equal(
      first, erasedEnd, splice.added.begin(), splice.added.end(),
      [](const IniLine& a, const IniLine& b) { return a.hash == b.hash && a.kind == b.kind; });
  auto isHeader = [](const IniLine& line) { return line.kind == Kind::kSection; };
  bool headerMoved = std::any_of(first, erasedEnd, isHeader) ||
                     std::any_of(splice.added.begin(), splice.added.end(), isHeader);
  // Offsets below the splice shift before the erase, while the iterators are still valid.
  for (auto line = erasedEnd; line != lines_.end(); ++line) line->begin += delta;
  first = lines_.erase(first, erasedEnd);
  first = lines_.insert(first, splice.added.begin(), splice.added.end());
  auto following = first + static_cast<ptrdiff_t>(splice.added.size());
  // The lines below a header that came or went belong to another section now.
  if (headerMoved && following != lines_.end() && !isHeader(*following)) return false;
  if (!sameLines) BuildIndex();
  return true;
}

}  // namespace platform::posix
