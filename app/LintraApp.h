// The application. Its one hook, on the application's thread once Run has started the loop,
// builds the bar window, loads the modules into it and shows it. It keeps no reference to
// the window afterwards; the window's close ends the application through the kit's own
// handling of the quit request.
#pragma once

#include <nelk/nelk.h>

class LintraApp : public NApplication {
public:
    LintraApp();

    void ReadyToRun() override;
};
