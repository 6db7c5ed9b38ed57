/*
 * Makes the application, runs its loop and deletes it once Run returns.
 */
#include "app/LintraApp.h"

int main(int, char**, char**)
{
    auto* application = new LintraApp();
    application->Run();
    delete application;
    return 0;
}
