// The battery's charge and state, "87%" or "+87%" while it charges, read from the first
// /sys/class/power_supply/BAT* folder every thirty seconds, at the right of a place as wide as
// "+100%". Its tooltip tells the state, the time left or until full, and the battery's health
// where the machine says. On a machine without a battery create_module declines, and the bar
// unloads the module again.
#include "battery/BatteryReading.h"
#include "support/Reading.h"

#include <nelk/nelk.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr uint32 tick = 'tick';
constexpr const char* power_supplies = "/sys/class/power_supply";

// The folder of the first battery, by name; empty when there is none.
std::string FirstBattery()
{
    std::vector<std::string> names;
    if (DIR* folder = opendir(power_supplies)) {
        while (dirent* entry = readdir(folder)) {
            if (std::string_view(entry->d_name).substr(0, 3) == "BAT")
                names.push_back(entry->d_name);
        }
        closedir(folder);
    }
    if (names.empty())
        return "";
    std::sort(names.begin(), names.end());
    return std::string(power_supplies) + "/" + names.front();
}

class BatteryView : public NStringView {
public:
    explicit BatteryView(std::string folder)
        : NStringView(NRect(), "battery", "", N_STRING_VIEW_FIT)
        , folder(std::move(folder))
    {
        SetHighColor(40, 40, 40); // dark on the frame's grey, as every stock text
        SetAlignment(N_ALIGN_RIGHT);
        SetWidestText("+100%");
        Read();
    }

    void AttachedToWindow() override
    {
        timer = std::make_unique<NTimer>(
            NMessenger(this), NMessage(tick), 30000000, -1, N_TIMER_ALIGN_SECOND);
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what == tick)
            Read();
        else
            NStringView::MessageReceived(message);
    }

private:
    void Read()
    {
        auto capacity = stock::ReadFile((folder + "/capacity").c_str());
        auto status = stock::ReadFile((folder + "/status").c_str());
        std::optional<stock::BatteryReading> reading;
        if (capacity && status)
            reading = stock::ParseBattery(*capacity, *status);
        SetText(stock::FormatBattery(reading).c_str());
        stock::BatteryDetails details;
        if (reading) {
            std::map<std::string, std::string> files;
            for (const char* name :
                { "energy_now", "energy_full", "energy_full_design", "power_now", "charge_now",
                    "charge_full", "charge_full_design", "current_now" }) {
                if (auto text = stock::ReadFile((folder + "/" + name).c_str(), 64))
                    files[name] = *text;
            }
            details = stock::ParseBatteryDetails(*reading, files);
        }
        SetToolTip(stock::BatteryToolTip(reading, details).c_str());
    }

    std::string folder;
    std::unique_ptr<NTimer> timer;
};

} // namespace

extern "C" NView* create_module(NEntry*)
{
    std::string folder = FirstBattery();
    if (folder.empty())
        return nullptr;
    return new BatteryView(folder);
}
