#include "platform/port/network_resolve.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace posmaint::port::detail {

namespace {

using namespace std::chrono_literals;

int systemResolve(const std::string &host, std::vector<std::string> &numeric)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0)
        return status;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void *raw =
            a->ai_family == AF_INET
                ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr)
                : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(a->ai_addr)->sin6_addr);
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            ::inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr)
            numeric.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return 0;
}

// Resolver codes that say the system could not look, not that the name
// leads nowhere.
bool systemFailure(int status)
{
#ifdef EAI_SYSTEM
    if (status == EAI_SYSTEM)
        return true;
#endif
    return status == EAI_MEMORY;
}

// What a resolution came to, shared with the helper thread that may outlive
// the open that started it (getaddrinfo cannot be cancelled).
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    std::vector<std::string> addresses;
};

} // namespace

bool isNumericHost(const std::string &host)
{
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

PortError resolveHost(const NetworkAddress &address, const NetworkOptions &options, const Deadline &deadline,
                      std::vector<std::string> &numeric)
{
    if (isNumericHost(address.host)) {
        numeric.push_back(address.host);
        return PortError::None;
    }
    auto resolution = std::make_shared<Resolution>();
    auto resolver = options.resolver ? options.resolver : systemResolve;
    try {
        std::thread([resolution, resolver, host = address.host] {
            std::vector<std::string> found;
            const int status = resolver(host, found);
            std::lock_guard lock(resolution->mutex);
            resolution->status = status;
            resolution->addresses = std::move(found);
            resolution->finished = true;
            resolution->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return PortError::IoError;
    }
    std::unique_lock lock(resolution->mutex);
    while (!resolution->finished) {
        if (deadline.passed())
            return PortError::TimedOut;
        resolution->done.wait_for(lock, std::max(deadline.realRemaining(), Clock::Duration(100us)));
    }
    if (resolution->status != 0)
        return systemFailure(resolution->status) ? PortError::IoError : PortError::AddressUnresolved;
    for (const std::string &a : resolution->addresses)
        if (isNumericHost(a))
            numeric.push_back(a);
    return numeric.empty() ? PortError::AddressUnresolved : PortError::None;
}

} // namespace posmaint::port::detail
