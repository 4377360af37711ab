#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

// The web platform the player page gets from WebKitGTK, brought to what the Windows engine
// (Chromium-based) gives a signage page: sound that starts by itself, storage by the gigabyte that
// is never evicted, and the APIs that WebKit builds but keeps behind settings.
namespace glow::shell::gtk {

// Shares of the data volume (the file system of the web data folder). One origin may keep up to
// 60 % of it, as Chromium allows; WebKit's own default (about 1 GiB per origin) is far too small for
// a day of video kept for offline play, and the remaining 40 % stays free for the player's log, its
// settings and the system. WebKit evicts whole sites (everything under one top-level origin, which
// for the player is the player address) once all sites together pass the total share, sparing only
// sites in use and sites it counts as persistent; it counts only the domains of its tracking
// prevention's lists as persistent, which nothing here can fill. The total share is therefore the
// whole volume: usage can never pass it, so the player's content is never evicted.
inline constexpr double kOriginStorageShare = 0.6;
inline constexpr double kTotalStorageShare = 1.0;

// The engine's data store: web data under data_dir, caches under cache_dir, with the storage
// shares above where this WebKit knows them. A new reference, or null.
WebKitWebsiteDataManager* new_website_data_manager(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& cache_dir);

// Media may start without a gesture, with its sound ("autoplay" in the start page's frame grant).
// A new reference, for the web view's "website-policies" construct property.
WebKitWebsitePolicies* new_autoplay_policies();

// Turns on what this WebKit has behind settings: WebRTC, the Storage API with its estimate,
// Screen Orientation, ... A feature this WebKit version does not know is left alone.
void enable_web_platform(WebKitSettings* settings);

}  // namespace glow::shell::gtk
