// Who may reach the browser console: the address it listens on, the secret
// token a non-loopback address needs, and the Host and Origin headers a
// request must carry (so that no other site's page and no rebound DNS name
// reaches it).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* WebDefaultAddress = "127.0.0.1:8033";
constexpr uint16_t WebDefaultPort = 8033;

struct WebAddress {
  std::string host;  // IPv4 address to listen on ("0.0.0.0": every interface)
  uint16_t port = WebDefaultPort;
  bool loopback = true;
};

// "ADDR:PORT", "ADDR" (port 8033) or "localhost[:PORT]"; ADDR an IPv4 address.
bool ParseWebAddress(const std::string& text, WebAddress& address, std::string& error);
// Equal strings, compared in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);
// A new random token: 32 bytes from the kernel's generator as hexadecimal.
bool MakeWebToken(std::string& token, std::string& error);
// The token of --web-token-file: the file's first line, 16 to 128 letters,
// digits, '-' or '_'.
bool ReadWebTokenFile(const std::string& path, std::string& token, std::string& error);
// The Host header values that name this server ("ADDR:PORT"): the address
// listened on, or every address of this host's interfaces and its name
// when it listens on all of them; localhost too on loopback.
std::vector<std::string> AllowedWebHosts(const WebAddress& address);
bool WebHostAllowed(std::string_view host, const std::vector<std::string>& allowed);
// A WebSocket's Origin must be this page's own: "http://" and its Host.
bool WebOriginAllowed(std::string_view origin, std::string_view host);
// The address to print for the user to open.
std::string WebUrlHost(const WebAddress& address);
