// Panel files and images embedded in the program. The code that uirgen writes for a program
// registers each file at start-up; tests may register texts of their own.
#pragma once

#include <cstddef>

namespace ui {

// Makes the text available to LoadPanel under the file name (e.g. "mainwin.uir"). The bytes
// must stay valid until the program ends. A later registration of the same name replaces it.
void RegisterPanelFile(const char* name, const char* data, std::size_t size);
// Makes an image (PNG) available to picture controls under its file name.
void RegisterImage(const char* name, const unsigned char* data, std::size_t size);

} // namespace ui
