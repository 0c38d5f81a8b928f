// Reading a panel file (JSON, see PANEL_FORMAT.md) into a description of its panels, and
// writing its header of constants. Shared by the loader and the generator uirgen.
#pragma once

#include "platform/userint/frontend.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::panelfile {

struct PanelDesc;

struct ControlDesc {
    ControlView view;             // as loaded; view.pages stays empty (see pages)
    std::vector<PanelDesc> pages; // tab control: its pages
};

struct PanelDesc {
    int number = 0; // panels: from 1; tab pages: the page constant's number (from 100)
    std::string constant;
    std::string title;
    int columns = 0;
    std::vector<ControlDesc> controls;
    std::optional<MenuBarView> menuBar;
};

struct File {
    std::vector<PanelDesc> panels;
};

// Reads the text of the panel file fileName. On failure returns false and sets error to a
// message that names the file and, where it applies, the panel, the page and the control.
bool Parse(std::string_view fileName, std::string_view text, File* file, std::string* error);

// The header of constants of a parsed file: panels, tab pages, controls, menu bars, menus.
std::string Header(const File& file, std::string_view fileName);

const char* KindName(Kind kind);

} // namespace ui::panelfile
