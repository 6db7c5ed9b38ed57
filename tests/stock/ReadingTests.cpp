// The stock modules' readings: texts from a real machine, and broken ones that must give
// nothing (the module then shows "?") rather than a wrong number or a crash.
#include "battery/BatteryReading.h"
#include "clock/ClockReading.h"
#include "cpu/CpuReading.h"
#include "memory/MemoryReading.h"
#include "network/NetworkReading.h"
#include "support/Format.h"
#include "support/Reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using namespace stock;

namespace {

// The first line holds the sum and the next two hold cores that do not add up to it, so code that
// added the cores up itself would fail these tests. The columns run user, nice, system, idle,
// waiting for the disk, the two interrupt states, stolen and two guest states.
const char* const real_stat = "cpu  2167464 0 183564 3078290 3556 0 2233 76037 0 0\n"
                              "cpu0 139714 0 12196 187498 192 0 818 4728 0 0\n"
                              "cpu1 137510 0 11914 189839 215 0 394 4886 0 0\n"
                              "intr 123 0 0\nctxt 98765\nbtime 1766000000\n";

TEST(CpuReading, SumsTheStatesOfTheFirstLine)
{
    auto times = ParseCpuTimes(real_stat);
    ASSERT_TRUE(times);
    // The left-out columns are 0, so the total is 5511144. Busy is that less 3078290 idle and 3556
    // waiting, which makes 2429298.
    EXPECT_EQ(times->total, 2167464u + 183564 + 3078290 + 3556 + 2233 + 76037);
    EXPECT_EQ(times->busy, times->total - 3078290 - 3556) << "idle and waiting for the disk";
    auto old_kernel = ParseCpuTimes("cpu 10 0 10 80\n");
    ASSERT_TRUE(old_kernel) << "four states are enough";
    EXPECT_EQ(old_kernel->total, 100u);
}

TEST(CpuReading, GivesNothingForBrokenText)
{
    // The first word must be exactly "cpu", which rules out "cpu0" and "intr", and at least four
    // unsigned numbers must follow it.
    for (const char* broken : { "", "cpu", "cpu  12 34\n", "cpu0 1 2 3 4 5\n", "cpu  a b c d\n",
             "cpu  -1 2 3 4\n", "\xff\xfe", "intr 1 2 3 4 5\n" })
        EXPECT_FALSE(ParseCpuTimes(broken)) << "\"" << broken << "\"";
    // Twenty characters end inside the third number, leaving 2167464, 0 and 18356. A cut number
    // still looks like a number, so it is the count of fields that gives the cut away.
    std::string cut(real_stat, 20);
    EXPECT_FALSE(ParseCpuTimes(cut)) << "a file cut after two states";
}

TEST(CpuReading, LoadIsTheShareOfTicksNotIdle)
{
    // Each pair is busy, then total: 25 busy ticks of the 100 that passed make 0.25.
    EXPECT_FLOAT_EQ(*LoadBetween({ 10, 100 }, { 35, 200 }), 0.25f);
    EXPECT_FLOAT_EQ(*LoadBetween({ 0, 0 }, { 50, 50 }), 1.0f);
    // With equal totals the share would be a division by zero.
    EXPECT_FALSE(LoadBetween({ 10, 100 }, { 10, 100 })) << "no tick passed";
    // The total grew by 100, but busy fell from 10 to 5. Each count is held to going forward, not
    // the total alone.
    EXPECT_FALSE(LoadBetween({ 10, 100 }, { 5, 200 })) << "a count went back";
}

TEST(MemoryReading, UsedIsTotalLessAvailable)
{
    // MemFree differs from MemAvailable on purpose: used is 24680456 - 23994904 = 685552 kB, about
    // 2.8%, where counting from MemFree would give about 19%.
    auto use = ParseMemoryUse("MemTotal:       24680456 kB\nMemFree:        20000000 kB\n"
                              "MemAvailable:   23994904 kB\nBuffers:         1000 kB\n");
    ASSERT_TRUE(use);
    EXPECT_EQ(use->total_kib, 24680456u);
    EXPECT_EQ(use->available_kib, 23994904u);
    EXPECT_NEAR(use->UsedShare(), (24680456.0 - 23994904.0) / 24680456.0, 1e-6);
}

TEST(MemoryReading, GivesNothingForBrokenText)
{
    // Both lines are needed, the total must be above 0 because it divides, and no more may be
    // available than there is, or the used part would be negative.
    for (const char* broken : { "", "MemTotal: 100 kB\n", "MemAvailable: 10 kB\n",
             "MemTotal: 0 kB\nMemAvailable: 0 kB\n", "MemTotal: 10 kB\nMemAvailable: 20 kB\n",
             "MemTotal: x kB\nMemAvailable: 1 kB\n", "MemTotal:\nMemAvailable:\n" })
        EXPECT_FALSE(ParseMemoryUse(broken)) << "\"" << broken << "\"";
}

// After two heading lines, each interface has eight receive columns and then eight transmit
// columns, so the bytes sent are the ninth number after the colon.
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
    // Loopback's 22467 bytes each way are in neither sum: 53272161 received and 93487 sent.
    EXPECT_EQ(totals->received, 53271161u + 1000);
    EXPECT_EQ(totals->sent, 92987u + 500);
    // The first 200 characters are exactly the two heading lines. Headings without interfaces are
    // a valid reading of zero traffic, unlike the empty text in the next test.
    auto headings_only = ParseNetworkTotals(std::string(real_dev).substr(0, 200));
    EXPECT_TRUE(headings_only) << "a machine with no interfaces at all sends nothing";
}

TEST(NetworkReading, GivesNothingForBrokenText)
{
    std::string text(real_dev);
    // The cut leaves eth0 its received bytes and packets but not its sent bytes. The line of lo
    // before it is whole, so one broken line refuses the entire text.
    std::string cut = text.substr(0, text.find("eth0") + 30);
    EXPECT_FALSE(ParseNetworkTotals(cut)) << "an interface's line cut short";
    EXPECT_FALSE(ParseNetworkTotals("")) << "no headings";
    std::string letters = text;
    // The replacement is as long as the number, so the letter is the only thing wrong with the
    // text.
    letters.replace(letters.find("53271161"), 8, "5327x161");
    EXPECT_FALSE(ParseNetworkTotals(letters));
    std::string no_colon = text;
    // A space takes the colon's place and the columns stay where they were; without the colon
    // nothing marks where the name ends.
    no_colon.replace(no_colon.find("eth0:"), 5, "eth0 ");
    EXPECT_FALSE(ParseNetworkTotals(no_colon));
}

TEST(NetworkReading, RatesAreFormattedShort)
{
    struct Case {
        double rate;
        const char* text;
    };
    // Units are steps of 1024, but the next one starts once the rounded number would reach 1000,
    // which keeps the text short: 1000 is 0.98k and shows as "1.0k", and 999.6k becomes "1.0M".
    // One decimal is kept below ten, judged after rounding, so 9.96k is "10k". T is the last unit
    // and may grow past three digits, as in "4547T".
    for (const Case& c :
        { Case { 0, "0" }, Case { 512, "512" }, Case { 999, "999" }, Case { 1000, "1.0k" },
            Case { 1024, "1.0k" }, Case { 3.45 * 1024, "3.5k" }, Case { 9.94 * 1024, "9.9k" },
            Case { 9.96 * 1024, "10k" }, Case { 34 * 1024 + 500, "34k" },
            Case { 999.4 * 1024, "999k" }, Case { 999.6 * 1024, "1.0M" },
            Case { 1.26 * 1024 * 1024, "1.3M" }, Case { 12.0 * 1024 * 1024 * 1024, "12G" },
            Case { 5e15, "4547T" }, Case { -1, "?" }, Case { NAN, "?" }, Case { INFINITY, "?" } })
        EXPECT_EQ(FormatRate(c.rate), c.text) << c.rate;
    // The differences are divided by the 2 seconds: 1258291 bytes a second is 1.2M and 34816 is
    // 34k. Received comes first, with the down arrow.
    auto rates = RatesBetween({ 1000, 2000 }, { 1000 + 2 * 1258291, 2000 + 2 * 34816 }, 2.0);
    ASSERT_TRUE(rates);
    EXPECT_EQ(FormatRates(rates), "\u21931.2M \u219134k");
    // Only the received total fell, yet both rates are given up and a single "?" stands for the
    // pair.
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
    // The charge must be one whole number from 0 to 100, with or without a newline after it. The
    // state only adds the "+" when charging, so a status text nobody knows still shows the charge.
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
    // std::tm counts years from 1900 and months from 0, so 126 and 11 are December 2026.
    friday.tm_year = 126;
    friday.tm_mon = 11;
    friday.tm_mday = 18;
    friday.tm_wday = 5;
    friday.tm_hour = 9;
    friday.tm_min = 5;
    EXPECT_EQ(FormatTime(friday), "09:05");
    EXPECT_EQ(FormatDate(friday), "Fri 18 Dec");
    // One past the last valid hour, 23, and below one past the last valid month, 11. The date is
    // still checked while the hour is wrong, so each function must judge its own fields.
    friday.tm_hour = 24;
    EXPECT_EQ(FormatTime(friday), "?");
    friday.tm_mon = 12;
    EXPECT_EQ(FormatDate(friday), "?");
}

TEST(Reading, ReadFileTakesSmallFilesOnly)
{
    // Files under /proc report a size of 0, so this passes only if the content is read to its end
    // rather than measured first.
    EXPECT_TRUE(ReadFile("/proc/self/stat"));
    EXPECT_FALSE(ReadFile("/nonexistent/file"));
    // A file over the limit gives nothing, not its first four bytes, since a cut number could pass
    // for a whole one.
    EXPECT_FALSE(ReadFile("/proc/self/stat", 4)) << "longer than asked for";
}

// What the modules' numbers and tooltips are made of.
const std::string f = figure_space;

TEST(Format, FiguresKeepTheirWidthAndSizesAreShort)
{
    // Padding goes on the left with figure spaces, which are as wide as a digit, so a number does
    // not shift as it gains digits.
    EXPECT_EQ(Padded("5", 3), f + f + "5");
    EXPECT_EQ(Padded("100", 3), "100");
    EXPECT_EQ(Padded("1234", 3), "1234") << "never cut";
    // Shares outside 0 to 1 are held to the nearest end and NaN counts as 0. The fixed form pads
    // the number to three places, the room of "100%".
    struct Share {
        double share;
        const char* text;
        std::string fixed;
    } shares[] = {
        { 0, "0%", f + f + "0%" },
        { 0.234, "23%", f + "23%" },
        { 0.235, "24%", f + "24%" },
        { 0.004, "0%", f + f + "0%" },
        { 1, "100%", "100%" },
        { 1.5, "100%", "100%" },
        { -0.1, "0%", f + f + "0%" },
        { NAN, "0%", f + f + "0%" },
    };
    for (const Share& c : shares) {
        EXPECT_EQ(PercentText(c.share), c.text) << c.share;
        EXPECT_EQ(FixedPercentText(c.share), c.fixed) << c.share;
    }
    // Sizes are cut, not rounded: 1536 bytes are 1.5 KiB but give "1 KiB", and 3565158 lies just
    // under 3.4 MiB and gives "3.3 MiB". KiB has no decimal and MiB drops its decimal from 10 on,
    // while GiB and larger keep theirs, as in "23.5 GiB" below.
    struct Size {
        uint64_t bytes;
        const char* text;
    } sizes[] = {
        { 0, "0 B" },
        { 1023, "1023 B" },
        { 1024, "1 KiB" },
        { 1536, "1 KiB" },
        { 1048575, "1023 KiB" },
        { 1048576, "1.0 MiB" },
        { 3565158, "3.3 MiB" },
        { 10485760, "10 MiB" },
        { 356515840, "340 MiB" },
        { 5583457484, "5.1 GiB" },
        { 2199023255552, "2.0 TiB" },
        { UINT64_MAX, "15.9 EiB" },
    };
    for (const Size& c : sizes)
        EXPECT_EQ(ByteText(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(KibText(24680456), "23.5 GiB");
    // So many KiB times 1024 does not fit in 64 bits, so the result stays at the largest byte
    // count, the same text as UINT64_MAX bytes above.
    EXPECT_EQ(KibText(UINT64_MAX), "15.9 EiB") << "held, not wrapped";
}

TEST(CpuReading, CoresAndLoadAveragesAsTheFilesSayThem)
{
    // The sum line is skipped, and the lines after the cores, such as "intr", add nothing to the
    // list.
    std::vector<CpuTimes> cores = ParseCoreTimes(real_stat);
    ASSERT_EQ(cores.size(), 2u);
    EXPECT_EQ(cores[0].total, 139714u + 12196 + 187498 + 192 + 818 + 4728);
    // Left out are 189839 idle and 215 waiting for the disk, the same rule as for the sum.
    EXPECT_EQ(cores[1].busy, 137510u + 11914 + 394 + 4886);
    EXPECT_TRUE(ParseCoreTimes("cpu  1 2 3 4\n").empty()) << "the sum alone, no core";
    EXPECT_TRUE(ParseCoreTimes("cpu  1 2 3 4\ncpu0 1 2\n").empty()) << "a broken core";
    // Cores are matched by position and the result is as long as the later reading. The second
    // core has no earlier count to compare with, so it stays empty instead of shifting or dropping
    // the others.
    std::vector<std::optional<float>> loads
        = CoreLoadsBetween({ { 10, 100 } }, { { 35, 200 }, { 5, 10 } });
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_FLOAT_EQ(*loads[0], 0.25f);
    EXPECT_FALSE(loads[1]) << "a core that came has no load yet";

    auto load = ParseLoadAverages("0.52 0.41 0.30 2/345 6789\n");
    ASSERT_TRUE(load);
    EXPECT_DOUBLE_EQ(load->one, 0.52);
    EXPECT_DOUBLE_EQ(load->fifteen, 0.30);
    // "nan" and "inf" are in the list because the C library's number parsing accepts them as
    // valid, so a parser built on it has to refuse them itself.
    for (const char* broken : { "", "0.52 0.41", "0.52 x 0.30 1/2 3\n", "-1 0 0 1/2 3\n",
             "nan 0 0 1/2 3\n", "inf 0 0 1/2 3\n", "0.5a 0 0 1/2 3\n" })
        EXPECT_FALSE(ParseLoadAverages(broken)) << "\"" << broken << "\"";
}

TEST(CpuReading, ItsTooltipTellsEachCoreFourALineAndTheLoad)
{
    LoadAverages load { 0.52, 0.41, 0.3 };
    std::vector<std::optional<float>> six = { 0.3f, 0.16f, 0.05f, 1.0f, std::nullopt, 0.5f };
    // Every core's figure takes four places, even the "?" of a core without a load, so the columns
    // line up from one line to the next.
    EXPECT_EQ(CpuToolTip(0.23f, six, load),
        "Processors: 23% busy\n"
        "Cores 0-3: "
            + f + "30% " + f + "16% " + f + f + "5% 100%\n" + "Cores 4-5: " + f + f + f + "? " + f
            + "50%\n" + "Load: 0.52 0.41 0.30 (1, 5, 15 minutes)");
    EXPECT_EQ(CpuToolTip(1.0f, { 1.0f }, load),
        "Processors: 100% busy\nCore 0: 100%\nLoad: 0.52 0.41 0.30 (1, 5, 15 minutes)");
    // Without cores there is no core line at all, whereas the sum and the load keep their lines
    // with a "?".
    EXPECT_EQ(CpuToolTip(std::nullopt, {}, std::nullopt), "Processors: ?\nLoad: ?")
        << "before the first second, or without readings";
}

TEST(MemoryReading, SwapAndAFillThatNeverLooksEmpty)
{
    auto use = ParseMemoryUse("MemTotal: 1000 kB\nMemAvailable: 600 kB\nSwapTotal: 2048 kB\n"
                              "SwapFree: 1024 kB\n");
    ASSERT_TRUE(use);
    EXPECT_EQ(use->swap_total_kib, 2048u);
    EXPECT_EQ(use->swap_free_kib, 1024u);
    // Swap is optional: missing, half given, more free than there is, or unreadable, it is dropped
    // while the memory figures stay valid.
    for (const char* swap : { "", "SwapTotal: 10 kB\n", "SwapTotal: 10 kB\nSwapFree: 20 kB\n",
             "SwapTotal: x kB\nSwapFree: 1 kB\n" }) {
        auto without
            = ParseMemoryUse(std::string("MemTotal: 1000 kB\nMemAvailable: 600 kB\n") + swap);
        ASSERT_TRUE(without) << swap;
        EXPECT_FALSE(without->swap_total_kib) << "swap that does not hold is none: " << swap;
    }
    // The share of the columns is rounded, so 0.5 of 39 is 19.5 and gives 20. Anything above 0
    // fills at least two columns, though never more than there are: 0.001 gives 2, but 0.5 of a
    // single column gives 1.
    struct Fill {
        double share;
        int columns;
        int filled;
    } fills[] = {
        { 0, 39, 0 },
        { 0.001, 39, 2 },
        { 0.04, 39, 2 },
        { 0.1, 39, 4 },
        { 0.5, 39, 20 },
        { 0.99, 39, 39 },
        { 1, 39, 39 },
        { 2, 39, 39 },
        { -1, 39, 0 },
        { NAN, 39, 0 },
        { 0.5, 1, 1 },
        { 0.5, 0, 0 },
    };
    for (const Fill& c : fills)
        EXPECT_EQ(FilledColumns(c.share, c.columns), c.filled) << c.share << " of " << c.columns;
}

TEST(MemoryReading, ItsTooltipTellsUsedAvailableTotalAndSwap)
{
    // Used is 24680456 - 18874368 = 5806088 KiB, which is 5.5 GiB and 23.5% of the total, rounded
    // to 24%. The swap fields are still unset, so no swap line appears.
    MemoryUse use;
    use.total_kib = 24680456;
    use.available_kib = 18874368;
    EXPECT_EQ(MemoryToolTip(use), "Memory: 5.5 GiB used of 23.5 GiB (24%)\nAvailable: 18.0 GiB");
    use.swap_total_kib = 2097152;
    // 524288 KiB in use is 512 MiB.
    use.swap_free_kib = 2097152 - 524288;
    EXPECT_EQ(MemoryToolTip(use),
        "Memory: 5.5 GiB used of 23.5 GiB (24%)\nAvailable: 18.0 GiB\n"
        "Swap: 512 MiB used of 2.0 GiB");
    // A swap total of 0 is a known answer and reads "none", unlike the unset total above, which
    // leaves the line out.
    use.swap_total_kib = 0;
    use.swap_free_kib = 0;
    EXPECT_EQ(MemoryToolTip(use),
        "Memory: 5.5 GiB used of 23.5 GiB (24%)\nAvailable: 18.0 GiB\nSwap: none");
    EXPECT_EQ(MemoryToolTip(std::nullopt), "Memory: ?");
}

TEST(NetworkReading, InterfacesOneByOneAndCountersThatStartAnew)
{
    auto interfaces = ParseInterfaces(real_dev);
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 2u) << "loopback is left out";
    EXPECT_EQ((*interfaces)[0].name, "eth0");
    EXPECT_EQ((*interfaces)[0].totals.received, 53271161u);
    EXPECT_EQ((*interfaces)[1].name, "wlan0");
    EXPECT_EQ((*interfaces)[1].totals.sent, 500u);
    EXPECT_FALSE(ParseInterfaces("")) << "no headings";
    // The arguments are the count at the start and the count now. A count below its start means
    // the counter began again, so all of it is new: 30, not -70.
    EXPECT_EQ(CountedSince(100, 150), 50u);
    EXPECT_EQ(CountedSince(100, 100), 0u);
    EXPECT_EQ(CountedSince(100, 30), 30u) << "an interface made again counts from nothing";
}

TEST(NetworkReading, ItsTooltipTellsEachInterface)
{
    // The second interface is given a name only, to show what stands in for missing addresses and
    // rates.
    std::vector<InterfaceReading> interfaces(2);
    interfaces[0].name = "eth0";
    interfaces[0].addresses = { "192.168.1.5", "fe80::1" };
    interfaces[0].rates = NetworkRates { 1.2 * 1024 * 1024, 34 * 1024 };
    interfaces[0].since_start = { 1610612736, 20971520 };
    interfaces[1].name = "wlan0";
    // Rates are padded to four places, so "34k" gets one figure space and "1.2M" none; the sizes
    // since the start are not padded. The network module's test searches for "?," to find an
    // interface without rates, so a change to that wording has to be made there too.
    EXPECT_EQ(NetworkToolTip(interfaces),
        "eth0: 192.168.1.5, fe80::1\n"
        "  \u21931.2M/s \u2191"
            + f + "34k/s, since start \u21931.5 GiB \u219120 MiB\n"
            + "wlan0: no address\n  ?, since start \u21930 B \u21910 B");
    EXPECT_EQ(NetworkToolTip({}), "No network interface");
}

TEST(BatteryReading, TimeAndHealthFromEnergyOrCharge)
{
    using Files = std::map<std::string, std::string>;
    // These names are the files of a battery's directory in sysfs. Energy goes with power and
    // charge with current, in matching units, so dividing one by the other gives hours.
    BatteryReading discharging { 50, BatteryState::Discharging };
    BatteryReading charging { 50, BatteryState::Charging };
    BatteryReading full { 100, BatteryState::Full };
    // The first case runs 25 / 10 = 2.5 hours, so 150 minutes, with a health of 50 / 60 = 83%.
    // When charging, the missing part is what counts: (50 - 25) / 20 = 1.25 hours, so 75 minutes.
    // In "energy first", charge over current would give 120 minutes, so an empty result shows that
    // the two kinds are never mixed.
    struct Case {
        const char* name;
        BatteryReading reading;
        Files files;
        std::optional<int> to_empty, to_full, health;
    } cases[] = {
        { "energy over power, discharging", discharging,
            { { "energy_now", "25000000\n" }, { "power_now", "10000000\n" },
                { "energy_full", "50000000\n" }, { "energy_full_design", "60000000\n" } },
            150, std::nullopt, 83 },
        { "what is missing over power, charging", charging,
            { { "energy_now", "25000000\n" }, { "power_now", "20000000\n" },
                { "energy_full", "50000000\n" } },
            std::nullopt, 75, std::nullopt },
        { "charge over current", discharging,
            { { "charge_now", "2000000\n" }, { "current_now", "1000000\n" },
                { "charge_full", "4000000\n" }, { "charge_full_design", "4000000\n" } },
            120, std::nullopt, 100 },
        { "a current given negative counts by its size", discharging,
            { { "charge_now", "2000000\n" }, { "current_now", "-500000\n" } }, 240, std::nullopt,
            std::nullopt },
        { "no rate, no time", discharging,
            { { "energy_now", "25000000\n" }, { "power_now", "0\n" } }, std::nullopt, std::nullopt,
            std::nullopt },
        { "full: no time", full,
            { { "energy_now", "50000000\n" }, { "power_now", "1000\n" },
                { "energy_full", "50000000\n" }, { "energy_full_design", "50000000\n" } },
            std::nullopt, std::nullopt, 100 },
        { "more than 99 hours is no time", discharging,
            { { "energy_now", "100000000\n" }, { "power_now", "1000\n" } }, std::nullopt,
            std::nullopt, std::nullopt },
        { "files that are no numbers", discharging,
            { { "energy_now", "lots\n" }, { "power_now", "1 2\n" }, { "energy_full", "\n" } },
            std::nullopt, std::nullopt, std::nullopt },
        { "energy first, charge not looked at", discharging,
            { { "energy_now", "1000\n" }, { "charge_now", "2000000\n" },
                { "current_now", "1000000\n" } },
            std::nullopt, std::nullopt, std::nullopt },
        { "no files at all", discharging, {}, std::nullopt, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        BatteryDetails details = ParseBatteryDetails(c.reading, c.files);
        EXPECT_EQ(details.minutes_to_empty, c.to_empty) << c.name;
        EXPECT_EQ(details.minutes_to_full, c.to_full) << c.name;
        EXPECT_EQ(details.health_percent, c.health) << c.name;
    }
}

TEST(BatteryReading, ItsTooltipTellsStateTimeAndHealth)
{
    // 155 minutes read as 2:35 and 70 as 1:10, the minutes always in two digits. A detail that is
    // unset leaves out its line.
    BatteryDetails details;
    details.minutes_to_empty = 155;
    details.health_percent = 92;
    EXPECT_EQ(BatteryToolTip(BatteryReading { 87, BatteryState::Discharging }, details),
        "Battery: 87%, discharging\n2:35 left\nHealth: 92%");
    details = {};
    details.minutes_to_full = 70;
    EXPECT_EQ(BatteryToolTip(BatteryReading { 40, BatteryState::Charging }, details),
        "Battery: 40%, charging\n1:10 until full");
    EXPECT_EQ(
        BatteryToolTip(BatteryReading { 100, BatteryState::Full }, {}), "Battery: 100%, full");
    EXPECT_EQ(BatteryToolTip(BatteryReading { 80, BatteryState::Idle }, {}),
        "Battery: 80%, not charging");
    EXPECT_EQ(BatteryToolTip(std::nullopt, {}), "Battery: ?");
}

TEST(ClockReading, TheWeekAsISO8601CountsItAndTheTooltip)
{
    // Weekdays count from Sunday as 0 and days of the year from 0, as in std::tm. An ISO week runs
    // from Monday to Sunday and belongs to the year of its Thursday: for 18 December 2026 that is
    // day 350, and 350 / 7 + 1 = 51. The Thursday after 30 December 2024 is 2 January, hence week
    // 1. The Sunday in 2028 checks that day 0 ends a week instead of starting one.
    struct Day {
        int year, month, day, weekday, year_day;
        int week;
    } days[] = {
        { 2026, 12, 18, 5, 351, 51 },
        { 2021, 1, 1, 5, 0, 53 }, // in the last week of 2020
        { 2024, 12, 30, 1, 364, 1 }, // in the first week of 2025
        { 2020, 12, 31, 4, 365, 53 },
        { 2026, 1, 1, 4, 0, 1 },
        { 2027, 1, 1, 5, 0, 53 }, // 2026 has 53 weeks
        { 2027, 1, 4, 1, 3, 1 },
        { 2028, 12, 31, 0, 365, 52 },
        { 2025, 12, 29, 1, 362, 1 },
    };
    for (const Day& d : days) {
        std::tm local {};
        local.tm_year = d.year - 1900;
        local.tm_mon = d.month - 1;
        local.tm_mday = d.day;
        local.tm_wday = d.weekday;
        local.tm_yday = d.year_day;
        EXPECT_EQ(IsoWeek(local), d.week) << d.year << "-" << d.month << "-" << d.day;
    }
    std::tm friday {};
    friday.tm_year = 126;
    friday.tm_mon = 11;
    friday.tm_mday = 18;
    friday.tm_wday = 5;
    friday.tm_yday = 351;
    EXPECT_EQ(ClockToolTip(friday), "Friday 18 December 2026\nWeek 51");
    // The weekday and the day of the year are still valid here, so the "?" and the week 0, which
    // is no real week, come from the month alone.
    friday.tm_mon = 12;
    EXPECT_EQ(ClockToolTip(friday), "?");
    EXPECT_EQ(IsoWeek(friday), 0);
}

} // namespace
