#pragma once

// What the shell hands each window it opens: the open store and the settings the program started
// with. A window keeps them for its whole life and asks no global for either; a test builds a window
// with its own store and settings.

#include "Database.h"
#include "Settings.h"

namespace chouhao {

struct Services
{
    Database& store;
    Settings settings;
};

} // namespace chouhao
