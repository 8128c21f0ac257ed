// The install events: the record producers post, the fields every event
// carries, and the exact forms of the launch post, the ordinary post and the
// failure-report handshake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_types.hpp"
#include "stats/form.hpp"

namespace nmb {

inline constexpr char kModeFresh[] = "fresh";
inline constexpr char kModeNoInstall[] = "noinstall";
inline constexpr char kCanceledByUser[] = "The operation was canceled by the user";

// One install event as a producer posts it.
struct StatEvent {
    std::string error_category;
    std::string comment;
    std::string bytes_downloaded;
    std::string arg1;
    std::string event;                     // the event name, e.g. "mi_license_agreed"
    std::string install_mode = kModeFresh;  // "fresh" or "noinstall"
    bool upload_log = false;               // send as a failure report with the run log

    bool operator==(const StatEvent&) const = default;
};

// A plain event: only the name and the install mode.
StatEvent Stat(std::string_view event, std::string_view install_mode = kModeFresh);

// A failure event: arg1 empty, mode fresh, upload_log set.
StatEvent FailureStat(std::string_view event, std::string_view error_category, std::string_view comment,
                      std::string_view bytes_downloaded);

// The values of a run that every event repeats.
struct CommonValues {
    std::string product_version;
    std::string os_version;
    std::string locale;
    std::string machine_id;
    std::string version_machine_id;
    std::string image;
    std::string old_product_version;
    std::string campaign_hash;
    std::string oem = "vanta";
    std::string installer_arch = "amd64";
    std::string user_privilege = "admin";
    std::optional<std::string> install_mode_text;  // replaces "fresh": "upgrade", "same-version", ...
    bool hypervisor = false;
};

struct Campaign {
    std::string name;
    std::string exit;
    bool operator==(const Campaign&) const = default;
};

// The 14 fields every event starts with.
FormFieldList CommonFields(const CommonValues& values, const Campaign& campaign, std::uint64_t elapsed_ms,
                           std::string_view install_mode);

// The 21 fields of an ordinary event post.
FormFieldList EventFields(const CommonValues& values, const Campaign& campaign, const StatEvent& event,
                          std::uint64_t elapsed_ms);

// The 18 fields of mi_launched / mi_admin_launched (mi_launched says user_priv=non_admin).
FormFieldList LaunchFields(const CommonValues& values, const Campaign& campaign, std::string_view event,
                           std::uint64_t elapsed_ms);

// The 18 fields of a failure-report handshake query.
FormFieldList HandshakeFields(const CommonValues& values, const Campaign& campaign, const StatEvent& event,
                              std::uint64_t elapsed_ms);

// x_oem, x_machine_id, x_version_machine_id, x_android_image, Content-Type (form).
HeaderPairs EventHeaders(const CommonValues& values);
// "Nimbra/{version}/{machine id} gzip".
std::string FailureUserAgent(const CommonValues& values);
// x_oem, x_machine_id, x_version_machine_id, User-Agent.
HeaderPairs HandshakeHeaders(const CommonValues& values);
// Content-Type text/plain, User-Agent, x_oem, x_machine_id, x_version_machine_id.
HeaderPairs UploadHeaders(const CommonValues& values);

// "{host without trailing /}/nm3/stats/unified_install_stats".
std::string EventUrl(std::string_view host);

}  // namespace nmb
