// Address, token and header checks of the browser console.
#include "platform/host/web/web_access.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// Settles at start-up which address and token the console uses, and on each request whether its
// Host, Origin and token may pass. ParseWebAddress fills the WebAddress from which AllowedWebHosts
// builds the list that WebHostAllowed searches. WebOriginAllowed compares only with the Host it is
// given, so that Host must have passed WebHostAllowed for the result to mean anything. Nothing
// here keeps state between calls.
constexpr size_t TokenBytes = 32;
constexpr size_t TokenMin = 16, TokenMax = 128;

bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string WithPort(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

bool ParseWebAddress(const std::string& text, WebAddress& address, std::string& error) {
  std::string host = text, port;
  // Without a colon, or with nothing after it, port stays empty and the default applies.
  if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // inet_pton takes only dotted numbers, so the name is replaced first.
  if (host == "localhost") host = "127.0.0.1";
  in_addr parsed{};
  if (host.empty() || ::inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
    error = "--web: expects ADDR:PORT with an IPv4 address, for example 0.0.0.0:8033";
    return false;
  }
  uint32_t number = WebDefaultPort;
  if (!port.empty()) {
    // Five digits at most keep stoul from throwing on overflow; 99999 still gets through here and
    // fails the range test below.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) number = 0;
    else number = uint32_t(std::stoul(port));
    if (number == 0 || number > 65535) {
      error = "--web: the port must be a number from 1 to 65535";
      return false;
    }
  }
  // Written only after both checks, so a refused text leaves the caller's address untouched.
  address.host = host;
  address.port = uint16_t(number);
  address.loopback = (ntohl(parsed.s_addr) >> 24) == 127;
  return true;
}

// The expected secret belongs in b, whose length sets the loop count. Unequal lengths set diff at
// the start, which is what refuses an a that merely begins with b.
bool SameSecret(std::string_view a, std::string_view b) {
  // Every byte of the expected secret is looked at whatever the other holds.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

bool MakeWebToken(std::string& token, std::string& error) {
  unsigned char bytes[TokenBytes];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, hence the loop.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("--web: cannot make a token: ") + std::strerror(errno);
      return false;
    }
    got += size_t(n);
  }
  static const char hex[] = "0123456789abcdef";
  token.clear();
  for (unsigned char b : bytes) {
    // High half first: 0xA7 gives "a7", so 32 bytes make 64 characters, within the limits for a
    // token file.
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return true;
}

bool ReadWebTokenFile(const std::string& path, std::string& token, std::string& error) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    error = "--web-token-file: cannot read " + path;
    return false;
  }
  // getline leaves the carriage return of a CRLF file, which IsTokenChar would refuse.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  bool good = line.size() >= TokenMin && line.size() <= TokenMax;
  for (char c : line) good = good && IsTokenChar(c);
  if (!good) {
    error = "--web-token-file: " + path + ": the first line must be 16 to 128 letters, digits, '-' or '_'";
    return false;
  }
  token = line;
  return true;
}

std::vector<std::string> AllowedWebHosts(const WebAddress& address) {
  std::vector<std::string> hosts;
  if (address.host == "0.0.0.0") {
    for (const std::string& a : InterfaceAddresses()) hosts.push_back(WithPort(a, address.port));
    // A truncated name may come back unterminated; the zeroed last byte, kept out of the length
    // passed, ends it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0]) {
      hosts.push_back(WithPort(name, address.port));
      hosts.push_back(WithPort(std::string(name) + ".local", address.port));
    }
  } else {
    hosts.push_back(WithPort(address.host, address.port));
  }
  if (address.loopback || address.host == "0.0.0.0") hosts.push_back(WithPort("localhost", address.port));
  return hosts;
}

bool WebHostAllowed(std::string_view host, const std::vector<std::string>& allowed) {
  for (const std::string& a : allowed) {
    // Equal sizes also keep host[i] in range below.
    if (a.size() != host.size()) continue;
    bool same = true;
    for (size_t i = 0; i < a.size() && same; ++i) same = std::tolower(static_cast<unsigned char>(a[i])) ==
                                                       std::tolower(static_cast<unsigned char>(host[i]));
    if (same) return true;
  }
  return false;
}

bool WebOriginAllowed(std::string_view origin, std::string_view host) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() != scheme.size() + host.size() || origin.substr(0, scheme.size()) != scheme) return false;
  for (size_t i = 0; i < host.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(origin[scheme.size() + i])) != std::tolower(static_cast<unsigned char>(host[i])))
      return false;
  return true;
}

std::string WebUrlHost(const WebAddress& address) {
  if (address.host != "0.0.0.0") return WithPort(address.host, address.port);
  for (const std::string& a : InterfaceAddresses())
    if (a.rfind("127.", 0) != 0) return WithPort(a, address.port);
  return WithPort("127.0.0.1", address.port);
}
