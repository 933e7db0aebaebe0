#pragma once

namespace status_samples {

// Shaped as Samba 4.17's `smbstatus -j`, cut to what matters plus some noise.
inline constexpr const char* kStatusJson = R"json({
  "timestamp": "2026-12-12T14:47:31.596938+0000", "version": "4.17.12-Debian",
  "sessions": {
    "3186302409": {"session_id": "3186302409",
      "server_id": {"pid": "28588", "task_id": "0", "vnn": "4294967295"},
      "uid": 65534, "username": "nobody", "hostname": "ipv4:127.0.0.1:40680",
      "encryption": {"cipher": "-", "degree": "none"}},
    "17": {"session_id": "17", "server_id": {"pid": "30001"}, "uid": 1000,
      "username": "J\u00f6rg \ud834\udd1e", "hostname": "ipv6:::1:50000"},
    "900": {"session_id": "900", "server_id": {"pid": "30002"}, "username": "carol",
      "hostname": "ipv4:10.0.0.9:6000"},
    "55": {"session_id": "55", "server_id": {"pid": "30003"}, "uid": -1, "gid": -1,
      "username": "(auth in progress)", "hostname": "ipv4:10.0.0.7:5000"}
  },
  "tcons": {},
  "open_files": {
    "/srv/share/b.txt": {"service_path": "/srv/share", "filename": "b.txt",
      "opens": {
        "28588/3": {"server_id": {"pid": "28588"}, "uid": 0, "share_file_id": "3"},
        "30001/9": {"server_id": {"pid": "30001"}, "uid": 1000, "share_file_id": "9"}}},
    "/srv/share/a \"quoted\".txt": {"opens": {
        "40000/1": {"server_id": {"pid": "40000"}, "uid": 4242}}},
    "/srv/share/no-opens": {"filename": "no-opens"}
  }
})json";

}  // namespace status_samples
