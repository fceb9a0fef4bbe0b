// Status bytes to words, and a report to the lines the window shows.

#include "link/printer_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace posmaint::link {

// Lets gtest print a StatusLine in failure messages as its quoted text, marked when it is an
// error. It sits in the type's namespace so gtest finds it by argument-dependent lookup.
void PrintTo(const StatusLine &line, std::ostream *os)
{
    *os << '"' << line.text << '"' << (line.error ? " (error)" : "");
}

namespace {

using Lines = std::vector<StatusLine>;
using K = StatusAnswer::Kind;

// One request and one status byte, with the lines decodeStatus must give for them, in order.
struct DecodeCase {
    StatusRequest request;
    std::uint8_t byte;
    Lines lines;
};

// 0x12 has just the fixed bits 1 and 4 set, which the hex cases below require, so each case adds
// condition bits to it. For example, 0x1A is 0x12 plus bit 3.
const DecodeCase kDecodeCases[] = {
    {StatusRequest::Printer, 0x12, {{"联机", false}, {"钱箱引脚3：低", false}}},
    {StatusRequest::Printer, 0x16, {{"联机", false}, {"钱箱引脚3：高", false}}},
    {StatusRequest::Printer, 0x1A, {{"脱机", true}, {"钱箱引脚3：低", false}}},
    // Bits the table does not name (5 and 6 here) add nothing.
    {StatusRequest::Printer, 0x72, {{"联机", false}, {"钱箱引脚3：低", false}}},
    {StatusRequest::OfflineCause, 0x12, {{"无", false}}},
    {StatusRequest::OfflineCause, 0x16, {{"上盖打开", true}}},
    {StatusRequest::OfflineCause, 0x1A, {{"正在走纸", false}}},
    {StatusRequest::OfflineCause, 0x72, {{"缺纸", true}, {"发生错误", true}}},
    {StatusRequest::ErrorCause, 0x12, {{"无", false}}},
    {StatusRequest::ErrorCause, 0x1A, {{"切刀错误", true}}},
    {StatusRequest::ErrorCause, 0x32, {{"不可恢复错误", true}}},
    {StatusRequest::ErrorCause, 0x52, {{"可自动恢复错误（如打印头过热）", true}}},
    {StatusRequest::ErrorCause, 0x7A, {{"切刀错误", true}, {"不可恢复错误", true}, {"可自动恢复错误（如打印头过热）", true}}},
    {StatusRequest::PaperSensor, 0x12, {{"有纸", false}}},
    {StatusRequest::PaperSensor, 0x1E, {{"纸将尽", false}}},
    // One bit of a two-bit sensor field is enough to report it.
    {StatusRequest::PaperSensor, 0x16, {{"纸将尽", false}}},
    {StatusRequest::PaperSensor, 0x7E, {{"纸将尽", false}, {"缺纸", true}}},
    {StatusRequest::PaperSensor, 0x72, {{"缺纸", true}}},
};

TEST(PrinterStatusDecode, StatusBytesGiveTheirWords)
{
    // On a mismatch the request's number and the byte in hex are printed.
    for (const DecodeCase &c : kDecodeCases)
        EXPECT_EQ(decodeStatus(c.request, c.byte), c.lines)
            << "request " << int(c.request) << " byte " << std::hex << int(c.byte);
}

TEST(PrinterStatusDecode, BytesBreakingTheFixedBitsAreShownInHexNeverDecoded)
{
    // 00: bits 1 and 4 clear; 02: bit 4 clear; 10: bit 1 clear; 13: bit 0
    // set; 92: bit 7 set; ff: everything; 6e: an EEPROM word's byte.
    const std::uint8_t bytes[] = {0x00, 0x02, 0x10, 0x13, 0x92, 0xFF, 0x6E, 0x1B};
    // Every request gets the same single error line, holding the byte as two lowercase hex digits,
    // because the fixed-bit check comes before any decoding.
    for (const StatusRequest request : kStatusRequests) {
        for (const std::uint8_t byte : bytes) {
            // Two hex digits plus the terminator, which is enough for %02x of any uint8_t.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            EXPECT_FALSE(isStatusByte(byte));
            EXPECT_EQ(decodeStatus(request, byte), (Lines{{"应答无法识别（" + std::string(hex) + "）", true}}))
                << "request " << int(request);
        }
    }
}

TEST(PrinterStatusDecode, EveryConditionOfTheTableCanBeShown)
{
    // Each bit, set alone in an otherwise clear status byte, brings its
    // own words: no entry of the table is shadowed or unreachable.
    for (const StatusBit &bit : statusBits()) {
        // 0x12 is the least byte that passes the fixed-bit check. ORing in one mask keeps it valid
        // unless the mask overlaps a fixed bit, which the ASSERT reports.
        const auto byte = static_cast<std::uint8_t>(0x12 | bit.mask);
        ASSERT_TRUE(isStatusByte(byte)) << "mask " << int(bit.mask) << " touches a fixed bit";
        const Lines lines = decodeStatus(bit.request, byte);
        // Only this bit's own line is looked for; other lines the request adds may appear too.
        EXPECT_NE(std::find(lines.begin(), lines.end(), StatusLine{std::string(bit.whenSet), bit.errorWhenSet}),
                  lines.end())
            << bit.whenSet;
    }
}

struct DescribeCase {
    const char *name;
    StatusReport report;
    Lines lines;
};

// An all-NoAnswer or all-NoInput report collapses to one line. A mixed report gives each request
// its lines: NoAnswer, NotUnderstood and PortFailed each give one error line under the request's
// label.
const DescribeCase kDescribeCases[] = {
    {"silent printer",
     {{{{K::NoAnswer, 0}, {K::NoAnswer, 0}, {K::NoAnswer, 0}, {K::NoAnswer, 0}}}},
     {{"打印机未应答状态查询（可能不支持此命令）", true}}},
    {"port without input",
     {{{{K::NoInput, 0}, {K::NoInput, 0}, {K::NoInput, 0}, {K::NoInput, 0}}}},
     {{"此端口不能接收打印机应答", true}}},
    {"all answered",
     {{{{K::Answered, 0x1A}, {K::Answered, 0x32}, {K::Answered, 0x12}, {K::Answered, 0x7E}}}},
     {{"打印机状态：脱机", true},
      {"打印机状态：钱箱引脚3：低", false},
      {"脱机原因：缺纸", true},
      {"错误原因：无", false},
      {"纸卷传感器：纸将尽", false},
      {"纸卷传感器：缺纸", true}}},
    {"some answered, one not understood",
     {{{{K::Answered, 0x12}, {K::NoAnswer, 0}, {K::NotUnderstood, 0x6E}, {K::NoAnswer, 0}}}},
     {{"打印机状态：联机", false},
      {"打印机状态：钱箱引脚3：低", false},
      {"脱机原因：无应答", true},
      {"错误原因：应答无法识别（6e）", true},
      {"纸卷传感器：无应答", true}}},
    {"port failed after the first answer",
     {{{{K::Answered, 0x16}, {K::PortFailed, 0}, {K::PortFailed, 0}, {K::PortFailed, 0}}}},
     {{"打印机状态：联机", false},
      {"打印机状态：钱箱引脚3：高", false},
      {"脱机原因：通讯错误", true},
      {"错误原因：通讯错误", true},
      {"纸卷传感器：通讯错误", true}}},
};

TEST(PrinterStatusDescribe, ReportsGiveTheWindowsLines)
{
    for (const DescribeCase &c : kDescribeCases)
        EXPECT_EQ(describe(c.report), c.lines) << c.name;
}

} // namespace
} // namespace posmaint::link
