// The stock modules' readings: texts from a real machine, and broken ones that must give
// nothing (the module then shows "?") rather than a wrong number or a crash.
#include "battery/BatteryReading.h"
#include "clock/ClockReading.h"
#include "cpu/CpuReading.h"
#include "memory/MemoryReading.h"
#include "network/NetworkReading.h"
#include "support/Reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace stock;

namespace {

const char* const real_stat = "cpu  2167464 0 183564 3078290 3556 0 2233 76037 0 0\n"
                              "cpu0 139714 0 12196 187498 192 0 818 4728 0 0\n"
                              "cpu1 137510 0 11914 189839 215 0 394 4886 0 0\n"
                              "intr 123 0 0\nctxt 98765\nbtime 1766000000\n";

TEST(CpuReading, SumsTheStatesOfTheFirstLine)
{
    auto times = ParseCpuTimes(real_stat);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->total, 2167464u + 183564 + 3078290 + 3556 + 2233 + 76037);
    EXPECT_EQ(times->busy, times->total - 3078290 - 3556) << "idle and waiting for the disk";
    auto old_kernel = ParseCpuTimes("cpu 10 0 10 80\n");
    ASSERT_TRUE(old_kernel) << "four states are enough";
    EXPECT_EQ(old_kernel->total, 100u);
}

TEST(CpuReading, GivesNothingForBrokenText)
{
    for (const char* broken : { "", "cpu", "cpu  12 34\n", "cpu0 1 2 3 4 5\n", "cpu  a b c d\n",
             "cpu  -1 2 3 4\n", "\xff\xfe", "intr 1 2 3 4 5\n" })
        EXPECT_FALSE(ParseCpuTimes(broken)) << "\"" << broken << "\"";
    std::string cut(real_stat, 20);
    EXPECT_FALSE(ParseCpuTimes(cut)) << "a file cut after two states";
}

TEST(CpuReading, LoadIsTheShareOfTicksNotIdle)
{
    EXPECT_FLOAT_EQ(*LoadBetween({ 10, 100 }, { 35, 200 }), 0.25f);
    EXPECT_FLOAT_EQ(*LoadBetween({ 0, 0 }, { 50, 50 }), 1.0f);
    EXPECT_FALSE(LoadBetween({ 10, 100 }, { 10, 100 })) << "no tick passed";
    EXPECT_FALSE(LoadBetween({ 10, 100 }, { 5, 200 })) << "a count went back";
}

TEST(MemoryReading, UsedIsTotalLessAvailable)
{
    auto use = ParseMemoryUse("MemTotal:       24680456 kB\nMemFree:        20000000 kB\n"
                              "MemAvailable:   23994904 kB\nBuffers:         1000 kB\n");
    ASSERT_TRUE(use);
    EXPECT_EQ(use->total_kib, 24680456u);
    EXPECT_EQ(use->available_kib, 23994904u);
    EXPECT_NEAR(use->UsedShare(), (24680456.0 - 23994904.0) / 24680456.0, 1e-6);
}

TEST(MemoryReading, GivesNothingForBrokenText)
{
    for (const char* broken : { "", "MemTotal: 100 kB\n", "MemAvailable: 10 kB\n",
             "MemTotal: 0 kB\nMemAvailable: 0 kB\n", "MemTotal: 10 kB\nMemAvailable: 20 kB\n",
             "MemTotal: x kB\nMemAvailable: 1 kB\n", "MemTotal:\nMemAvailable:\n" })
        EXPECT_FALSE(ParseMemoryUse(broken)) << "\"" << broken << "\"";
}

const char* const real_dev
    = "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo:   22467     413    0    0    0     0          0         0    22467     413    0 "
      "   0    0     0       0          0\n"
      "  eth0: 53271161    1490    0    0    0     0          0         0    92987    1077    "
      "0    0    0     0       0          0\n"
      " wlan0:    1000      10    0    0    0     0          0         0      500       5    0 "
      "   0    0     0       0          0\n";

TEST(NetworkReading, SumsEveryInterfaceButLoopback)
{
    auto totals = ParseNetworkTotals(real_dev);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->received, 53271161u + 1000);
    EXPECT_EQ(totals->sent, 92987u + 500);
    auto headings_only = ParseNetworkTotals(std::string(real_dev).substr(0, 200));
    EXPECT_TRUE(headings_only) << "a machine with no interfaces at all sends nothing";
}

TEST(NetworkReading, GivesNothingForBrokenText)
{
    std::string text(real_dev);
    std::string cut = text.substr(0, text.find("eth0") + 30);
    EXPECT_FALSE(ParseNetworkTotals(cut)) << "an interface's line cut short";
    EXPECT_FALSE(ParseNetworkTotals("")) << "no headings";
    std::string letters = text;
    letters.replace(letters.find("53271161"), 8, "5327x161");
    EXPECT_FALSE(ParseNetworkTotals(letters));
    std::string no_colon = text;
    no_colon.replace(no_colon.find("eth0:"), 5, "eth0 ");
    EXPECT_FALSE(ParseNetworkTotals(no_colon));
}

TEST(NetworkReading, RatesAreFormattedShort)
{
    struct Case {
        double rate;
        const char* text;
    };
    for (const Case& c : { Case { 0, "0" }, Case { 512, "512" }, Case { 1023, "1023" },
             Case { 1024, "1.0k" }, Case { 3.45 * 1024, "3.4k" }, Case { 34 * 1024 + 500, "34k" },
             Case { 1.25 * 1024 * 1024, "1.2M" }, Case { 12.0 * 1024 * 1024 * 1024, "12G" },
             Case { -1, "?" }, Case { NAN, "?" }, Case { INFINITY, "?" } })
        EXPECT_EQ(FormatRate(c.rate), c.text) << c.rate;
    auto rates = RatesBetween({ 1000, 2000 }, { 1000 + 2 * 1310720, 2000 + 2 * 34816 }, 2.0);
    ASSERT_TRUE(rates);
    EXPECT_EQ(FormatRates(rates), "\u21931.2M \u219134k");
    EXPECT_EQ(FormatRates(RatesBetween({ 100, 100 }, { 50, 200 }, 1.0)), "?")
        << "a total went back";
    EXPECT_EQ(FormatRates(RatesBetween({ 100, 100 }, { 200, 200 }, 0.0)), "?") << "no time";
}

TEST(BatteryReading, ChargeAndState)
{
    struct Case {
        const char* capacity;
        const char* status;
        const char* shown;
    };
    for (const Case& c :
        { Case { "87\n", "Discharging\n", "87%" }, Case { "87\n", "Charging\n", "+87%" },
            Case { "100\n", "Full\n", "100%" }, Case { "0", "Not charging", "0%" },
            Case { "50\n", "Something new\n", "50%" }, Case { "", "Charging\n", "?" },
            Case { "101\n", "Full\n", "?" }, Case { "-3\n", "Full\n", "?" },
            Case { "8 7\n", "Full\n", "?" }, Case { "ab\n", "Full\n", "?" } })
        EXPECT_EQ(FormatBattery(ParseBattery(c.capacity, c.status)), c.shown)
            << "\"" << c.capacity << "\", \"" << c.status << "\"";
}

TEST(ClockReading, TimeAndDateWhateverTheLocale)
{
    std::tm friday {};
    friday.tm_year = 126;
    friday.tm_mon = 11;
    friday.tm_mday = 18;
    friday.tm_wday = 5;
    friday.tm_hour = 9;
    friday.tm_min = 5;
    EXPECT_EQ(FormatTime(friday), "09:05");
    EXPECT_EQ(FormatDate(friday), "Fri 18 Dec");
    friday.tm_hour = 24;
    EXPECT_EQ(FormatTime(friday), "?");
    friday.tm_mon = 12;
    EXPECT_EQ(FormatDate(friday), "?");
}

TEST(Reading, ReadFileTakesSmallFilesOnly)
{
    EXPECT_TRUE(ReadFile("/proc/self/stat"));
    EXPECT_FALSE(ReadFile("/nonexistent/file"));
    EXPECT_FALSE(ReadFile("/proc/self/stat", 4)) << "longer than asked for";
}

} // namespace
