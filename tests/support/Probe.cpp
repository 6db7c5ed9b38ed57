// A kit program for the process tests: one shown window of the bar's kind whose close request
// quits the application, as the bar's does. It exits with the status Run leaves it, 0.
#include <nelk/app.h>
#include <nelk/interface.h>

namespace {

class ProbeWindow : public NWindow {
public:
    ProbeWindow()
        : NWindow(NRect(600, 440, 639, 479), nullptr, N_BORDERED_WINDOW, N_WILL_ACCEPT_FIRST_CLICK)
    {
        auto* face = new NView(Bounds(), nullptr, N_FOLLOW_ALL, N_WILL_DRAW);
        face->SetViewColor(rgb_color { 255, 204, 0, 255 });
        AddChild(face);
    }
    bool QuitRequested() override
    {
        nelk_app->PostMessage(N_QUIT_REQUESTED);
        return true;
    }
};

class Probe : public NApplication {
public:
    Probe()
        : NApplication("application/x-vnd.Nelk-Probe")
    {
    }
    void ReadyToRun() override { (new ProbeWindow)->Show(); }
};

} // namespace

int main()
{
    Probe* probe = new Probe;
    probe->Run();
    delete probe;
    return 0;
}
