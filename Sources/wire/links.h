#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaranth::Links {

// The web addresses that windows and menus open. The site comes from the build (the CMake cache
// variable TESSARANTH_SITE) and is used only when it is an https address; without it the site
// pages are absent and their menu items are left out. Computed once per process.
std::optional<std::string> site();
std::optional<std::string> mac();
std::optional<std::string> privacy();
std::optional<std::string> terms();
// The phone app's page in Google Play, from TESSARANTH_PLAY_STORE_ID.
std::optional<std::string> playStore();

// The pure functions underneath.
// `value` when it is an absolute https address with a host; nothing otherwise.
std::optional<std::string> siteFrom(std::string_view value);
// `site` with a path component appended, keeping its trailing slash: for a site whose path is P,
// page "mac/" gives P/mac/ (a query or fragment of the site stays at the end).
std::string pageFrom(std::string_view site, std::string_view component);
// The store page for a package identifier (percent-encoded); nothing for an empty identifier.
std::optional<std::string> playStoreFrom(std::string_view packageId);

}  // namespace tessaranth::Links
