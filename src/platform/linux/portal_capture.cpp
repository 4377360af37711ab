// GNOME's compositor lends its screen to no client protocol: the desktop portal's Screenshot call
// is the one way in. The portal would ask on the kiosk's screen when the permission store does not
// already grant the screenshot, so the store is read first and the call only made when granted.
#include <gio/gio.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/dbus_call.hpp"
#include "platform/linux/screen_capture_x11.hpp"

namespace glow::platform {
namespace {

constexpr const char* kAppId = "com.glowmere.player";
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kStoreService = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* kStoreInterface = "org.freedesktop.impl.portal.PermissionStore";

constexpr const char* kGrantCommand =
    "busctl --user call org.freedesktop.impl.portal.PermissionStore "
    "/org/freedesktop/impl/portal/PermissionStore "
    "org.freedesktop.impl.portal.PermissionStore SetPermission sbssas screenshot true screenshot "
    "com.glowmere.player 1 yes";

// Both services answer in milliseconds; these only bound one that hangs.
constexpr int kCallTimeoutMs = 5'000;
constexpr guint kResponseTimeoutMs = 10'000;

using dbus::take_message;
using dbus::Variant;

// The player's own connection to the session bus, closed with it; the Request's answer is
// delivered to a context of its own, never the toolkit's loop.
struct SessionBus {
    dbus::Connection bus;
    GMainContext* inbox = g_main_context_new();
    guint subscription = 0;
    std::map<std::string, std::pair<std::uint32_t, Variant>> responses;  // request path -> code, results

    explicit SessionBus(dbus::Connection connection) : bus(std::move(connection)) {}
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    SessionBus(SessionBus&&) = delete;
    SessionBus& operator=(SessionBus&&) = delete;
    ~SessionBus() {
        if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        if (g_main_context_acquire(inbox)) {
            while (g_main_context_iteration(inbox, FALSE)) {
            }
            g_main_context_release(inbox);
        }
        g_main_context_unref(inbox);
    }

    Result<Variant> call(const char* service, const char* path, const char* interface, const char* method,
                         GVariant* parameters, const char* reply_type) {
        return bus.call(service, path, interface, method, parameters, reply_type, kCallTimeoutMs);
    }

    static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                            GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        std::uint32_t code = 0;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        static_cast<SessionBus*>(self)->responses[path] = {code, Variant(results)};
    }

    // Subscribed before the call: the answer may come before the call's own reply does.
    void watch_responses() {
        g_main_context_push_thread_default(inbox);
        subscription = g_dbus_connection_signal_subscribe(bus.get(), nullptr, kRequestInterface, "Response",
                                                          nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          &SessionBus::on_response, this, nullptr);
        g_main_context_pop_thread_default(inbox);
    }

    static gboolean on_timeout(gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }

    // The answer to the request at `path`, or nothing when none came in time.
    std::pair<std::uint32_t, Variant>* wait_for(const std::string& path) {
        bool late = false;
        GSource* timer = g_timeout_source_new(kResponseTimeoutMs);
        g_source_set_callback(timer, &SessionBus::on_timeout, &late, nullptr);
        g_source_attach(timer, inbox);
        g_main_context_acquire(inbox);
        while (!late && !responses.contains(path)) g_main_context_iteration(inbox, TRUE);
        g_main_context_release(inbox);
        g_source_destroy(timer);
        g_source_unref(timer);
        auto found = responses.find(path);
        return found == responses.end() ? nullptr : &found->second;
    }
};

Result<std::unique_ptr<SessionBus>> connect_session_bus() {
    auto bus = dbus::Connection::open(G_BUS_TYPE_SESSION);
    if (!bus) return bus.error();
    return std::make_unique<SessionBus>(std::move(bus.value()));
}

std::string not_granted(const std::string& why) {
    return "the Wayland compositor offers no screen capture to its clients and the desktop portal's "
           "screenshot is not granted to " +
           std::string(kAppId) + " (" + why + "); grant it once in the session with: " + kGrantCommand;
}

// Whether the permission store lets the portal take the screenshot without asking.
Result<bool> granted(SessionBus& session) {
    auto reply = session.call(kStoreService, kStorePath, kStoreInterface, "Lookup",
                              g_variant_new("(ss)", "screenshot", "screenshot"), "(a{sas}v)");
    if (!reply) return make_error(not_granted(reply.error_text()));
    GVariant* table = nullptr;
    GVariant* data = nullptr;
    g_variant_get(reply->get(), "(@a{sas}v)", &table, &data);
    Variant kept_table(table);
    Variant kept_data(data);
    std::vector<std::string> permissions;
    GVariantIter* answers = nullptr;
    if (g_variant_lookup(table, kAppId, "as", &answers)) {
        const gchar* answer = nullptr;
        while (g_variant_iter_next(answers, "&s", &answer)) permissions.emplace_back(answer);
        g_variant_iter_free(answers);
    }
    return capture::portal_grants(permissions);
}

struct PngRead {
    png_image image{};
    PngRead() { image.version = PNG_IMAGE_VERSION; }
    PngRead(const PngRead&) = delete;
    PngRead& operator=(const PngRead&) = delete;
    PngRead(PngRead&&) = delete;
    PngRead& operator=(PngRead&&) = delete;
    ~PngRead() { png_image_free(&image); }
};

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

Result<Picture> read_png(const std::string& path) {
    PngRead read;
    if (png_image_begin_read_from_file(&read.image, path.c_str()) == 0) {
        return make_error("cannot read the portal's picture: " + std::string(read.image.message));
    }
    read.image.format = PNG_FORMAT_RGBA;
    Picture picture{read.image.width, read.image.height, {}};
    picture.rgba.resize(PNG_IMAGE_SIZE(read.image));
    if (png_image_finish_read(&read.image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
        return make_error("cannot read the portal's picture: " + std::string(read.image.message));
    }
    return picture;
}

std::string next_token() {
    static std::atomic<unsigned> counter{0};
    return "glowmere_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// The file the portal wrote (under the user's Pictures folder, by GNOME) is the player's to
// remove: a kiosk taking one every minute would fill the disk.
struct RemovedAfter {
    std::string path;
    RemovedAfter(const RemovedAfter&) = delete;
    RemovedAfter& operator=(const RemovedAfter&) = delete;
    RemovedAfter(RemovedAfter&&) = delete;
    RemovedAfter& operator=(RemovedAfter&&) = delete;
    explicit RemovedAfter(std::string p) : path(std::move(p)) {}
    ~RemovedAfter() { ::unlink(path.c_str()); }
};

}  // namespace

bool portal_reachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

Result<Capture> portal_capture_display(const DisplayInfo& display) {
    auto session = connect_session_bus();
    if (!session) return make_error(not_granted("no session bus: " + session.error_text()));
    auto grant = granted(**session);
    if (!grant) return grant.error();
    if (!grant.value()) return make_error(not_granted("the permission store does not list it as yes"));

    (*session)->watch_responses();
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    auto reply = (*session)->call(kPortalService, kPortalPath, kScreenshotInterface, "Screenshot",
                                  g_variant_new("(sa{sv})", "", &options), "(o)");
    if (!reply) {
        return make_error(
            "the Wayland compositor offers no screen capture to its clients and the desktop portal "
            "did not take the call (" +
            reply.error_text() + "); the session needs xdg-desktop-portal with its GNOME backend");
    }
    const gchar* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    auto* response = (*session)->wait_for(handle);
    if (response == nullptr)
        return make_error("the desktop portal did not answer the Screenshot call in time");
    if (response->first != 0) {
        return make_error(not_granted("the portal refused, response " + std::to_string(response->first)));
    }
    const gchar* uri = nullptr;
    if (!g_variant_lookup(response->second.get(), "uri", "&s", &uri)) {
        return make_error("the desktop portal's answer names no picture");
    }
    GError* error = nullptr;
    gchar* file = g_filename_from_uri(uri, nullptr, &error);
    if (file == nullptr) return make_error("the desktop portal's picture: " + take_message(error));
    const RemovedAfter removed(file);
    g_free(file);

    auto picture = read_png(removed.path);
    if (!picture) return picture.error();
    if (picture->width == 0 || picture->height == 0)
        return make_error("the desktop portal's picture is empty");
    const capture::Area area = capture::display_area({picture->width, picture->height}, display.x, display.y,
                                                     {display.width, display.height});
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::move(picture->rgba));
    Capture capture;
    capture.width = area.size.width;
    capture.height = area.size.height;
    capture.stride = std::size_t{picture->width} * 4;
    capture.layout = png::rgba_bytes;
    const std::size_t start = std::size_t{area.y} * capture.stride + std::size_t{area.x} * 4;
    const std::size_t length =
        (std::size_t{area.size.height} - 1) * capture.stride + std::size_t{area.size.width} * 4;
    capture.pixels = std::span<const std::uint8_t>(*pixels).subspan(start, length);
    capture.buffer = std::move(pixels);
    return capture;
}

}  // namespace glow::platform
