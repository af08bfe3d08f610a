#include "app/run.hpp"

int main() {
    zafro::app::run();
    return 0;
}
