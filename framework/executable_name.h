#pragma once
// The running program's file name without folder and extension ("Kelvane"
// for C:\Tools\Kelvane.exe). One backend per platform.

#include <string>

std::string ExecutableStem();
