#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tessaranth {

// The apps whose terminals are watched for agents, by identity: the macOS bundle identifiers
// peers know, and on Linux the desktop-file ids of the common terminals and editors. Identities
// are compared in lower case. Built once on first use; any thread.
namespace TerminalApps {

// Every terminal app and editor, as spelled by its maker.
const std::set<std::string>& bundleIds();
// The editors among them, which host terminals as panels inside an editor window.
const std::set<std::string>& editors();

// Whether `identity` (a bundle identifier or desktop-file id) is one of bundleIds(), ignoring
// case; an empty identity is none.
bool isTerminal(std::string_view identity);
// The same for editors().
bool isEditor(std::string_view identity);

}  // namespace TerminalApps

}  // namespace tessaranth
