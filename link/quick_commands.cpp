/*
 * Sends one fixed command through a possibly empty shared port handle as a single command write.
 */
#include "link/quick_commands.h"

namespace posmaint::link {

port::IoResult sendCommand(const std::shared_ptr<port::Port> &handle, std::span<const std::uint8_t> bytes)
{
    if (!handle)
        return {port::PortError::Released, 0};
    return handle->write(bytes, port::WriteMode::Command);
}

} // namespace posmaint::link
