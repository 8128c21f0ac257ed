/*
 * Builds the install events and the form fields, headers and URL they are sent with. Producers
 * make a StatEvent with Stat or FailureStat; EventFields or HandshakeFields then joins it with the
 * run's CommonValues and the Campaign, while LaunchFields needs just an event name. These field
 * lists all begin with the block from CommonFieldsAs, so a change there reaches each kind of post.
 * Nothing is sent or stored here, and the values are not yet percent-encoded.
 */
#include "stats/events.hpp"

#include "base/format.hpp"
#include "base/text.hpp"

namespace nmb {

StatEvent Stat(std::string_view event, std::string_view install_mode) {
    StatEvent stat;
    stat.event = std::string(event);
    stat.install_mode = std::string(install_mode);
    return stat;
}

StatEvent FailureStat(std::string_view event, std::string_view error_category, std::string_view comment,
                      std::string_view bytes_downloaded) {
    // Failures start out as "fresh"; the run's own mode text replaces that later, when the fields
    // are built.
    StatEvent stat = Stat(event, kModeFresh);
    stat.error_category = std::string(error_category);
    stat.comment = std::string(comment);
    stat.bytes_downloaded = std::string(bytes_downloaded);
    stat.upload_log = true;
    return stat;
}

namespace {

// Common fields with user_priv given, for the launch post's non_admin.
FormFieldList CommonFieldsAs(const CommonValues& v, const Campaign& campaign, std::uint64_t elapsed_ms,
                             std::string_view install_mode, std::string_view user_priv) {
    const bool no_install = install_mode == kModeNoInstall;
    std::string mode(install_mode);
    // Only "fresh" is replaced: with install_mode_text "upgrade", a fresh event reports "upgrade",
    // while a "noinstall" event stays as it is.
    if (install_mode == kModeFresh && v.install_mode_text) mode = *v.install_mode_text;
    // The list keeps this order, and callers append their own fields after it. One product version
    // fills three fields, and a "noinstall" event sends old_product_version empty instead of
    // leaving the field out.
    return {
        {"product_version", v.product_version},
        {"engine_version", v.product_version},
        {"client_version", v.product_version},
        {"installer_arch", v.installer_arch},
        {"oem", v.oem},
        {"os", v.os_version},
        {"campaign_hash", v.campaign_hash},
        {"campaign_name", campaign.name},
        {"exit_utm_campaign", campaign.exit},
        {"locale", v.locale},
        {"time_since_launch", Decimal(elapsed_ms)},
        {"old_product_version", no_install ? std::string() : v.old_product_version},
        {"user_priv", std::string(user_priv)},
        {"install_mode", std::move(mode)},
    };
}

// There are just two answers, so a run whose hypervisor flag was not set reports "vbox".
std::string HypervisorValue(const CommonValues& v) { return v.hypervisor ? "hyperv" : "vbox"; }

}  // namespace

FormFieldList CommonFields(const CommonValues& values, const Campaign& campaign, std::uint64_t elapsed_ms,
                           std::string_view install_mode) {
    // Ordinary events and handshakes report the run's real privilege; only LaunchFields passes
    // something else.
    return CommonFieldsAs(values, campaign, elapsed_ms, install_mode, values.user_privilege);
}

FormFieldList EventFields(const CommonValues& values, const Campaign& campaign, const StatEvent& event,
                          std::uint64_t elapsed_ms) {
    FormFieldList fields = CommonFields(values, campaign, elapsed_ms, event.install_mode);
    // Seven fields follow the common 14, which makes 21. arg2 is sent although it is always empty.
    fields.emplace_back("event", event.event);
    fields.emplace_back("comment", event.comment);
    fields.emplace_back("error_category", event.error_category);
    fields.emplace_back("bytes_downloaded", event.bytes_downloaded);
    fields.emplace_back("hypervisor", HypervisorValue(values));
    fields.emplace_back("arg1", event.arg1);
    fields.emplace_back("arg2", "");
    return fields;
}

FormFieldList LaunchFields(const CommonValues& values, const Campaign& campaign, std::string_view event,
                           std::uint64_t elapsed_ms) {
    // Both branches are made views on purpose. With a bare literal and a std::string the result
    // would be a temporary string, and priv would point into freed memory after this statement.
    const std::string_view priv = event == "mi_launched" ? std::string_view("non_admin")
                                                         : std::string_view(values.user_privilege);
    // The fixed "noinstall" mode keeps install_mode_text out of launch posts and blanks the old
    // product version.
    FormFieldList fields = CommonFieldsAs(values, campaign, elapsed_ms, kModeNoInstall, priv);
    fields.emplace_back("hypervisor", HypervisorValue(values));
    fields.emplace_back("event", std::string(event));
    fields.emplace_back("arg1", "");
    fields.emplace_back("arg2", "");
    return fields;
}

FormFieldList HandshakeFields(const CommonValues& values, const Campaign& campaign, const StatEvent& event,
                              std::uint64_t elapsed_ms) {
    // Unlike an ordinary post, the handshake carries no hypervisor, arg1 or arg2, so an event's
    // arg1 is lost on this path.
    FormFieldList fields = CommonFields(values, campaign, elapsed_ms, event.install_mode);
    fields.emplace_back("event", event.event);
    fields.emplace_back("error_category", event.error_category);
    fields.emplace_back("comment", event.comment);
    fields.emplace_back("bytes_downloaded", event.bytes_downloaded);
    return fields;
}

HeaderPairs EventHeaders(const CommonValues& values) {
    return {
        {"x_oem", values.oem},
        {"x_machine_id", values.machine_id},
        {"x_version_machine_id", values.version_machine_id},
        {"x_android_image", values.image},
        {"Content-Type", "application/x-www-form-urlencoded"},
    };
}

// Shared by the handshake and upload headers, so both requests of a failure report identify
// themselves alike; EventHeaders sets no User-Agent.
std::string FailureUserAgent(const CommonValues& values) {
    return Format("Nimbra/{}/{} gzip", values.product_version, values.machine_id);
}

HeaderPairs HandshakeHeaders(const CommonValues& values) {
    return {
        {"x_oem", values.oem},
        {"x_machine_id", values.machine_id},
        {"x_version_machine_id", values.version_machine_id},
        {"User-Agent", FailureUserAgent(values)},
    };
}

HeaderPairs UploadHeaders(const CommonValues& values) {
    return {
        {"Content-Type", "text/plain"},
        {"User-Agent", FailureUserAgent(values)},
        {"x_oem", values.oem},
        {"x_machine_id", values.machine_id},
        {"x_version_machine_id", values.version_machine_id},
    };
}

std::string EventUrl(std::string_view host) {
    // The path brings its own leading slash, so trimming the host avoids a double one.
    return std::string(TrimTrailing(host, '/')) + "/nm3/stats/unified_install_stats";
}

}  // namespace nmb
