#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaranth::systemlog {

// The machine's log, behind which the journal and syslog sit. Both calls are thread-safe and
// never fail towards the caller.

// Sends one journal entry made of `fields` ("NAME=value" each, values may hold newlines).
// False when no journal takes it (none runs here).
bool journal(const std::vector<std::string>& fields);
// One line to syslog(3) at `priority`, identity "tessaranth", facility user; nothing when no
// syslog socket exists (syslog(3) would drop the line then anyway).
void syslog(int priority, std::string_view message);

}  // namespace tessaranth::systemlog
