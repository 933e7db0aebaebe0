#pragma once

// The text of a double's script file, read whole on every call so that a
// test can rename a new one into place between calls.

#include <string>

// False with a reason when the file is missing, unreadable or larger than
// 256 KiB.
bool ReadScriptText(const std::wstring& path, std::string* text, std::string* error);
