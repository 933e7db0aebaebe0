#pragma once

// Synthetic smbprofile.tdb files, written with libtdb as smbd writes them,
// and the `smbstatus -P` text that matches them.

#include <fcntl.h>
#include <tdb.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace profile_files {

// One printed line: a name and how many slots it stands for (10 for a bucket line).
struct Line {
  std::string name;
  int slots = 1;
};

struct Shape {
  uint32_t headerSize = 8;
  std::vector<Line> lines;

  size_t SlotCount() const {
    size_t count = 0;
    for (const Line& line : lines) count += line.slots;
    return count;
  }
  size_t ValueSize() const { return headerSize + 8 * SlotCount(); }
};

// Cut down from Samba 4.17: a header of the magic alone, byte entries of 5 slots.
inline Shape Samba417Shape() {
  Shape shape{8,
              {{"connect_count"}, {"idle_time"}, {"syscall_pread_count"}, {"syscall_pread_bytes"}}};
  for (std::string entry : {"smb2_negprot", "smb2_read", "smb2_write"}) {
    for (const char* part : {"_count", "_time", "_idle", "_inbytes", "_outbytes"}) {
      shape.lines.push_back({entry + part});
    }
  }
  return shape;
}

// Cut down from Samba 4.23: a summary flag after the magic, byte entries of 16 slots.
inline Shape Samba423Shape() {
  Shape shape{16, {{"connect_count"}, {"syscall_pread_bytes"}}};
  for (std::string entry : {"smb2_negprot", "smb2_read", "smb2_write"}) {
    shape.lines.insert(shape.lines.end(), {{entry + "_count"},
                                           {entry + "_failed_count"},
                                           {entry + "_time"},
                                           {entry + "_buckets", 10},
                                           {entry + "_idle"},
                                           {entry + "_inbytes"},
                                           {entry + "_outbytes"}});
  }
  return shape;
}

// A process's slots: each distinct, so that a slot read at the wrong place shows.
inline std::vector<uint64_t> ProcessSlots(const Shape& shape, uint64_t seed) {
  std::vector<uint64_t> slots;
  for (size_t slot = 0; slot < shape.SlotCount(); ++slot) slots.push_back(seed * 1000 + slot + 1);
  return slots;
}

inline std::string Value(const Shape& shape, uint64_t magic, const std::vector<uint64_t>& slots) {
  std::vector<uint64_t> words{magic};
  if (shape.headerSize == 16) words.push_back(0);
  words.insert(words.end(), slots.begin(), slots.end());
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 8);
}

inline std::string PidKey(uint32_t pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

struct Record {
  std::string key;
  std::string value;
};

// Replaces the file's records; false when libtdb fails.
inline bool WriteTdb(const std::string& path, const std::vector<Record>& records) {
  tdb_context* tdb = tdb_open(path.c_str(), 0, TDB_NOMMAP, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (!tdb) return false;
  bool stored = true;
  for (const Record& record : records) {
    TDB_DATA key{reinterpret_cast<unsigned char*>(const_cast<char*>(record.key.data())),
                 record.key.size()};
    TDB_DATA value{reinterpret_cast<unsigned char*>(const_cast<char*>(record.value.data())),
                   record.value.size()};
    stored = stored && tdb_store(tdb, key, value, TDB_REPLACE) == 0;
  }
  return tdb_close(tdb) == 0 && stored;
}

// As `smbstatus -P` prints the slot sums: sections, padded names, bucket lines.
inline std::string ProfileText(const Shape& shape, const std::vector<uint64_t>& sums) {
  std::string text = "**** SMBD loop ******************************************************\n";
  size_t slot = 0;
  for (const Line& line : shape.lines) {
    if (line.name.starts_with("smb2_negprot_count")) {
      text += "**** SMB2 Calls ******************************************************\n";
    }
    std::string value;
    for (int part = 0; part < line.slots; ++part) {
      value += (part ? "," : "") + std::to_string(sums[slot++]);
    }
    std::string name = line.name + ":";
    text += name + std::string(name.size() < 60 ? 60 - name.size() : 1, ' ') + value + "\n";
  }
  return text;
}

inline std::vector<uint64_t> Sum(const std::vector<std::vector<uint64_t>>& processes) {
  std::vector<uint64_t> sums(processes.front().size());
  for (const auto& slots : processes) {
    for (size_t slot = 0; slot < slots.size(); ++slot) sums[slot] += slots[slot];
  }
  return sums;
}

}  // namespace profile_files
