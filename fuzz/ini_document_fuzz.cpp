// The profile file engine: any bytes parse, from a string and from a file
// alike, and a document edited in place stays the one a new parse of its
// bytes gives.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "profile_files/ini_document.h"

namespace {

using platform::posix::ClassifyLine;
using platform::posix::IniDocument;
using platform::posix::IniFields;
using platform::posix::IniSplice;

constexpr int kMaxEdits = 6;

// Names and values the edits draw on: the document's own, so that edits meet
// existing records, and a few of their own.
struct Pools {
  std::vector<std::string> sections{"s", "RidiZorivoz_day"};
  std::vector<std::string> keys{"k", "2026-12-07"};
  std::vector<std::string> values{"", "1 2  __", "v"};
};

Pools PoolsOf(const IniDocument& document, std::string_view text) {
  Pools pools;
  for (size_t i = 0; i < document.lines().size(); ++i) {
    IniFields fields = ClassifyLine(document.Content(text, 0, i));
    if (fields.kind == IniFields::Kind::kSection) pools.sections.emplace_back(fields.name);
    if (fields.kind == IniFields::Kind::kEntry || fields.kind == IniFields::Kind::kComment) {
      pools.keys.emplace_back(fields.name);
      pools.values.emplace_back(fields.value);
    }
  }
  return pools;
}

const std::string& Pick(const std::vector<std::string>& pool, uint16_t choice) {
  return pool[choice % pool.size()];
}

// What the profile calls let through to the engine.
bool Writable(std::string_view section, std::string_view key, std::optional<std::string> value) {
  auto plain = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  return plain(section) && plain(key) && (!value || plain(*value)) &&
         key.find('=') == std::string_view::npos && section.find(']') == std::string_view::npos;
}

void Rewrite(int fd, std::string_view bytes) {
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
}

// A file that holds exactly these bytes, as the cache keeps documents.
int FileOf(std::string_view bytes) {
  int fd = memfd_create("ini", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  Rewrite(fd, bytes);
  return fd;
}

// A descriptor of the same file for a document to keep.
int Duplicate(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FUZZ_CHECK(copy >= 0);
  return copy;
}

std::string TextOf(const IniDocument& document) {
  std::string text;
  FUZZ_CHECK(document.ReadLines(0, document.lines().size(), text));
  return text;
}

void CheckSameAsNewParse(const IniDocument& document, const std::string& text) {
  IniDocument parsed(text);
  FUZZ_CHECK(document.size() == text.size());
  FUZZ_CHECK(TextOf(document) == text);
  FUZZ_CHECK(document.lines() == parsed.lines());
}

void CheckSameLookUp(const IniDocument& document, const std::string& text, std::string_view section,
                     std::string_view key) {
  IniDocument parsed(text);
  std::string line;
  std::string expected;
  FUZZ_CHECK(document.LookUpRecord(section, key, line) ==
             parsed.LookUpRecord(section, key, expected));
  FUZZ_CHECK(line == expected);
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return text;
}

// A value written is what a read of its key then finds.
void CheckReadsBack(const IniDocument& document, std::string_view section, std::string_view key,
                    std::string_view value) {
  // A key that opens like a header may turn its line into one.
  if (Trimmed(key).starts_with('[')) return;
  std::string line;
  FUZZ_CHECK(document.LookUpRecord(section, key, line));
  IniFields fields = ClassifyLine(line);
  FUZZ_CHECK(fields.hasValue && fields.value == Trimmed(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The edits come from the end of the input, the document is what is left.
  FuzzedDataProvider input(data, size);
  struct Edit {
    uint8_t kind;
    uint16_t section;
    uint16_t key;
    uint16_t value;
  };
  std::vector<Edit> edits(input.ConsumeIntegralInRange(0, kMaxEdits));
  for (Edit& edit : edits) {
    edit.kind = input.ConsumeIntegral<uint8_t>();
    edit.section = input.ConsumeIntegral<uint16_t>();
    edit.key = input.ConsumeIntegral<uint16_t>();
    edit.value = input.ConsumeIntegral<uint16_t>();
  }
  std::string text = input.ConsumeRemainingBytesAsString();

  IniDocument fromText(text);
  FUZZ_CHECK(TextOf(fromText) == text);
  int fd = FileOf(text);
  // Inputs are far below the bounds that make a file damaged.
  bool damaged = false;
  std::optional<IniDocument> read = IniDocument::ReadFile(Duplicate(fd), damaged);
  FUZZ_CHECK(read && !damaged);
  IniDocument document = std::move(*read);
  FUZZ_CHECK(document.lines() == fromText.lines());
  FUZZ_CHECK(document.size() == fromText.size());

  Pools pools = PoolsOf(fromText, text);
  for (const Edit& edit : edits) {
    std::string section = Pick(pools.sections, edit.section);
    std::string key = Pick(pools.keys, edit.key);
    // Callers may pass names with blanks around them, which files never hold.
    if (edit.kind & 4) key = " " + key + "\t";
    if (edit.kind & 8) section = " " + section + " ";
    std::optional<std::string> value;
    switch (edit.kind % 3) {
      case 0:
        value = Pick(pools.values, edit.value);
        break;
      case 1:
        value = std::to_string(edit.value);
        break;
      default:  // delete
        break;
    }
    if (!Writable(section, key, value)) continue;
    std::optional<std::string_view> change;
    if (value) change = *value;
    std::optional<IniSplice> splice = document.Edit(section, key, change);
    if (!splice) continue;
    FUZZ_CHECK(splice->offset + splice->removed <= text.size());
    text.replace(splice->offset, splice->removed, splice->inserted);
    Rewrite(fd, text);
    if (document.Apply(*splice)) {
      CheckSameAsNewParse(document, text);
      CheckSameLookUp(document, text, section, key);
      if (value) CheckReadsBack(document, section, key, *value);
    } else {
      // A header that came or went: the cache parses the file again.
      std::optional<IniDocument> again = IniDocument::ReadFile(Duplicate(fd), damaged);
      FUZZ_CHECK(again && !damaged);
      document = std::move(*again);
      CheckSameAsNewParse(document, text);
    }
  }
  close(fd);
  return 0;
}
