/*
 * Passes the command line to the application and returns 0 afterwards.
 */
#include "app/run.hpp"
#include "platform/command_line.hpp"

int main(int argc, char** argv) {
    zafro::app::run(zafro::platform::command_line(argc, argv));
    return 0;
}
