#include "platform/port/port.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cctype>

namespace posmaint::port {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// COM1, lpt2, Com12: the port list's own names, never host names.
bool isPortName(std::string_view name)
{
    for (const std::string_view prefix : {"COM", "LPT"}) {
        if (name.size() > prefix.size() && equalsIgnoringCase(name.substr(0, prefix.size()), prefix)) {
            const std::string_view digits = name.substr(prefix.size());
            if (digits.find_first_not_of("0123456789") == std::string_view::npos)
                return true;
        }
    }
    return false;
}

bool isIpv6(std::string_view text)
{
    in6_addr address{};
    return text.size() < INET6_ADDRSTRLEN && ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// Letters, digits, hyphens in dot-separated labels of 1..63 characters, 253
// at most in all; a trailing dot is allowed. IPv4 addresses pass as well.
bool isHostName(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-')
                return false;
            label = 0;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(host[i]);
        if (!std::isalnum(c) && c != '-' && c != '_')
            return false;
        ++label;
    }
    return true;
}

bool isIpv4(std::string_view text)
{
    in_addr address{};
    return text.size() < INET_ADDRSTRLEN && ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// Whether the system's resolver reads `text` as an IPv4 address in one of
// the old loose forms ("0x7f.1", "2130706433", "127.1").
bool readsAsLooseIpv4(std::string_view text)
{
#ifdef _WIN32
    // inet_addr takes the same forms; its "none" is 255.255.255.255, which
    // isIpv4 has already accepted.
    return ::inet_addr(std::string(text).c_str()) != INADDR_NONE;
#else
    in_addr loose{};
    return ::inet_aton(std::string(text).c_str(), &loose) != 0;
#endif
}

// What may stand for a printer's host. A name the system would read as an
// address in some other form is not one ("7" is 0.0.0.7 to it). Alone (without a port
// or tcp://) a name must have a dot or be localhost, so that a word typed
// into the port list ("4e1", "printer") is not taken for a printer on the
// network.
bool isHost(std::string_view host, bool alone)
{
    if (isIpv4(host))
        return true;
    // Other forms the system reads as an IPv4 address: "0x7f.1", "2130706433".
    if (!isHostName(host) || readsAsLooseIpv4(host))
        return false;
    const bool letters = host.find_first_not_of("0123456789.") != std::string_view::npos;
    if (!alone)
        return letters;
    return letters && (host.find('.') != std::string_view::npos || equalsIgnoringCase(host, "localhost"));
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::string NetworkAddress::text() const
{
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

std::optional<NetworkAddress> parseNetworkAddress(std::string_view name)
{
    constexpr std::string_view kScheme = "tcp://";
    bool scheme = false;
    if (name.size() >= kScheme.size() && equalsIgnoringCase(name.substr(0, kScheme.size()), kScheme)) {
        name.remove_prefix(kScheme.size());
        scheme = true;
        if (name.ends_with('/'))
            name.remove_suffix(1);
    }
    if (name.empty() || name.starts_with('/') || (!scheme && isPortName(name)))
        return std::nullopt;

    NetworkAddress address;
    std::string_view host = name;
    std::optional<std::string_view> port;
    if (name.starts_with('[')) {
        const std::size_t close = name.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = name.substr(1, close - 1);
        const std::string_view rest = name.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port = rest.substr(1);
        }
        if (!isIpv6(host))
            return std::nullopt;
    } else if (isIpv6(name)) {
        host = name; // bare IPv6 address: the default port
    } else {
        const std::size_t colon = name.find(':');
        if (colon != std::string_view::npos) {
            host = name.substr(0, colon);
            port = name.substr(colon + 1);
        }
        if (!isHost(host, !scheme && !port))
            return std::nullopt;
    }
    if (port) {
        const auto number = parsePort(*port);
        if (!number)
            return std::nullopt;
        address.port = *number;
    }
    address.host = std::string(host);
    return address;
}

} // namespace posmaint::port
