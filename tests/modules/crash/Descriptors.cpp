// A module that looks, once the bar is up and has drawn its text, at every descriptor of the
// process: each one above standard error that would outlive an exec (no close-on-exec flag)
// goes to "<file>.log" as "inherits <number> <what it is>", then "checked". The program under
// test is started with nothing open above standard error, so every such line is a descriptor
// the kit or a library opened without the flag.
#include "../bar/Fixture.h"

#include <dirent.h>
#include <memory>
#include <string>

namespace {

fixture::LifeLog life;

class DescriptorsView : public NView {
public:
    DescriptorsView()
        : NView(NRect(0, 0, 39, 14), "descriptors", N_FOLLOW_LEFT | N_FOLLOW_TOP, N_WILL_DRAW)
    {
    }

    void AttachedToWindow() override
    {
        timer = std::make_unique<NTimer>(NMessenger(this), NMessage('look'), 20000, -1);
    }

    // Text, so that the text engine and its fonts are loaded before the look.
    void Draw(NRect) override
    {
        drawn = true;
        SetHighColor(0, 0, 0);
        DrawString("fd", NPoint(2, 11));
    }

    void MessageReceived(NMessage* message) override
    {
        if (message->what != 'look') {
            NView::MessageReceived(message);
            return;
        }
        if (!drawn || looked)
            return;
        looked = true;
        timer.reset();
        DIR* folder = opendir("/proc/self/fd");
        if (!folder) {
            life.Write("no /proc/self/fd");
            return;
        }
        while (dirent* entry = readdir(folder)) {
            int descriptor = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || descriptor <= 2 || descriptor == dirfd(folder))
                continue;
            int flags = fcntl(descriptor, F_GETFD);
            if (flags < 0 || (flags & FD_CLOEXEC))
                continue;
            char target[512] = {};
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            std::string line = "inherits " + std::to_string(descriptor) + " "
                + (length > 0 ? std::string(target, size_t(length)) : "?");
            life.Write(line.c_str());
        }
        closedir(folder);
        life.Write("checked");
    }

private:
    std::unique_ptr<NTimer> timer;
    bool drawn = false;
    bool looked = false;
};

} // namespace

extern "C" NView* create_module(NEntry* entry)
{
    if (!life.Start(entry, "create"))
        return nullptr;
    return new DescriptorsView();
}
