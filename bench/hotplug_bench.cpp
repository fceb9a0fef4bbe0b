// The device list that follows plugging:
//  - from a device event to the updated list, through the event loop and
//    DeviceWatch: a fake monitor whose changes another thread makes, and,
//    where asked, the udev monitor with events the kernel synthesises;
//  - what the idle window's event loop costs with the udev monitor and its
//    watch running: CPU share and wake-ups over about 5 s;
//  - how long opening the udev monitor (the first enumeration) takes.
//
// Usage: posmaint_hotplug_bench [idle seconds]
// With POSMAINT_BENCH_UEVENT=ttyS0 (a listed device's kernel name), and only
// where no udevd runs (so nothing else acts on them), the kernel is asked to
// announce that device leaving and coming back, and the latency of the real
// monitor is measured too. It needs write access to that device's uevent
// file in sysfs (root).

#include "platform/port/device_list.h"
#include "platform/ui/device_watch.h"
#include "testing/fake_device_monitor.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace posmaint;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void printLatencies(const char *label, std::vector<double> samples)
{
    if (samples.empty()) {
        std::printf("%-46s no events\n", label);
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
    std::printf("%-46s n=%zu  median %.3f ms  p99 %.3f ms  max %.3f ms\n", label, samples.size(), at(0.5), at(0.99),
                samples.back());
}

// Another thread plugs and unplugs one device, each time after the window's
// thread has seen the last change; the time from the change to the handler
// of devicesChanged, with the list already updated, is the latency.
std::vector<double> fakeLatencies(int rounds)
{
    auto owned = std::make_unique<port::testing::FakeDeviceMonitor>();
    port::testing::FakeDeviceMonitor *monitor = owned.get();
    ui::DeviceWatch watch(std::move(owned));
    const port::DetectedDevice adapter{"/dev/ttyUSB0", port::PortKind::Serial, "/dev/serial/by-id/usb-X-if00-port0",
                                       "FTDI",         "FT232R USB UART",      "X"};

    std::mutex mutex;
    std::condition_variable go;
    int requested = 0; // guarded by mutex
    std::atomic<Clock::time_point::rep> changedAt{0};
    std::vector<double> latencies;

    std::thread plugger([&] {
        for (int i = 1; i <= rounds; ++i) {
            std::unique_lock lock(mutex);
            go.wait(lock, [&] { return requested >= i; });
            lock.unlock();
            // A pause, so the window's thread is asleep in its loop when
            // the change comes, as it is when a device is plugged in.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            changedAt = Clock::now().time_since_epoch().count();
            if (i % 2 == 1)
                monitor->plug(adapter);
            else
                monitor->unplug(adapter.path);
        }
    });
    const auto next = [&] {
        std::lock_guard lock(mutex);
        ++requested;
        go.notify_one();
    };
    QObject::connect(&watch, &ui::DeviceWatch::devicesChanged, &watch, [&] {
        const Clock::time_point then{Clock::duration(changedAt.load())};
        const bool listed = watch.find(adapter.path) != nullptr;
        if (listed != (latencies.size() % 2 == 0))
            std::fprintf(stderr, "the list did not follow the change\n");
        latencies.push_back(ms(Clock::now() - then));
        if (static_cast<int>(latencies.size()) == rounds)
            QCoreApplication::quit();
        else
            next();
    });
    next();
    QCoreApplication::exec();
    plugger.join();
    return latencies;
}

bool writeFile(const std::string &path, const char *text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The udev monitor with events the kernel synthesises for `sysname`: each
// round "remove" then "add", timed from the write to the watch's signal.
void udevLatencies(const std::string &sysname, int rounds)
{
    if (::access("/run/udev/control", F_OK) == 0) {
        std::printf("%-46s skipped: udevd runs here and would act on the events\n", "udev monitor, synthesised events");
        return;
    }
    ui::DeviceWatch watch(port::openUdevMonitor());
    const std::string node = "/dev/" + sysname;
    if (!watch.watching() || watch.find(node) == nullptr) {
        std::printf("%-46s skipped: no events here, or %s not listed\n", "udev monitor, synthesised events",
                    node.c_str());
        return;
    }
    const std::string uevent = "/sys/class/tty/" + sysname + "/uevent";
    std::vector<double> latencies;
    Clock::time_point writtenAt;
    bool failed = false;
    const auto trigger = [&] {
        const bool leaving = latencies.size() % 2 == 0;
        writtenAt = Clock::now();
        if (!writeFile(uevent, leaving ? "remove" : "add")) {
            failed = true;
            QCoreApplication::quit();
        }
    };
    QObject::connect(&watch, &ui::DeviceWatch::devicesChanged, &watch, [&] {
        latencies.push_back(ms(Clock::now() - writtenAt));
        if (static_cast<int>(latencies.size()) >= rounds * 2 && watch.find(node) != nullptr)
            QCoreApplication::quit();
        else
            QTimer::singleShot(5, &watch, trigger);
    });
    QTimer::singleShot(0, &watch, trigger);
    // Ends the run should an event not come back.
    QTimer::singleShot(10000, &watch, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    if (failed)
        std::printf("%-46s could not write %s\n", "udev monitor, synthesised events", uevent.c_str());
    printLatencies("udev monitor: kernel event -> updated list", latencies);
    if (watch.find(node) == nullptr)
        std::printf("  (%s was left out of the list: the add did not arrive)\n", node.c_str());
}

struct Usage {
    double cpuSeconds;
    long wakeups; // voluntary context switches: times the thread slept
};

Usage usageNow()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

void idleCost(double seconds)
{
    const auto openStart = Clock::now();
    ui::DeviceWatch watch(port::openUdevMonitor());
    const double openMs = ms(Clock::now() - openStart);
    std::printf("%-46s %.2f ms, %zu devices, %s\n", "udev monitor: open and enumerate", openMs, watch.devices().size(),
                watch.watching() ? "events watched" : "no events here");
    for (const port::DetectedDevice &d : watch.devices())
        std::printf("    %s\n", d.description().c_str());

    int events = 0;
    QObject::connect(&watch, &ui::DeviceWatch::devicesChanged, &watch, [&] { ++events; });
    QTimer::singleShot(int(seconds * 1000), &watch, [] { QCoreApplication::quit(); });
    const Usage before = usageNow();
    const auto start = Clock::now();
    QCoreApplication::exec();
    const double wall = ms(Clock::now() - start) / 1000.0;
    const Usage after = usageNow();
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    std::printf("%-46s %.4f %% CPU over %.1f s, %ld wake-ups, %d list changes\n",
                "idle event loop with udev monitor and watch", wall > 0 ? 100.0 * cpu / wall : 0.0, wall,
                after.wakeups - before.wakeups, events);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 5.0;

    printLatencies("fake monitor: change -> updated list", fakeLatencies(400));
    if (const char *name = std::getenv("POSMAINT_BENCH_UEVENT"); name != nullptr && name[0] != '\0')
        udevLatencies(name, 50);
    idleCost(idleSeconds > 0 ? idleSeconds : 5.0);
    return 0;
}
