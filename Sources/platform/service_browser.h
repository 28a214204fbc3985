#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessaranth {

// One resolved instance of a DNS-SD service as browsing sees it. Every text in it comes from the
// network as it was sent: the name and the TXT values may hold any bytes. Pure value.
struct ServiceInstance {
  std::string name;           // the instance name
  int interfaceIndex = 0;     // where it was seen
  std::string interfaceName;  // that interface's name ("eth0"); empty when unknown
  // The TXT record's "key=value" entries in record order; entries without "=" or with an empty
  // key carry no value and are left out.
  std::vector<std::pair<std::string, std::string>> txt;
  std::string address;  // numeric, without a scope
  std::uint16_t port = 0;

  // Splits a TXT record's entries into its pairs (see `txt`).
  static std::vector<std::pair<std::string, std::string>> pairsFrom(
      const std::vector<std::string>& entries);

  bool operator==(const ServiceInstance&) const = default;
};

// Browsing for one DNS-SD service type on the local network: the whole current set of resolved
// instances after every change, and a failure to browse. Reports come on the owner's main queue.
class ServiceBrowser {
 public:
  using Results = std::vector<ServiceInstance>;

  virtual ~ServiceBrowser() = default;

  // Browses `type` ("_name._tcp") in the default domain on every interface and protocol. Called
  // once; `onResults` gets the set (empty at first) whenever browsing starts to run, also again
  // after a failure, and every new set; `onFailure` the reason browsing cannot go on.
  virtual void start(const std::string& type, std::function<void(Results)> onResults,
                     std::function<void(const std::string& reason)> onFailure) = 0;
};

}  // namespace tessaranth
