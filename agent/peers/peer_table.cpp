#include "peer_table.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace {

bool Plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '@' || c == '$' || c == '~' || c == '+';
}

bool Special(std::string_view name) { return name == kUnattributedRow || name == kOtherRow; }

std::string Escape(std::string_view name) {
  if (Special(name)) return std::string(name);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : name) {
    if (Plain(c)) {
      escaped.push_back(static_cast<char>(c));
    } else {
      escaped += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return escaped;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view escaped) {
  if (Special(escaped)) return std::string(escaped);
  std::string name;
  for (size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c != '%') {
      if (!Plain(static_cast<unsigned char>(c))) return std::nullopt;
      name.push_back(c);
      continue;
    }
    if (i + 2 >= escaped.size()) return std::nullopt;
    int high = HexValue(escaped[i + 1]);
    int low = HexValue(escaped[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    name.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return name;
}

std::optional<int64_t> Count(std::string_view digits) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0)
    return std::nullopt;
  return value;
}

std::string RowText(const std::string& name, TrafficPair traffic) {
  return Escape(name) + ',' + std::to_string(traffic.sent) + ',' + std::to_string(traffic.received);
}

int64_t Total(TrafficPair traffic) { return AddWrapping(traffic.sent, traffic.received); }

}  // namespace

void AddToTable(PeerTable& table, const std::string& name, TrafficPair traffic) {
  auto row = table.find(name);
  if (row == table.end()) {
    // kOtherRow itself takes no place of a name.
    size_t names = table.size() - table.count(kOtherRow);
    if (names >= kMostPeerRows && name != kOtherRow) {
      table[kOtherRow] = table[kOtherRow] + traffic;
      return;
    }
    row = table.emplace(name, TrafficPair{}).first;
  }
  row->second = row->second + traffic;
}

std::string EncodePeerTable(const PeerTable& table) {
  std::vector<PeerRow> rows = LargestFirst(table);
  std::string record;
  TrafficPair folded;
  bool anyFolded = false;
  // The other row's own text is at most this long, so it always fits at the end.
  constexpr size_t kOtherRowBytes = 64;
  for (const PeerRow& row : rows) {
    if (row.name == kOtherRow) continue;
    std::string text = RowText(row.name, row.traffic);
    if (record.size() + text.size() + 1 + kOtherRowBytes > kMostPeerRecordBytes) {
      folded = folded + row.traffic;
      anyFolded = true;
      continue;
    }
    if (!record.empty()) record.push_back(' ');
    record += text;
  }
  auto other = table.find(kOtherRow);
  if (other != table.end() || anyFolded) {
    TrafficPair traffic = folded + (other != table.end() ? other->second : TrafficPair{});
    if (!record.empty()) record.push_back(' ');
    record += RowText(kOtherRow, traffic);
  }
  return record;
}

PeerTable DecodePeerTable(std::string_view record) {
  PeerTable table;
  while (!record.empty()) {
    size_t blank = record.find(' ');
    std::string_view row = record.substr(0, blank);
    record = blank == std::string_view::npos ? std::string_view() : record.substr(blank + 1);
    size_t first = row.find(',');
    size_t second = first == std::string_view::npos ? first : row.find(',', first + 1);
    if (second == std::string_view::npos) continue;
    std::optional<std::string> name = Unescape(row.substr(0, first));
    std::optional<int64_t> sent = Count(row.substr(first + 1, second - first - 1));
    std::optional<int64_t> received = Count(row.substr(second + 1));
    if (!name || !sent || !received) continue;
    AddToTable(table, *name, {*sent, *received});
  }
  return table;
}

std::vector<PeerRow> LargestFirst(const PeerTable& table) {
  std::vector<PeerRow> rows;
  rows.reserve(table.size());
  for (const auto& [name, traffic] : table) rows.push_back({name, traffic});
  std::stable_sort(rows.begin(), rows.end(), [](const PeerRow& a, const PeerRow& b) {
    return static_cast<uint64_t>(Total(a.traffic)) > static_cast<uint64_t>(Total(b.traffic));
  });
  return rows;
}
