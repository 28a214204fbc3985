#include "viewer/host_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/avahi_service_browser.h"
#include "wire/log.h"
#include "wire/peer_text.h"
#include "wire/printable.h"
#include "wire/utf8.h"

namespace tessaranth {
namespace {

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const auto length = utf8::sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// A TXT value: the first entry of the key, in any letter case (DNS-SD ignores the case of keys);
// a value that is not valid UTF-8 counts as missing.
std::optional<std::string> txtValue(const ServiceInstance& instance, std::string_view key) {
  for (const auto& [name, value] : instance.txt) {
    if (name.size() != key.size() ||
        !std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        })) {
      continue;
    }
    if (!isValidUtf8(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The identity as the browser keeps it: lower case, exactly 32 characters, or nothing.
std::optional<std::string> hostId(const std::string& value) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(value);
  text.toLower(icu::Locale::getRoot());
  if (text.countChar32() != 32) return std::nullopt;
  std::string lowered;
  text.toUTF8String(lowered);
  return lowered;
}

// The service's address as a direct route; an IPv6 link-local address keeps the interface it was
// seen on, without which it cannot be dialled.
DirectEndpoint endpointOf(const ServiceInstance& instance) {
  DirectEndpoint endpoint = DirectEndpoint::from(instance.address, instance.port);
  in6_addr address{};
  if (::inet_pton(AF_INET6, instance.address.c_str(), &address) == 1 &&
      IN6_IS_ADDR_LINKLOCAL(&address)) {
    endpoint.scope = instance.interfaceName;
  }
  return endpoint;
}

std::string collationLocale() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && value[0] != '\0') return value;
  }
  return "";
}

// Sorts by name as the locale does, ignoring letter case (secondary strength: accents still
// count); ties keep their order.
void sortByName(std::vector<NearbyComputer>& computers, const std::string& locale) {
  const std::string_view name = locale;
  const bool plain = name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.") ||
                     name.starts_with("POSIX.");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(
      plain ? icu::Locale::getRoot() : icu::Locale::createCanonical(locale.c_str()), status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  if (U_FAILURE(status) || !collator) {
    // No collation data at all: byte order still gives a stable, repeatable list.
    std::stable_sort(computers.begin(), computers.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return;
  }
  collator->setStrength(icu::Collator::SECONDARY);
  std::stable_sort(computers.begin(), computers.end(), [&](const auto& a, const auto& b) {
    UErrorCode compared = U_ZERO_ERROR;
    return collator->compareUTF8(a.name, b.name, compared) == UCOL_LESS;
  });
}

}  // namespace

std::shared_ptr<HostBrowser> HostBrowser::make(Executor& main, std::string ownId,
                                               MakeBrowser makeBrowser) {
  if (!makeBrowser) {
    makeBrowser = [](Executor& queue) -> std::shared_ptr<ServiceBrowser> {
      return AvahiServiceBrowser::make(queue);
    };
  }
  return std::make_shared<HostBrowser>(Token{}, main, std::move(ownId), std::move(makeBrowser));
}

HostBrowser::HostBrowser(Token, Executor& main, std::string ownId, MakeBrowser makeBrowser)
    : main_(main),
      ownId_(std::move(ownId)),
      makeBrowser_(std::move(makeBrowser)),
      locale_(collationLocale()) {}

void HostBrowser::start() {
  if (browser_) return;
  browser_ = makeBrowser_(main_);
  std::weak_ptr<HostBrowser> weak = weak_from_this();
  browser_->start(
      std::string(kServiceType),
      [weak](ServiceBrowser::Results results) {
        auto self = weak.lock();
        if (!self) return;
        self->setFailed(false);
        self->update(results);
      },
      [weak](const std::string& reason) {
        Log::info("viewer: service browsing failed (" + printable(reason) + ")");
        if (auto self = weak.lock()) self->setFailed(true);
      });
}

void HostBrowser::setFailed(bool failed) {
  if (failed == failed_) return;
  failed_ = failed;
  if (onFailed) onFailed(failed_);
}

void HostBrowser::update(const ServiceBrowser::Results& results) {
  // By id, so that the list's order does not hang on the order of the results.
  std::map<std::string, NearbyComputer> byId;
  for (const auto& result : results) {
    const auto rawId = txtValue(result, "id");
    if (!rawId) continue;
    const auto id = hostId(*rawId);
    if (!id || *id == ownId_) continue;
    // A host seen on two interfaces (or over IPv4 and IPv6) is listed once: the first result.
    if (byId.count(*id)) continue;
    std::string name = txtValue(result, "n").value_or("");
    if (name.empty()) name = utf8::lenientText(result.name);
    name = peerText(name, kMaxPeerName);
    byId.emplace(
        *id, NearbyComputer{*id, std::move(name), endpointOf(result),
                            HostSystem::from(txtValue(result, "os"), txtValue(result, "desktop"))});
  }
  std::vector<NearbyComputer> list;
  list.reserve(byId.size());
  for (auto& [id, computer] : byId) list.push_back(std::move(computer));
  sortByName(list, locale_);
  if (list.size() > kMaxNearby) list.resize(kMaxNearby);
  if (list == nearby_) return;
  nearby_ = std::move(list);
  Log::debug([&] { return "viewer: " + std::to_string(nearby_.size()) + " computers nearby"; });
  if (onChange) onChange(nearby_);
}

}  // namespace tessaranth
