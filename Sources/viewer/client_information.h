#pragma once

#include <string>

#include "host/host_identity.h"
#include "wire/json.h"

namespace tessaranth {

// The client information record this viewer introduces itself with: in the viewer session once
// per link, and (with a zero viewport and no settings) when it pairs. The Linux values: "client"
// and "edition" "linux". Keys in the record's order. Pure; any thread.
struct ClientInformation {
  int w = 0;
  int h = 0;
  int dpi = 0;
  JsonValue settings = JsonValue::object();
  std::string hostId;  // this computer's host identity in lower-case hex; empty for none

  JsonValue json(const HostIdentity& identity, const std::string& model) const;
};

}  // namespace tessaranth
