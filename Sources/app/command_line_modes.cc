#include "app/command_line_modes.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/login_item.h"
#include "platform/menu_extras.h"
#include "platform/system_bus.h"
#include "platform/x_connection.h"
#include "platform/x_desktop_control.h"
#include "platform/xtest_event_sink.h"
#include "session/input_injector.h"
#include "wire/log.h"

namespace tessaranth {

std::optional<InputAction> performArgument(const EntryArguments& arguments) {
  auto text = arguments.argument("--perform");
  if (!text) return std::nullopt;
  auto number = parseDecimal<std::uint8_t>(*text);
  if (!number) return std::nullopt;
  return inputActionFrom(*number);
}

std::optional<std::int64_t> statsCount(const EntryArguments& arguments) {
  if (!arguments.has("--stats")) return std::nullopt;
  const auto text = arguments.argument("--stats");
  const auto count = text ? parseDecimal<std::int64_t>(*text) : std::nullopt;
  return count.value_or(2);
}

int runPerform(InputAction action) {
  // Without X nothing can be posted: the caller hears why and gets a failing status.
  auto cannotPost = [action](const XUnavailable& failure) {
    auto line = "can't post " + std::string(inputActionName(action)) + ": " + failure.message();
    Log::info("input: " + line);
    std::fprintf(stderr, "tessaranth: %s\n", line.c_str());
    return 1;
  };
  auto connection = XConnection::openSession();
  if (auto* failure = std::get_if<XUnavailable>(&connection)) return cannotPost(*failure);
  auto sink = XTestEventSink::create(std::move(std::get<0>(connection)));
  if (auto* failure = std::get_if<XUnavailable>(&sink)) return cannotPost(*failure);
  auto injector = InputInjector::make(std::move(std::get<0>(sink)));
  // The desktop requests get a connection of their own: the keyboard map reads its own
  // connection's notifications.
  auto desktopConnection = XConnection::openSession();
  if (auto* opened = std::get_if<std::unique_ptr<XConnection>>(&desktopConnection)) {
    injector->setDesktopControl(
        std::make_unique<XDesktopControl>(std::move(*opened), SystemBus::open()));
  }
  injector->queue().sync([&] { injector->perform(action); });
  // Windows and the desktop get a moment to take the events before the connections close.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return 0;
}

std::vector<std::string> menuExtrasReport() {
  bool trusted = false;
  auto connection = XConnection::openSession();
  if (auto* opened = std::get_if<std::unique_ptr<XConnection>>(&connection)) {
    trusted = (*opened)->has(XExtension::xtest);
  }
  std::vector<std::string> lines = {std::string("trusted: ") + (trusted ? "true" : "false")};
  for (auto& line : menuExtras(SystemBus::openSession())) lines.push_back(std::move(line));
  return lines;
}

std::string loginItemStatusLine() {
  const auto status = LoginItem(LoginItem::forThisApp()).status();
  return "login item: " + std::to_string(static_cast<int>(status));
}

}  // namespace tessaranth
