#include "shell/gtk/web_platform_gtk.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace glow::shell::gtk {
namespace {

// Features that WebKitGTK builds but leaves off by default, which the Windows engine gives the
// page. Looked up by identifier: one that a newer or older WebKit no longer lists is skipped.
constexpr std::array<std::string_view, 7> kFeaturesTurnedOn{
    "StorageAPI",                  // navigator.storage: persist(), persisted()
    "StorageAPIEstimate",          // navigator.storage.estimate()
    "FileSystem",                  // navigator.storage.getDirectory(): the origin's private files
    "AccessHandle",                // ... read and written in place from a worker
    "FileSystemWritableStream",    // ... and written as streams
    "ScreenOrientationAPI",        // screen.orientation
    "MediaStreamTrackProcessing",  // MediaStreamTrackProcessor, beside WebRTC
};

bool has_property(GType type, const char* name) {
    auto* object_class = static_cast<GObjectClass*>(g_type_class_ref(type));
    const bool found = g_object_class_find_property(object_class, name) != nullptr;
    g_type_class_unref(object_class);
    return found;
}

}  // namespace

WebKitWebsiteDataManager* new_website_data_manager(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& cache_dir) {
    std::vector<const char*> names;
    std::vector<GValue> values;
    const auto add = [&](const char* name, GType type) -> GValue* {
        names.push_back(name);
        GValue* value = &values.emplace_back();  // zeroed, as G_VALUE_INIT
        g_value_init(value, type);
        return value;
    };
    g_value_set_string(add("base-data-directory", G_TYPE_STRING), data_dir.c_str());
    g_value_set_string(add("base-cache-directory", G_TYPE_STRING), cache_dir.c_str());
    // The storage shares arrived in WebKitGTK 2.42; without them the engine keeps its own quota.
    for (const auto& [name, share] : {std::pair{"origin-storage-ratio", kOriginStorageShare},
                                      std::pair{"total-storage-ratio", kTotalStorageShare}}) {
        if (has_property(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, name)) {
            g_value_set_double(add(name, G_TYPE_DOUBLE), share);
        }
    }
    GObject* manager = g_object_new_with_properties(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, static_cast<guint>(names.size()), names.data(), values.data());
    for (auto& value : values) {
        g_value_unset(&value);
    }
    return WEBKIT_WEBSITE_DATA_MANAGER(manager);
}

WebKitWebsitePolicies* new_autoplay_policies() {
    // The default, "allow without sound", keeps an unmuted <video autoplay> paused at its start.
    return webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
}

void enable_web_platform(WebKitSettings* settings) {
    webkit_settings_set_enable_webrtc(settings, TRUE);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    const gsize count = webkit_feature_list_get_length(features);
    for (gsize index = 0; index < count; ++index) {
        WebKitFeature* feature = webkit_feature_list_get(features, index);
        const std::string_view identifier = webkit_feature_get_identifier(feature);
        for (const auto wanted : kFeaturesTurnedOn) {
            if (identifier == wanted) {
                webkit_settings_set_feature_enabled(settings, feature, TRUE);
            }
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace glow::shell::gtk
