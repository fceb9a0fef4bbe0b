#pragma once

// The simulated printer's decoder behind a fake device: answers EEPROM reads
// from its words and applies writes, without a pty or a thread.

#include "testing/fake_channel.h"
#include "sim/printer_model.h"

#include <memory>
#include <mutex>

namespace posmaint::testing {

struct FakePrinter {
    std::mutex mutex;
    sim::PrinterModel model;
    std::vector<std::string> log;
    bool answering = true;   // false: reads get no answer
    int replyBytes = 2;      // how many bytes of each answer are sent
    int answersLeft = -1;    // reads still answered; -1: all

    std::vector<std::string> takeLog()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }
};

inline std::shared_ptr<FakePrinter> attachFakePrinter(port::testing::FakeDevice &device)
{
    auto printer = std::make_shared<FakePrinter>();
    device.setResponder([printer](std::span<const std::uint8_t> taken) {
        std::lock_guard lock(printer->mutex);
        std::vector<sim::Event> events;
        printer->model.feed(taken, events);
        std::vector<std::uint8_t> reply;
        for (const sim::Event &event : events) {
            printer->log.push_back(event.line);
            if (event.reply.empty())
                continue;
            if (printer->answersLeft == 0)
                continue;
            if (printer->answersLeft > 0)
                --printer->answersLeft;
            if (printer->answering)
                reply.insert(reply.end(), event.reply.begin(),
                             event.reply.begin() + std::min<std::ptrdiff_t>(printer->replyBytes,
                                                                            std::ptrdiff_t(event.reply.size())));
        }
        return reply;
    });
    return printer;
}

} // namespace posmaint::testing
