// What a peer sends to the apps and windows services, and the two binary payloads they write: any
// request payload reads within its limits; an icon or window picture payload that reads writes
// back to itself; and any text in an app's or window's fields gives a message that parses, never
// "{}".

#include <cstdint>
#include <string>

#include "services/apps_msg.h"
#include "services/windows_msg.h"
#include "support/fuzz_check.h"
#include "wire/json.h"
#include "wire/printable.h"
#include "wire/wire_error.h"

using namespace tessaranth;

namespace {

void checkRequests(ByteView payload) {
  const JsonValue object = jsonObject(payload);

  const auto app = AppRequest::fromJson(object);
  FUZZ_CHECK(!app.pid || *app.pid > 0);
  FUZZ_CHECK(!app.bundleId || !app.bundleId->empty());
  FUZZ_CHECK(!app.bundleId || app.bundleId->size() <= AppRequest::kMaxTextBytes);
  FUZZ_CHECK(!app.title || app.title->size() <= AppRequest::kMaxTextBytes);
  FUZZ_CHECK(!app.path || !app.path->empty());
  FUZZ_CHECK(AppRequest::fromJson(object) == app);

  FUZZ_CHECK(AppsSubscription::fromJson(object).have.size() <= AppsSubscription::kHaveLimit);
  FUZZ_CHECK(AppsMsg::iconKeys(object).size() <= AppsMsg::kIconKeysLimit);

  const auto window = WindowRequest::fromJson(object);
  FUZZ_CHECK(!window.pid || *window.pid > 0);
  FUZZ_CHECK(!window.bundleId || !window.bundleId->empty());
  FUZZ_CHECK(!window.bundleId || window.bundleId->size() <= WindowRequest::kMaxTextBytes);
  FUZZ_CHECK(!window.title || window.title->size() <= WindowRequest::kMaxTextBytes);
  FUZZ_CHECK(WindowRequest::have(object).size() <= WindowRequest::kHaveLimit);
}

void checkIcon(ByteView payload) {
  try {
    const AppIcon icon = AppsMsg::parseIcon(payload);
    const std::string shown = printable(icon.key, kWholeText);
    if (shown.size() > 0xFFFF) return;
    FUZZ_CHECK(AppsMsg::parseIcon(AppsMsg::icon(icon.key, icon.png)) == (AppIcon{shown, icon.png}));
  } catch (const WireError& error) {
    FUZZ_CHECK(error.kind() == WireError::Kind::truncated);
  }
}

void checkThumb(ByteView payload) {
  try {
    const WindowThumb thumb = WindowsMsg::parseThumb(payload);
    const Bytes written =
        WindowsMsg::thumb(thumb.id, thumb.seq, thumb.width, thumb.height, thumb.flags, thumb.jpeg);
    FUZZ_CHECK(written == Bytes(payload.begin(), payload.end()));
  } catch (const WireError& error) {
    FUZZ_CHECK(error.kind() == WireError::Kind::truncated);
    FUZZ_CHECK(payload.size() < WindowsMsg::kThumbHeader);
  }
}

// The payload as system text (an app name, a window title) in the written messages.
void checkText(ByteView payload) {
  const std::string text(payload.begin(), payload.end());
  const std::string shown = printable(text, kWholeText);

  const auto running = parseJson(AppsMsg::running({{text, text, 1, true, false, text}}));
  FUZZ_CHECK(running && running->is_array() && running->size() == 1);
  FUZZ_CHECK((*running)[0]["name"] == shown);

  WindowInfo window;
  window.app = text;
  window.title = text;
  const auto list = parseJson(WindowsMsg::list({}, {window}));
  FUZZ_CHECK(list && list->is_object());
  FUZZ_CHECK((*list)["windows"][0]["title"] == shown);

  // A result's texts are cut at the requests' bound.
  const auto result = parseJson(AppsMsg::result({"open", text, false, false, text}));
  FUZZ_CHECK(result && (*result)["message"] == printable(text, AppRequest::kMaxTextBytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView payload(data, size);
  checkRequests(payload);
  checkIcon(payload);
  checkThumb(payload);
  checkText(payload);
  return 0;
}
