#pragma once
// WinHTTP's failure codes as cause texts.
#include <windows.h>

#include <string>

namespace kelvox::net {

// "A connection with the server could not be established (WinHTTP error
// 12029)"; other system codes as the system describes them.
std::string cause_of(DWORD code);

}  // namespace kelvox::net
