#pragma once
// Runs the application object on the Qt window system, walking the given
// ports instead of the system's list when there are any.

#include <string>
#include <vector>

class QtWindowSystem;

int RunKelvane(QtWindowSystem& windowSystem, const std::vector<std::string>& ports);
