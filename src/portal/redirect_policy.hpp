#pragma once
// How the portal client follows redirects itself, so that no credential travels to another origin.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr int max_portal_redirects = 4;

// Whether an address is absolute with the HTTP or HTTPS scheme (in any case): the only ones the
// client requests.
bool is_http_address(std::string_view url);

// Whether two absolute addresses share scheme, host and port (the scheme's own port when none is
// written), compared without regard to case.
bool same_origin(std::string_view a, std::string_view b);

// An answer with one of these statuses that names a new location is followed.
bool is_redirect_status(long status);

// The address to request next, or none when the redirect ends the request as a transport failure:
// `max_portal_redirects` were followed already, the new address is neither HTTP nor HTTPS, it leads
// from HTTPS down to plain HTTP, or it leads to another origin while the request carries a
// credential (a token or a password).
std::optional<std::string> follow_redirect(std::string_view from_url, std::string_view to_url, int followed,
                                           bool carries_credentials);

// 307 and 308 repeat the request with its method and body; the others continue with a GET without
// a body.
bool redirect_keeps_method(long status);

}  // namespace corvane
