#include "platform/userint/panelfile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <stdexcept>

namespace ui {

int ControlView::ShownItem() const {
    if (kind == Kind::Ring) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].value == value) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    if (kind == Kind::Switch) {
        return value == 1 ? 1 : value == 0 ? 0 : -1;
    }
    return -1;
}

std::string ControlView::ShownText() const {
    const int shown = ShownItem();
    if (shown < 0) {
        return {};
    }
    if (kind == Kind::Ring) {
        return items[static_cast<std::size_t>(shown)].text;
    }
    return shown == 1 ? onText : offText;
}

const Cell* ControlView::CellAt(int column, int line) const {
    if (column < 1 || line < 1 || column > cols || line > rows) {
        return nullptr;
    }
    return &cells[static_cast<std::size_t>(line - 1) * static_cast<std::size_t>(cols) +
                  static_cast<std::size_t>(column - 1)];
}

std::string DisplayLabel(std::string_view label, char* shortcut) {
    if (shortcut != nullptr) {
        *shortcut = 0;
    }
    if (label.substr(0, 2) != "__") {
        return std::string(label);
    }
    label.remove_prefix(2);
    if (shortcut != nullptr && !label.empty()) {
        *shortcut = label.front();
    }
    return std::string(label);
}

} // namespace ui

namespace ui::panelfile {
namespace {

using nlohmann::json;

// Thrown with the message of the first fault found; Parse turns it into its error text.
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const struct {
    const char* name;
    Kind kind;
} kKinds[] = {
    {"numeric", Kind::Numeric},   {"ring", Kind::Ring},   {"switch", Kind::Switch},
    {"button", Kind::Button},     {"text", Kind::Text},   {"lamp", Kind::Lamp},
    {"table", Kind::Table},       {"tab", Kind::Tab},     {"picture", Kind::Picture},
    {"splitter", Kind::Splitter}, {"timer", Kind::Timer},
};

class Reader {
  public:
    explicit Reader(std::string_view fileName) : file_(fileName) {}

    File Read(const json& root) {
        if (!root.is_object()) {
            Fail("the file is not a JSON object");
        }
        CheckKeys(root, {"panels"});
        const json& panels = Need(root, "panels", &json::is_array, "a list");
        File out;
        std::set<int> numbers;
        for (const json& p : panels) {
            PanelDesc panel;
            ReadPanel(p, /*isPage=*/false, &panel);
            if (!numbers.insert(panel.number).second) {
                Fail("panel number " + std::to_string(panel.number) + " used twice");
            }
            out.panels.push_back(std::move(panel));
            where_.clear();
        }
        if (out.panels.empty()) {
            Fail("the file holds no panel");
        }
        return out;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        std::string text = std::string(file_);
        for (const std::string& w : where_) {
            text += ", " + w;
        }
        throw Fault(text + ": " + what);
    }

    void CheckKeys(const json& object, std::initializer_list<const char*> allowed) const {
        for (const auto& [key, unused] : object.items()) {
            bool known = false;
            for (const char* a : allowed) {
                known = known || key == a;
            }
            if (!known) {
                Fail("unknown key \"" + key + "\"");
            }
        }
    }

    const json& Need(const json& object, const char* key, bool (json::*test)() const noexcept,
                     const char* what) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            Fail(std::string("missing \"") + key + "\"");
        }
        if (!((*it).*test)()) {
            Fail(std::string("\"") + key + "\" must be " + what);
        }
        return *it;
    }

    const json* Opt(const json& object, const char* key, bool (json::*test)() const noexcept,
                    const char* what) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            return nullptr;
        }
        if (!((*it).*test)()) {
            Fail(std::string("\"") + key + "\" must be " + what);
        }
        return &*it;
    }

    int OptInt(const json& object, const char* key, int fallback, int least) const {
        const json* v = Opt(object, key, &json::is_number_integer, "an integer");
        if (v == nullptr) {
            return fallback;
        }
        const auto n = v->get<long long>();
        if (n < least || n > 1000000) {
            Fail(std::string("\"") + key + "\" out of range");
        }
        return static_cast<int>(n);
    }

    std::string OptString(const json& object, const char* key) const {
        const json* v = Opt(object, key, &json::is_string, "a text");
        return v == nullptr ? std::string() : v->get<std::string>();
    }

    bool OptBool(const json& object, const char* key, bool fallback) const {
        const json* v = Opt(object, key, &json::is_boolean, "true or false");
        return v == nullptr ? fallback : v->get<bool>();
    }

    int OptColor(const json& object, const char* key, int fallback) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            return fallback;
        }
        if (it->is_number_integer() && it->get<long long>() >= 0 &&
            it->get<long long>() <= 0xFFFFFF) {
            return it->get<int>();
        }
        if (it->is_string()) {
            const std::string s = it->get<std::string>();
            if (s.size() == 8 && (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) &&
                s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
                return static_cast<int>(std::stol(s.substr(2), nullptr, 16));
            }
        }
        Fail(std::string("\"") + key + "\" must be a colour 0xRRGGBB");
    }

    void Constant(const std::string& name) {
        if (name.empty() ||
            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos ||
            (name[0] >= '0' && name[0] <= '9')) {
            Fail("\"" + name + "\" is not a valid constant");
        }
        if (!constants_.insert(name).second) {
            Fail("constant \"" + name + "\" used twice");
        }
    }

    void ReadPanel(const json& p, bool isPage, PanelDesc* panel) {
        if (!p.is_object()) {
            Fail(isPage ? "a page must be an object" : "a panel must be an object");
        }
        if (isPage) {
            CheckKeys(p, {"constant", "title", "columns", "controls"});
        } else {
            CheckKeys(p, {"number", "constant", "title", "columns", "menubar", "controls"});
            panel->number = Need(p, "number", &json::is_number_integer, "an integer").get<int>();
            if (panel->number < 1) {
                Fail("panel number must be 1 or more");
            }
        }
        panel->constant = Need(p, "constant", &json::is_string, "a text").get<std::string>();
        if (isPage) {
            panel->number = nextPage_++;
            where_.back() += " (" + panel->constant + ")";
        } else {
            where_.push_back("panel " + std::to_string(panel->number) + " (" + panel->constant +
                             ")");
        }
        Constant(panel->constant);
        panel->title = Need(p, "title", &json::is_string, "a text").get<std::string>();
        panel->columns = OptInt(p, "columns", 0, 0);
        if (const json* mb = Opt(p, "menubar", &json::is_object, "an object")) {
            panel->menuBar = ReadMenuBar(*mb);
        }
        const json& controls = Need(p, "controls", &json::is_array, "a list");
        int id = 2;
        for (const json& c : controls) {
            where_.push_back("control " + std::to_string(id));
            ControlDesc control;
            ReadControl(c, id, panel->constant, &control);
            panel->controls.push_back(std::move(control));
            where_.pop_back();
            ++id;
        }
    }

    MenuBarView ReadMenuBar(const json& mb) {
        where_.emplace_back("menu bar");
        CheckKeys(mb, {"constant", "menus"});
        MenuBarView bar;
        bar.constant = Need(mb, "constant", &json::is_string, "a text").get<std::string>();
        Constant(bar.constant);
        int id = 2;
        for (const json& m : Need(mb, "menus", &json::is_array, "a list")) {
            where_.push_back("menu " + std::to_string(id));
            if (!m.is_object()) {
                Fail("a menu must be an object");
            }
            CheckKeys(m, {"constant", "text", "callback", "dimmed"});
            MenuView menu;
            menu.id = id++;
            menu.constant = Need(m, "constant", &json::is_string, "a text").get<std::string>();
            Constant(bar.constant + "_" + menu.constant);
            menu.text = Need(m, "text", &json::is_string, "a text").get<std::string>();
            menu.callback = OptString(m, "callback");
            menu.dimmed = OptBool(m, "dimmed", false);
            bar.menus.push_back(std::move(menu));
            where_.pop_back();
        }
        where_.pop_back();
        return bar;
    }

    void ReadControl(const json& c, int id, const std::string& owner, ControlDesc* out) {
        if (!c.is_object()) {
            Fail("a control must be an object");
        }
        ControlView& v = out->view;
        v.id = id;
        v.constant = Need(c, "constant", &json::is_string, "a text").get<std::string>();
        where_.back() += " (" + v.constant + ")";
        CheckKeys(c, {"constant",   "kind",     "label",   "callback",     "row",     "col",
                      "rowSpan",    "colSpan",  "value",   "min",          "max",     "precision",
                      "readOnly",   "items",    "default", "onText",       "offText", "onColor",
                      "offColor",   "rows",     "cols",    "columnLabels", "cells",   "pages",
                      "activePage", "interval", "enabled", "image"});
        Constant(owner + "_" + v.constant);
        const std::string kind = ReadKind(c, &v);
        v.label = OptString(c, "label");
        v.callback = OptString(c, "callback");
        if (!v.callback.empty() && !TakesCallback(v.kind)) {
            Fail("a " + kind + " takes no callback");
        }
        v.row = OptInt(c, "row", 0, 0);
        v.col = OptInt(c, "col", 0, 0);
        v.rowSpan = OptInt(c, "rowSpan", 1, 1);
        v.colSpan = OptInt(c, "colSpan", 1, 1);

        switch (v.kind) {
        case Kind::Numeric:
            ReadNumeric(c, &v);
            break;
        case Kind::Ring:
            ReadRing(c, &v);
            break;
        case Kind::Switch:
            ReadSwitch(c, &v);
            break;
        case Kind::Lamp:
            ReadLamp(c, &v);
            break;
        case Kind::Table:
            ReadTable(c, &v);
            break;
        case Kind::Tab:
            ReadTab(c, out);
            break;
        case Kind::Timer:
            ReadTimer(c, &v);
            break;
        case Kind::Picture:
            v.image = OptString(c, "image");
            break;
        case Kind::Button:
        case Kind::Text:
        case Kind::Splitter:
            break;
        }
    }

    // The control's kind from its name; returns the name, for the messages.
    std::string ReadKind(const json& c, ControlView* v) const {
        std::string kind = Need(c, "kind", &json::is_string, "a text").get<std::string>();
        for (const auto& k : kKinds) {
            if (kind == k.name) {
                v->kind = k.kind;
                return kind;
            }
        }
        Fail("unknown kind \"" + kind + "\"");
    }

    static bool TakesCallback(Kind kind) {
        return kind == Kind::Numeric || kind == Kind::Ring || kind == Kind::Switch ||
               kind == Kind::Button || kind == Kind::Tab || kind == Kind::Timer;
    }

    void ReadNumeric(const json& c, ControlView* v) const {
        if (const json* x = Opt(c, "value", &json::is_number, "a number")) {
            v->value = x->get<double>();
        }
        const json* lo = Opt(c, "min", &json::is_number, "a number");
        const json* hi = Opt(c, "max", &json::is_number, "a number");
        if ((lo == nullptr) != (hi == nullptr)) {
            Fail("a range needs both \"min\" and \"max\"");
        }
        if (lo != nullptr) {
            v->hasRange = true;
            v->min = lo->get<double>();
            v->max = hi->get<double>();
            if (!(v->min <= v->max)) {
                Fail("\"min\" is above \"max\"");
            }
            v->value = std::fmin(std::fmax(v->value, v->min), v->max);
        }
        v->precision = OptInt(c, "precision", 2, 0);
        if (v->precision > 15) {
            Fail("\"precision\" out of range");
        }
        v->readOnly = OptBool(c, "readOnly", false);
    }

    void ReadRing(const json& c, ControlView* v) const {
        for (const json& item : Need(c, "items", &json::is_array, "a list")) {
            if (!item.is_array() || item.size() != 2 || !item[0].is_string() ||
                !item[1].is_number_integer()) {
                Fail("an item must be [\"text\", integer value]");
            }
            v->items.push_back({item[0].get<std::string>(), item[1].get<int>()});
        }
        v->value = OptInt(c, "value", v->items.empty() ? 0 : v->items.front().value, INT32_MIN);
        if (c.contains("default")) {
            const int d = OptInt(c, "default", 0, 0);
            if (d >= static_cast<int>(v->items.size())) {
                Fail("\"default\" names no item");
            }
            v->value = v->items[static_cast<std::size_t>(d)].value;
        }
    }

    void ReadSwitch(const json& c, ControlView* v) const {
        v->onText = OptString(c, "onText");
        v->offText = OptString(c, "offText");
        v->value = OptInt(c, "value", 0, INT32_MIN);
    }

    void ReadLamp(const json& c, ControlView* v) const {
        v->onColor = OptColor(c, "onColor", 0x00FF00);
        v->offColor = OptColor(c, "offColor", 0xA0A0A0);
        v->value = OptInt(c, "value", 0, INT32_MIN);
    }

    void ReadTable(const json& c, ControlView* v) const {
        v->rows = Need(c, "rows", &json::is_number_integer, "an integer").get<int>();
        v->cols = Need(c, "cols", &json::is_number_integer, "an integer").get<int>();
        if (v->rows < 1 || v->cols < 1 || v->rows > 10000 || v->cols > 100) {
            Fail("table size out of range");
        }
        v->cells.resize(static_cast<std::size_t>(v->rows) * static_cast<std::size_t>(v->cols));
        if (const json* labels = Opt(c, "columnLabels", &json::is_array, "a list")) {
            for (const json& l : *labels) {
                if (!l.is_string()) {
                    Fail("a column label must be a text");
                }
                v->columnLabels.push_back(l.get<std::string>());
            }
            if (static_cast<int>(v->columnLabels.size()) > v->cols) {
                Fail("more column labels than columns");
            }
        }
        if (const json* cells = Opt(c, "cells", &json::is_array, "a list")) {
            for (const json& cell : *cells) {
                ReadCell(cell, v);
            }
        }
    }

    // One [column, row, "text"] of a table's "cells".
    void ReadCell(const json& cell, ControlView* v) const {
        if (!cell.is_array() || cell.size() != 3 || !cell[0].is_number_integer() ||
            !cell[1].is_number_integer() || !cell[2].is_string()) {
            Fail("a cell must be [column, row, \"text\"]");
        }
        const int col = cell[0].get<int>();
        const int row = cell[1].get<int>();
        if (col < 1 || col > v->cols || row < 1 || row > v->rows) {
            Fail("cell " + std::to_string(col) + "," + std::to_string(row) +
                 " lies outside the table");
        }
        v->cells[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(v->cols) +
                 static_cast<std::size_t>(col - 1)]
            .text = cell[2].get<std::string>();
    }

    void ReadTab(const json& c, ControlDesc* out) {
        const json& pages = Need(c, "pages", &json::is_array, "a list");
        if (pages.empty()) {
            Fail("a tab control needs at least one page");
        }
        int index = 0;
        for (const json& p : pages) {
            where_.push_back("page " + std::to_string(index++));
            PanelDesc page;
            ReadPanel(p, /*isPage=*/true, &page);
            out->pages.push_back(std::move(page));
            where_.pop_back();
        }
        ControlView& v = out->view;
        v.activePage = OptInt(c, "activePage", 0, 0);
        if (v.activePage >= static_cast<int>(out->pages.size())) {
            Fail("\"activePage\" names no page");
        }
    }

    void ReadTimer(const json& c, ControlView* v) const {
        const json& interval = Need(c, "interval", &json::is_number, "a number");
        v->interval = interval.get<double>();
        if (!(v->interval > 0) || v->interval > 86400) {
            Fail("\"interval\" must be above 0 seconds");
        }
        v->enabled = OptBool(c, "enabled", false);
    }

    std::string_view file_;
    std::vector<std::string> where_;
    std::set<std::string> constants_;
    int nextPage_ = 100;
};

void HeaderPanel(const PanelDesc& panel, std::string* out) {
    *out += "#define " + panel.constant + " " + std::to_string(panel.number) + "\n";
    for (const ControlDesc& c : panel.controls) {
        *out += "#define " + panel.constant + "_" + c.view.constant + " " +
                std::to_string(c.view.id) + "\n";
    }
    if (panel.menuBar) {
        *out += "#define " + panel.menuBar->constant + " 1\n";
        for (const MenuView& m : panel.menuBar->menus) {
            *out += "#define " + panel.menuBar->constant + "_" + m.constant + " " +
                    std::to_string(m.id) + "\n";
        }
    }
    *out += "\n";
    for (const ControlDesc& c : panel.controls) {
        for (const PanelDesc& page : c.pages) {
            HeaderPanel(page, out);
        }
    }
}

} // namespace

bool Parse(std::string_view fileName, std::string_view text, File* file, std::string* error) {
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        *error = std::string(fileName) + ": not valid JSON";
        try {
            const json again = json::parse(text);
            *error += " (" + again.dump() + ")"; // not reached: the text is not JSON
        } catch (const json::exception& e) {
            *error += std::string(" (") + e.what() + ")";
        }
        return false;
    }
    try {
        *file = Reader(fileName).Read(root);
        return true;
    } catch (const Fault& f) {
        *error = f.what();
        return false;
    }
}

std::string Header(const File& file, std::string_view fileName) {
    std::string out = "// Constants of the panel file " + std::string(fileName) +
                      ", written by uirgen. Do not edit.\n#pragma once\n\n";
    for (const PanelDesc& panel : file.panels) {
        HeaderPanel(panel, &out);
    }
    return out;
}

const char* KindName(Kind kind) {
    for (const auto& k : kKinds) {
        if (k.kind == kind) {
            return k.name;
        }
    }
    return "?";
}

} // namespace ui::panelfile
