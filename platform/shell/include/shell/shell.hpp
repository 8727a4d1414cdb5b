// The window shell: application, windows and web views, page calls.
#pragma once

#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/window.hpp"
