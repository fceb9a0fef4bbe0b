#pragma once

// Name resolution for the TCP channels (tcp_channel.cpp and
// win32_tcp_channel.cpp): a numeric address stands for itself; a name goes
// to the resolver on a helper thread, and an open waits for it only until
// its deadline (the system's resolver cannot be cancelled).

#include "platform/port/clock.h"
#include "platform/port/port.h"

#include <string>
#include <vector>

namespace posmaint::port::detail {

// Whether `host` is an IPv4 or IPv6 address as the socket calls read it.
bool isNumericHost(const std::string &host);

// The numeric addresses `address.host` leads to, in the resolver's order
// (NetworkOptions::resolver, else getaddrinfo). TimedOut when the resolver
// takes longer than `deadline`; AddressUnresolved when it finds nothing;
// IoError when the system could not run it.
PortError resolveHost(const NetworkAddress &address, const NetworkOptions &options, const Deadline &deadline,
                      std::vector<std::string> &numeric);

} // namespace posmaint::port::detail
