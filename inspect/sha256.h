// SHA-256 and base64 (OpenSSL's libcrypto), for the fleet page's
// Content-Security-Policy: the page names the hash of its own inline script
// and style, so a browser runs those and nothing else, whatever markup a
// bundle managed to slip in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace grindle::inspect {

std::array<std::uint8_t, 32> sha256(std::string_view data);

// Standard base64 with padding, as CSP hash sources want it.
std::string base64(const std::uint8_t* data, std::size_t size);

// "sha256-<base64 digest>", the form of a CSP hash source.
std::string cspHashSource(std::string_view data);

}  // namespace grindle::inspect
