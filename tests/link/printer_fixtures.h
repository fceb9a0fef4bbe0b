#pragma once

// Printers for the read-all and download tests: a fake device that decodes
// and answers as the simulated printer does, and the simulated printer itself
// on a pseudo-terminal, behind one interface so that a case runs on both.

#include "testing/fake_channel.h"
#include "platform/port/port.h"
#include "sim/printer_model.h"
#include "sim/sim_printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace posmaint::link::testing {

using Bytes = std::vector<std::uint8_t>;

// How the fake printer answers one read.
enum class Answer { Normal, Nothing, FirstByteOnly };

// A fake device that decodes what it takes with the simulated printer's
// decoder (so a command split over several writes still counts once) and
// answers the reads as told, by the number of the read (0 for the first).
class FakePrinter {
public:
    using Action = std::function<void(port::testing::FakeDevice &)>;

    explicit FakePrinter(const port::Clock &clock = port::steadyClock(),
                         port::PortKind kind = port::PortKind::Serial)
        : fake(port::testing::openFakePort(kind, clock))
    {
        fake.device->setResponder([this](std::span<const std::uint8_t> taken) { return respond(taken); });
    }
    // The port may outlive this object when a test hands it on.
    ~FakePrinter() { fake.device->setResponder(nullptr); }
    FakePrinter(const FakePrinter &) = delete;
    FakePrinter &operator=(const FakePrinter &) = delete;

    void answer(std::function<Answer(int read)> how)
    {
        std::lock_guard lock(m_mutex);
        m_how = std::move(how);
    }
    void setWord(int address, std::uint16_t value)
    {
        std::lock_guard lock(m_mutex);
        m_model.words()[std::size_t(address)] = value;
    }
    std::uint16_t word(int address)
    {
        std::lock_guard lock(m_mutex);
        return m_model.words()[std::size_t(address)];
    }
    // Runs once the device has taken `count` bytes in all, on the writing
    // thread as it takes them, before the write returns.
    void onTaken(std::size_t count, Action action)
    {
        std::lock_guard lock(m_mutex);
        m_triggerAt = count;
        m_trigger = std::move(action);
    }
    // Runs for every byte taken, with the count so far.
    void onEachByte(std::function<void(std::size_t taken)> action)
    {
        std::lock_guard lock(m_mutex);
        m_eachByte = std::move(action);
    }

    port::testing::FakePort fake;

private:
    Bytes respond(std::span<const std::uint8_t> taken)
    {
        Action fire;
        std::function<void(std::size_t)> eachByte;
        std::size_t before = 0;
        Bytes out;
        {
            std::lock_guard lock(m_mutex);
            before = m_taken;
            m_taken += taken.size();
            if (m_trigger && m_taken >= m_triggerAt)
                fire = std::exchange(m_trigger, nullptr);
            eachByte = m_eachByte;
            std::vector<sim::Event> events;
            m_model.feed(taken, events);
            for (const sim::Event &e : events) {
                if (e.reply.empty())
                    continue;
                const Answer how = m_how ? m_how(m_reads) : Answer::Normal;
                ++m_reads;
                if (how == Answer::Normal)
                    out.insert(out.end(), e.reply.begin(), e.reply.end());
                else if (how == Answer::FirstByteOnly)
                    out.push_back(e.reply.front());
            }
        }
        if (eachByte) {
            for (std::size_t i = 1; i <= taken.size(); ++i)
                eachByte(before + i);
        }
        if (fire)
            fire(*fake.device);
        return out;
    }

    std::mutex m_mutex;
    sim::PrinterModel m_model;
    std::function<Answer(int)> m_how;
    int m_reads = 0;
    std::size_t m_taken = 0;
    std::size_t m_triggerAt = 0;
    Action m_trigger;
    std::function<void(std::size_t)> m_eachByte;
};

// The simulated printer on a pty, opened as a serial port timed by `clock`.
class PtyPrinter {
public:
    explicit PtyPrinter(const port::Clock &clock = port::steadyClock())
    {
        std::string error;
        EXPECT_TRUE(sim.start(&error)) << error;
        port::OpenResult opened = port::openPort(sim.slavePath(), port::PortKind::Serial,
                                                 port::DeviceNamespace("/nonexistent"), clock);
        EXPECT_EQ(opened.error, port::PortError::None) << port::errorName(opened.error);
        port = opened.port;
        if (port) {
            EXPECT_EQ(port->applySettings({}), port::PortError::None);
        }
    }
    ~PtyPrinter()
    {
        // The sink may hold the port; the reader thread ends first.
        sim.stop();
    }
    PtyPrinter(const PtyPrinter &) = delete;
    PtyPrinter &operator=(const PtyPrinter &) = delete;

    sim::SimPrinter sim;
    std::shared_ptr<port::Port> port;
};

// One of the two, as a parameterised case sees it.
class Printer {
public:
    virtual ~Printer() = default;
    virtual std::shared_ptr<port::Port> port() = 0;
    // Waits for at least `count` bytes, then returns all received so far.
    virtual Bytes received(std::size_t count) = 0;
    virtual void setWord(int address, std::uint16_t value) = 0;
    virtual std::uint16_t word(int address) = 0;
};

class OnFake final : public Printer {
public:
    explicit OnFake(const port::Clock &clock = port::steadyClock()) : printer(clock) {}
    std::shared_ptr<port::Port> port() override { return printer.fake.port; }
    Bytes received(std::size_t) override { return printer.fake.device->written(); }
    void setWord(int address, std::uint16_t value) override { printer.setWord(address, value); }
    std::uint16_t word(int address) override { return printer.word(address); }

    FakePrinter printer;
};

class OnPty final : public Printer {
public:
    explicit OnPty(const port::Clock &clock = port::steadyClock()) : printer(clock) {}
    std::shared_ptr<port::Port> port() override { return printer.port; }
    Bytes received(std::size_t count) override
    {
        printer.sim.waitForReceived(count, std::chrono::seconds(10));
        return printer.sim.received();
    }
    void setWord(int address, std::uint16_t value) override { printer.sim.setWord(address, value); }
    std::uint16_t word(int address) override { return printer.sim.word(address); }

    PtyPrinter printer;
};

inline std::unique_ptr<Printer> makePrinter(bool pty, const port::Clock &clock = port::steadyClock())
{
    if (pty)
        return std::make_unique<OnPty>(clock);
    return std::make_unique<OnFake>(clock);
}

inline std::string deviceName(const ::testing::TestParamInfo<bool> &info)
{
    return info.param ? "Pty" : "Fake";
}

} // namespace posmaint::link::testing
