// The driver reaching up into start-up: the layer check must refuse it.
#include "app/command_table.hpp"
