#include "peer_section.h"

#include <algorithm>
#include <vector>

#include "agent/metrics/byte_units.h"
#include "agent/metrics/html_text.h"

namespace {

void AppendCells(std::string& out, TrafficPair traffic) {
  out += "<td>" + ByteUnitsText(traffic.sent) + "</td><td>" + ByteUnitsText(traffic.received) +
         "</td>";
}

}  // namespace

void AppendPeerTable(std::string& out, std::string_view caption, const PeerTable& table,
                     bool showNames) {
  TrafficPair total;
  for (const auto& [name, traffic] : table) total = total + traffic;
  out += "<table><caption>";
  AppendHtmlText(out, caption);
  out += " (" + std::to_string(table.size()) +
         ")</caption><thead><tr><th scope=\"col\">Name</th><th scope=\"col\">Sent</th>"
         "<th scope=\"col\">Received</th></tr></thead><tbody>";
  if (showNames) {
    std::vector<PeerRow> rows = LargestFirst(table);
    rows.resize(std::min(rows.size(), kPageRows));
    for (const PeerRow& row : rows) {
      out += "<tr><th scope=\"row\">";
      AppendHtmlText(out, row.name);
      out += "</th>";
      AppendCells(out, row.traffic);
      out += "</tr>";
    }
  }
  out += "<tr><th scope=\"row\">All</th>";
  AppendCells(out, total);
  out += "</tr></tbody></table>";
}
