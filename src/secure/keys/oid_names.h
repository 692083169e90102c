#pragma once
// Friendly names of object identifiers (OIDToFriendlyName), for display: the identifier objects
// keep the name of their value, and names and extensions show it. The catalogue is built at
// start-up and only read afterwards, from any thread.
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zbx::secure {

// The name stored for the dotted identifier (exact text), or empty text when there is none.
std::string OIDToFriendlyName(std::string_view oid);

// The catalogue's rows in table order (for tests).
std::span<const std::pair<const char*, const char*>> OIDNameTableRows();

// Start-up steps.
void InitOIDFriendlyNames();
void FiniOIDFriendlyNames();

}  // namespace zbx::secure
