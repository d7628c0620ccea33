#pragma once
// Who may look at the station's page and who may stop the station: the
// checks on a request's Host, Origin, token and cookie, apart from HTTP.

#include <cstdint>
#include <string>
#include <string_view>

// A Host header that names this host's loopback interface: "localhost",
// "127.x.x.x" or "[::1]", with or without a port. On a loopback bind any
// other name is a page that had its name pointed here (DNS rebinding).
bool NamesLoopbackHost(std::string_view host);

// Whether a POST's Origin is the page's own: "http://" and the Host asked for.
bool IsSameOrigin(std::string_view origin, std::string_view host);

// The value of `name` in a request target's query ("/events?token=..."),
// empty when there is none.
std::string_view QueryValue(std::string_view target, std::string_view name);
// The value of cookie `name` in a Cookie header ("a=1; b=2"), empty when
// there is none.
std::string_view CookieValue(std::string_view cookies, std::string_view name);

// The cookie that carries the token to the page's assets and stream: one a
// port, so that stations on one host keep theirs apart.
std::string TokenCookieName(std::uint16_t port);

// Equal texts, in a time that tells nothing of where they differ.
bool EqualInConstantTime(std::string_view given, std::string_view expected);

// 128 bits from the system's random source, in 32 hexadecimal digits.
std::string MakeToken();
