// Test tool: an MSAA client, the way a screen reader sees a window. It finds
// top-level windows, reads their accessible tree (AccessibleObjectFromWindow
// for OBJID_CLIENT, then AccessibleChildren down the tree), performs a named
// item's default action or selection, and records WinEvents. Output is JSON
// (UTF-8) on stdout; errors go to stderr with a non-zero exit code.
//
//   a11y_client dump   WINDOWS [--all] [--timeout S]
//   a11y_client do     WINDOWS --name N [--role R] [--index K] [--timeout S]
//   a11y_client select WINDOWS --name N --flags F[,F...] [--role R] [--index K] [--timeout S]
//   a11y_client point  --x X --y Y
//   a11y_client pids   --exe NAME [--timeout S]
//   a11y_client events (--pid P | --exe NAME) --out FILE [--ready-file F]
//                      [--until-file F] [--seconds-max S] [--events E[,E...]]
//
// WINDOWS chooses top-level windows by any of --hwnd H (decimal or 0x hex),
// --title T, --class C (both exact), --pid P (a Windows process id) and
// --exe NAME (every process with this image name); only visible windows count
// unless --all is given. The command waits up to --timeout seconds (default
// 30) for a matching window, and `do`/`select` also for a matching item.
//
// dump prints {"windows": [...]} with the matching windows topmost first: each
// has hwnd, pid, class, title, rect [x, y, width, height], visible, focus (the
// root's accFocus: a child id, "object" or null) and tree. A tree node has
// child_id (0 for an object), object (true for an object, false for a simple
// child), name, role, role_text, state, states (names such as "focusable",
// "focused", "unavailable", "default"), location [x, y, width, height] on the
// screen, value, description, default_action and, for objects, children.
// Properties a server does not give are null.
//
// do calls accDoDefaultAction on the K-th (from 0, in tree order across the
// windows) item whose name is N (and whose role number or role text is R);
// select calls accSelect with the flags takefocus, takeselection,
// extendselection, addselection, removeselection. Both ask the item for its name
// again just before acting, and print what they acted on.
//
// point prints what AccessibleObjectFromPoint finds at a screen point: hwnd
// (the top-level window there), child_id, object and the node's properties.
//
// pids prints {"pids": [...]} once a process with that image name runs.
//
// events hooks out of context (SetWinEventHook, WINEVENT_OUTOFCONTEXT) the
// chosen events of one process (--pid) or of every process with an image name
// (--exe, which may be started after the hook is set). Event names: focus,
// namechange, valuechange, alert (the default set), statechange, show, hide,
// create, destroy, foreground, dialogstart, dialogend, locationchange, or all.
// Each event becomes one JSON line in FILE, written at once: seq, event, code,
// hwnd, pid, object, child, thread, time (the event's tick count) and the
// name, role, state, states and value read through AccessibleObjectFromEvent
// when the event arrives (read_error when that fails). Once the hooks are set
// it writes "ready" to the ready file and {"ready": true} to stdout. It stops
// when the until file exists, after --seconds-max seconds (default 600), or
// when the process of --pid ends, and then prints {"events": count}.
#include <windows.h>

#include <oleacc.h>
#include <tlhelp32.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win/base/wide.hpp"

namespace {

// --- text and JSON --------------------------------------------------------

std::string Utf8(const std::wstring& text) { return nmb::win::Narrow(text); }

std::string Hex(unsigned long value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lx", value);
    return buffer;
}

// Builds one JSON text; commas between members are placed by the writer.
class Json {
  public:
    Json& Open(char bracket) {
        Separate();
        text_ += bracket;
        first_.push_back(true);
        return *this;
    }
    Json& Close(char bracket) {
        text_ += bracket;
        first_.pop_back();
        return *this;
    }
    Json& Key(const char* key) {
        Separate();
        Quote(key);
        text_ += ':';
        after_key_ = true;
        return *this;
    }
    Json& Str(const std::wstring& value) { return Str(Utf8(value)); }
    Json& Str(const std::string& value) {
        Separate();
        Quote(value);
        return *this;
    }
    Json& Str(const std::optional<std::wstring>& value) { return value ? Str(*value) : Null(); }
    Json& Num(long long value) {
        Separate();
        text_ += std::to_string(value);
        return *this;
    }
    Json& Bool(bool value) {
        Separate();
        text_ += value ? "true" : "false";
        return *this;
    }
    Json& Null() { return Raw("null"); }
    Json& Raw(const std::string& value) {  // a JSON text made elsewhere
        Separate();
        text_ += value;
        return *this;
    }
    Json& Rect(const std::optional<std::array<long, 4>>& rect) {
        if (!rect) return Null();
        Open('[');
        for (long v : *rect) Num(v);
        return Close(']');
    }
    const std::string& text() const { return text_; }

  private:
    void Separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back()) text_ += ',';
            first_.back() = false;
        }
    }
    void Quote(const std::string& value) {
        text_ += '"';
        for (unsigned char c : value) {
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += static_cast<char>(c);
            } else if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                text_ += buffer;
            } else {
                text_ += static_cast<char>(c);
            }
        }
        text_ += '"';
    }
    std::string text_;
    std::vector<bool> first_;
    bool after_key_ = false;
};

void WriteAll(HANDLE handle, const std::string& text) {
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void PrintLine(const std::string& text) { WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text + "\n"); }

int Fail(const std::string& message) {
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), "a11y_client: " + message + "\n");
    return 1;
}

// --- command line ------------------------------------------------------------

struct Options {
    std::wstring command;
    std::map<std::wstring, std::wstring> values;
    std::set<std::wstring> flags;

    bool Has(const wchar_t* key) const { return values.count(key) > 0; }
    std::wstring Get(const wchar_t* key, const std::wstring& fallback = {}) const {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
    double Seconds(const wchar_t* key, double fallback) const {
        return Has(key) ? std::wcstod(Get(key).c_str(), nullptr) : fallback;
    }
    // The seconds as given, for messages.
    std::string SecondsText(const wchar_t* key, double fallback) const {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g s", Seconds(key, fallback));
        return buffer;
    }
};

std::optional<Options> Parse(int argc, wchar_t** argv, std::string& error) {
    static const std::set<std::wstring> kFlags = {L"all"};
    if (argc < 2) {
        error = "no command (dump, do, select, point, pids, events)";
        return std::nullopt;
    }
    Options options;
    options.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg.rfind(L"--", 0) != 0) {
            error = "unexpected argument " + Utf8(arg);
            return std::nullopt;
        }
        arg = arg.substr(2);
        if (kFlags.count(arg)) {
            options.flags.insert(arg);
        } else if (i + 1 < argc) {
            options.values[arg] = argv[++i];
        } else {
            error = "--" + Utf8(arg) + " needs a value";
            return std::nullopt;
        }
    }
    return options;
}

// A deadline in tick counts.
class Deadline {
  public:
    explicit Deadline(double seconds) : end_(GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000)) {}
    bool Passed() const { return GetTickCount64() >= end_; }

  private:
    ULONGLONG end_;
};

// --- COM ----------------------------------------------------------------------

// Owns one reference to a COM interface.
template <typename T>
class Ref {
  public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}  // takes over a reference
    Ref(const Ref& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Ref& operator=(Ref other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** out() {
        *this = Ref();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

VARIANT ChildVariant(LONG child) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = child;
    return v;
}

std::optional<std::wstring> TakeBstr(HRESULT hr, BSTR text) {
    if (hr != S_OK || !text) {
        if (text) SysFreeString(text);
        return std::nullopt;
    }
    std::wstring out(text, SysStringLen(text));
    SysFreeString(text);
    return out;
}

const std::vector<std::pair<LONG, const char*>>& StateNames() {
    static const std::vector<std::pair<LONG, const char*>> names = {
        {STATE_SYSTEM_UNAVAILABLE, "unavailable"},
        {STATE_SYSTEM_SELECTED, "selected"},
        {STATE_SYSTEM_FOCUSED, "focused"},
        {STATE_SYSTEM_PRESSED, "pressed"},
        {STATE_SYSTEM_CHECKED, "checked"},
        {STATE_SYSTEM_MIXED, "mixed"},
        {STATE_SYSTEM_READONLY, "readonly"},
        {STATE_SYSTEM_HOTTRACKED, "hottracked"},
        {STATE_SYSTEM_DEFAULT, "default"},
        {STATE_SYSTEM_EXPANDED, "expanded"},
        {STATE_SYSTEM_COLLAPSED, "collapsed"},
        {STATE_SYSTEM_BUSY, "busy"},
        {STATE_SYSTEM_FLOATING, "floating"},
        {STATE_SYSTEM_MARQUEED, "marqueed"},
        {STATE_SYSTEM_ANIMATED, "animated"},
        {STATE_SYSTEM_INVISIBLE, "invisible"},
        {STATE_SYSTEM_OFFSCREEN, "offscreen"},
        {STATE_SYSTEM_SIZEABLE, "sizeable"},
        {STATE_SYSTEM_MOVEABLE, "moveable"},
        {STATE_SYSTEM_SELFVOICING, "selfvoicing"},
        {STATE_SYSTEM_FOCUSABLE, "focusable"},
        {STATE_SYSTEM_SELECTABLE, "selectable"},
        {STATE_SYSTEM_LINKED, "linked"},
        {STATE_SYSTEM_TRAVERSED, "traversed"},
        {STATE_SYSTEM_MULTISELECTABLE, "multiselectable"},
        {STATE_SYSTEM_EXTSELECTABLE, "extselectable"},
        {STATE_SYSTEM_ALERT_LOW, "alert_low"},
        {STATE_SYSTEM_ALERT_MEDIUM, "alert_medium"},
        {STATE_SYSTEM_ALERT_HIGH, "alert_high"},
        {STATE_SYSTEM_PROTECTED, "protected"},
        {STATE_SYSTEM_HASPOPUP, "haspopup"},
    };
    return names;
}

std::wstring RoleText(LONG role) {
    wchar_t buffer[128] = L"";
    GetRoleTextW(static_cast<DWORD>(role), buffer, 128);
    return buffer;
}

// What one item of an accessible object says about itself.
struct Props {
    std::optional<std::wstring> name, value, description, default_action;
    std::optional<LONG> role;
    std::wstring role_text;
    std::optional<LONG> state;
    std::optional<std::array<long, 4>> location;
};

std::optional<std::wstring> NameOf(IAccessible* object, LONG child) {
    BSTR text = nullptr;
    const HRESULT hr = object->get_accName(ChildVariant(child), &text);
    return TakeBstr(hr, text);
}

Props ReadProps(IAccessible* object, LONG child) {
    Props p;
    VARIANT id = ChildVariant(child);
    p.name = NameOf(object, child);
    BSTR text = nullptr;
    HRESULT hr = object->get_accValue(id, &text);
    p.value = TakeBstr(hr, text);
    text = nullptr;
    hr = object->get_accDescription(id, &text);
    p.description = TakeBstr(hr, text);
    text = nullptr;
    hr = object->get_accDefaultAction(id, &text);
    p.default_action = TakeBstr(hr, text);

    VARIANT out;
    VariantInit(&out);
    if (object->get_accRole(id, &out) == S_OK) {
        if (out.vt == VT_I4) {
            p.role = out.lVal;
            p.role_text = RoleText(out.lVal);
        } else if (out.vt == VT_BSTR && out.bstrVal) {
            p.role_text.assign(out.bstrVal, SysStringLen(out.bstrVal));
        }
    }
    VariantClear(&out);
    if (object->get_accState(id, &out) == S_OK && out.vt == VT_I4) p.state = out.lVal;
    VariantClear(&out);

    long x = 0, y = 0, w = 0, h = 0;
    if (object->accLocation(&x, &y, &w, &h, id) == S_OK) p.location = std::array<long, 4>{x, y, w, h};
    return p;
}

void WriteStates(Json& json, std::optional<LONG> state) {
    json.Key("state");
    if (!state) {
        json.Null();
        json.Key("states").Open('[').Close(']');
        return;
    }
    json.Num(static_cast<unsigned long>(*state));
    json.Key("states").Open('[');
    for (const auto& [bit, name] : StateNames()) {
        if (*state & bit) json.Str(std::string(name));
    }
    json.Close(']');
}

void WriteProps(Json& json, const Props& p) {
    json.Key("name").Str(p.name);
    json.Key("role");
    if (p.role) {
        json.Num(*p.role);
    } else {
        json.Null();
    }
    json.Key("role_text").Str(p.role_text);
    WriteStates(json, p.state);
    json.Key("location").Rect(p.location);
    json.Key("value").Str(p.value);
    json.Key("description").Str(p.description);
    json.Key("default_action").Str(p.default_action);
}

// --- the accessible tree ------------------------------------------------------

struct Node {
    Ref<IAccessible> object;    // answers for this node: the node itself or its parent
    LONG child = CHILDID_SELF;  // the simple child id, or CHILDID_SELF for an object
    Props props;
    std::vector<Node> children;
    std::string children_error;
};

constexpr int kMaxDepth = 24;
constexpr size_t kMaxNodes = 5000;

void ReadChildren(Node& node, int depth, size_t& count) {
    long expected = 0;
    HRESULT hr = node.object->get_accChildCount(&expected);
    if (FAILED(hr)) {
        node.children_error = "get_accChildCount " + Hex(hr);
        return;
    }
    if (expected <= 0) return;
    std::vector<VARIANT> items(expected);
    for (auto& v : items) VariantInit(&v);
    long obtained = 0;
    hr = AccessibleChildren(node.object.get(), 0, expected, items.data(), &obtained);
    if (FAILED(hr)) {
        node.children_error = "AccessibleChildren " + Hex(hr);
        return;
    }
    for (long i = 0; i < obtained; ++i) {
        VARIANT& v = items[i];
        if (count >= kMaxNodes) {
            node.children_error = "too many nodes";
        } else if (v.vt == VT_I4) {
            Node child;
            child.object = node.object;
            child.child = v.lVal;
            child.props = ReadProps(node.object.get(), v.lVal);
            ++count;
            node.children.push_back(std::move(child));
        } else if (v.vt == VT_DISPATCH && v.pdispVal) {
            Node child;
            if (SUCCEEDED(v.pdispVal->QueryInterface(__uuidof(IAccessible),
                                                     reinterpret_cast<void**>(child.object.out())))) {
                child.props = ReadProps(child.object.get(), CHILDID_SELF);
                ++count;
                if (depth < kMaxDepth) ReadChildren(child, depth + 1, count);
                node.children.push_back(std::move(child));
            }
        }
        VariantClear(&v);
    }
}

void WriteNode(Json& json, const Node& node) {
    json.Open('{');
    json.Key("child_id").Num(node.child);
    const bool object = node.child == CHILDID_SELF;
    json.Key("object").Bool(object);
    WriteProps(json, node.props);
    if (object) {
        json.Key("children").Open('[');
        for (const Node& child : node.children) WriteNode(json, child);
        json.Close(']');
        if (!node.children_error.empty()) json.Key("children_error").Str(node.children_error);
    }
    json.Close('}');
}

// --- windows ---------------------------------------------------------------------

std::wstring ClassOf(HWND hwnd) {
    wchar_t buffer[256] = L"";
    GetClassNameW(hwnd, buffer, 256);
    return buffer;
}

std::wstring TitleOf(HWND hwnd) {
    wchar_t buffer[1024] = L"";
    GetWindowTextW(hwnd, buffer, 1024);
    return buffer;
}

DWORD PidOf(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

// The running processes: id and image name.
std::vector<std::pair<DWORD, std::wstring>> Processes() {
    std::vector<std::pair<DWORD, std::wstring>> out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        out.emplace_back(entry.th32ProcessID, entry.szExeFile);
    }
    CloseHandle(snapshot);
    return out;
}

std::vector<DWORD> PidsOfExe(const std::wstring& exe) {
    std::vector<DWORD> pids;
    for (const auto& [pid, name] : Processes()) {
        if (lstrcmpiW(name.c_str(), exe.c_str()) == 0) pids.push_back(pid);
    }
    return pids;
}

std::wstring ExeOfPid(DWORD pid) {
    for (const auto& [id, name] : Processes()) {
        if (id == pid) return name;
    }
    return {};
}

// The top-level windows chosen by the WINDOWS options, topmost first.
std::vector<HWND> FindWindows(const Options& options) {
    std::vector<HWND> found;
    if (options.Has(L"hwnd")) {
        HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::wcstoull(options.Get(L"hwnd").c_str(),
                                                                                nullptr, 0)));
        if (IsWindow(hwnd)) found.push_back(hwnd);
        return found;
    }
    std::set<DWORD> pids;
    const bool by_pid = options.Has(L"pid") || options.Has(L"exe");
    if (options.Has(L"pid")) pids.insert(static_cast<DWORD>(std::wcstoul(options.Get(L"pid").c_str(), nullptr, 0)));
    if (options.Has(L"exe")) {
        for (DWORD pid : PidsOfExe(options.Get(L"exe"))) pids.insert(pid);
    }
    std::vector<HWND> all;
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    for (HWND hwnd : all) {
        if (!options.flags.count(L"all") && !IsWindowVisible(hwnd)) continue;
        if (options.Has(L"title") && TitleOf(hwnd) != options.Get(L"title")) continue;
        if (options.Has(L"class") && ClassOf(hwnd) != options.Get(L"class")) continue;
        if (by_pid && !pids.count(PidOf(hwnd))) continue;
        found.push_back(hwnd);
    }
    return found;
}

bool ChoosesWindows(const Options& options) {
    for (const wchar_t* key : {L"hwnd", L"title", L"class", L"pid", L"exe"}) {
        if (options.Has(key)) return true;
    }
    return false;
}

std::vector<HWND> WaitWindows(const Options& options, const Deadline& deadline) {
    for (;;) {
        std::vector<HWND> found = FindWindows(options);
        if (!found.empty() || deadline.Passed()) return found;
        Sleep(100);
    }
}

struct WindowTree {
    HWND hwnd;
    Node root;
    std::string error;    // when the window gave no accessible object
    std::string focus;    // JSON of the root's accFocus
};

std::string FocusOf(IAccessible* object) {
    VARIANT focus;
    VariantInit(&focus);
    std::string out = "null";
    if (object->get_accFocus(&focus) == S_OK) {
        if (focus.vt == VT_I4) {
            out = std::to_string(focus.lVal);
        } else if (focus.vt == VT_DISPATCH) {
            out = "\"object\"";
        }
    }
    VariantClear(&focus);
    return out;
}

WindowTree ReadWindow(HWND hwnd) {
    WindowTree tree{hwnd, {}, {}, "null"};
    HRESULT hr = AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                            reinterpret_cast<void**>(tree.root.object.out()));
    if (FAILED(hr) || !tree.root.object) {
        tree.error = "AccessibleObjectFromWindow " + Hex(hr);
        return tree;
    }
    tree.root.props = ReadProps(tree.root.object.get(), CHILDID_SELF);
    size_t count = 1;
    ReadChildren(tree.root, 1, count);
    tree.focus = FocusOf(tree.root.object.get());
    return tree;
}

void WriteWindow(Json& json, const WindowTree& tree) {
    json.Open('{');
    json.Key("hwnd").Num(static_cast<long long>(reinterpret_cast<uintptr_t>(tree.hwnd)));
    json.Key("pid").Num(PidOf(tree.hwnd));
    json.Key("class").Str(ClassOf(tree.hwnd));
    json.Key("title").Str(TitleOf(tree.hwnd));
    RECT r{};
    GetWindowRect(tree.hwnd, &r);
    json.Key("rect").Rect(std::array<long, 4>{r.left, r.top, r.right - r.left, r.bottom - r.top});
    json.Key("visible").Bool(IsWindowVisible(tree.hwnd) != FALSE);
    json.Key("focus").Raw(tree.focus);
    json.Key("tree");
    if (tree.error.empty()) {
        WriteNode(json, tree.root);
    } else {
        json.Null();
        json.Key("error").Str(tree.error);
    }
    json.Close('}');
}

std::string Describe(const Options& options) {
    std::string out;
    for (const wchar_t* key : {L"hwnd", L"title", L"class", L"pid", L"exe"}) {
        if (options.Has(key)) out += (out.empty() ? "--" : " --") + Utf8(key) + " \"" + Utf8(options.Get(key)) + "\"";
    }
    return out;
}

// --- commands --------------------------------------------------------------------

int Dump(const Options& options) {
    if (!ChoosesWindows(options)) return Fail("dump needs --hwnd, --title, --class, --pid or --exe");
    std::vector<HWND> windows = WaitWindows(options, Deadline(options.Seconds(L"timeout", 30)));
    if (windows.empty()) {
        return Fail("no window for " + Describe(options) + " after " + options.SecondsText(L"timeout", 30));
    }
    Json json;
    json.Open('{').Key("windows").Open('[');
    for (HWND hwnd : windows) WriteWindow(json, ReadWindow(hwnd));
    json.Close(']').Close('}');
    PrintLine(json.text());
    return 0;
}

bool RoleMatches(const Props& props, const std::wstring& role) {
    if (role.empty()) return true;
    if (props.role && std::to_wstring(*props.role) == role) return true;
    return !props.role_text.empty() && lstrcmpiW(props.role_text.c_str(), role.c_str()) == 0;
}

struct Match {
    HWND hwnd;
    const Node* node;
};

void Collect(HWND hwnd, const Node& node, const Options& options, std::vector<Match>& matches,
             std::string& seen) {
    if (node.props.name) {
        if (*node.props.name == options.Get(L"name") && RoleMatches(node.props, options.Get(L"role"))) {
            matches.push_back({hwnd, &node});
        }
        seen += (seen.empty() ? "\"" : ", \"") + Utf8(*node.props.name) + "\"";
    }
    for (const Node& child : node.children) Collect(hwnd, child, options, matches, seen);
}

std::vector<std::wstring> CommaList(const std::wstring& text) {
    std::vector<std::wstring> words;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(L',', at);
        words.push_back(text.substr(at, comma == std::wstring::npos ? std::wstring::npos : comma - at));
        if (comma == std::wstring::npos) return words;
        at = comma + 1;
    }
}

std::optional<long> SelectionFlags(const std::wstring& text, std::string& error) {
    static const std::map<std::wstring, long> kFlags = {
        {L"takefocus", SELFLAG_TAKEFOCUS},           {L"takeselection", SELFLAG_TAKESELECTION},
        {L"extendselection", SELFLAG_EXTENDSELECTION}, {L"addselection", SELFLAG_ADDSELECTION},
        {L"removeselection", SELFLAG_REMOVESELECTION},
    };
    long flags = 0;
    for (const std::wstring& word : CommaList(text)) {
        auto it = kFlags.find(word);
        if (it == kFlags.end()) {
            error = "unknown selection flag \"" + Utf8(word) + "\"";
            return std::nullopt;
        }
        flags |= it->second;
    }
    return flags;
}

// `do` and `select`: waits for the item, then acts on it once.
int ActOnItem(const Options& options, bool select) {
    if (!ChoosesWindows(options)) return Fail("the command needs --hwnd, --title, --class, --pid or --exe");
    if (!options.Has(L"name")) return Fail("the command needs --name");
    long flags = 0;
    if (select) {
        std::string error;
        auto parsed = SelectionFlags(options.Get(L"flags", L"takefocus"), error);
        if (!parsed) return Fail(error);
        flags = *parsed;
    }
    const size_t index = std::wcstoul(options.Get(L"index", L"0").c_str(), nullptr, 10);
    const Deadline deadline(options.Seconds(L"timeout", 30));
    for (;;) {
        std::vector<WindowTree> trees;
        for (HWND hwnd : FindWindows(options)) trees.push_back(ReadWindow(hwnd));
        std::vector<Match> matches;
        std::string seen;
        for (const WindowTree& tree : trees) {
            if (tree.error.empty()) Collect(tree.hwnd, tree.root, options, matches, seen);
        }
        // The item is asked for its name once more just before the action: a window
        // that changed its content since the tree was read may have given the child id
        // to another item.
        if (matches.size() > index &&
            NameOf(matches[index].node->object.get(), matches[index].node->child) == options.Get(L"name")) {
            const Node& node = *matches[index].node;
            VARIANT id = ChildVariant(node.child);
            const HRESULT hr = select ? node.object->accSelect(flags, id) : node.object->accDoDefaultAction(id);
            Json json;
            json.Open('{');
            json.Key("action").Str(std::string(select ? "select" : "do"));
            json.Key("hwnd").Num(static_cast<long long>(reinterpret_cast<uintptr_t>(matches[index].hwnd)));
            json.Key("child_id").Num(node.child);
            WriteProps(json, node.props);
            json.Key("hr").Str(Hex(static_cast<unsigned long>(hr)));
            json.Close('}');
            PrintLine(json.text());
            if (FAILED(hr)) return Fail(std::string(select ? "accSelect" : "accDoDefaultAction") + " gave " + Hex(hr));
            return 0;
        }
        if (deadline.Passed()) {
            return Fail("no item named \"" + Utf8(options.Get(L"name")) + "\"" +
                        (options.Has(L"role") ? " with role " + Utf8(options.Get(L"role")) : std::string()) +
                        " at index " + std::to_string(index) + " in " + std::to_string(trees.size()) +
                        " window(s) for " + Describe(options) + " after " + options.SecondsText(L"timeout", 30) +
                        "; names seen: " + seen);
        }
        Sleep(200);
    }
}

int AtPoint(const Options& options) {
    if (!options.Has(L"x") || !options.Has(L"y")) return Fail("point needs --x and --y");
    POINT point{std::wcstol(options.Get(L"x").c_str(), nullptr, 10),
                std::wcstol(options.Get(L"y").c_str(), nullptr, 10)};
    Ref<IAccessible> object;
    VARIANT child;
    VariantInit(&child);
    const HRESULT hr = AccessibleObjectFromPoint(point, object.out(), &child);
    if (FAILED(hr) || !object) return Fail("AccessibleObjectFromPoint gave " + Hex(static_cast<unsigned long>(hr)));
    const LONG id = child.vt == VT_I4 ? child.lVal : CHILDID_SELF;
    VariantClear(&child);
    Json json;
    json.Open('{');
    json.Key("hwnd").Num(static_cast<long long>(reinterpret_cast<uintptr_t>(GetAncestor(WindowFromPoint(point),
                                                                                            GA_ROOT))));
    json.Key("child_id").Num(id);
    json.Key("object").Bool(id == CHILDID_SELF);
    WriteProps(json, ReadProps(object.get(), id));
    json.Close('}');
    PrintLine(json.text());
    return 0;
}

int Pids(const Options& options) {
    if (!options.Has(L"exe")) return Fail("pids needs --exe");
    const Deadline deadline(options.Seconds(L"timeout", 30));
    std::vector<DWORD> pids;
    while ((pids = PidsOfExe(options.Get(L"exe"))).empty() && !deadline.Passed()) Sleep(100);
    if (pids.empty()) {
        return Fail("no process " + Utf8(options.Get(L"exe")) + " after " + options.SecondsText(L"timeout", 30));
    }
    Json json;
    json.Open('{').Key("pids").Open('[');
    for (DWORD pid : pids) json.Num(pid);
    json.Close(']').Close('}');
    PrintLine(json.text());
    return 0;
}

// --- events ------------------------------------------------------------------------

const std::vector<std::pair<DWORD, const char*>>& EventNames() {
    static const std::vector<std::pair<DWORD, const char*>> names = {
        {EVENT_OBJECT_FOCUS, "focus"},
        {EVENT_OBJECT_NAMECHANGE, "namechange"},
        {EVENT_OBJECT_VALUECHANGE, "valuechange"},
        {EVENT_SYSTEM_ALERT, "alert"},
        {EVENT_OBJECT_STATECHANGE, "statechange"},
        {EVENT_OBJECT_SHOW, "show"},
        {EVENT_OBJECT_HIDE, "hide"},
        {EVENT_OBJECT_CREATE, "create"},
        {EVENT_OBJECT_DESTROY, "destroy"},
        {EVENT_SYSTEM_FOREGROUND, "foreground"},
        {EVENT_SYSTEM_DIALOGSTART, "dialogstart"},
        {EVENT_SYSTEM_DIALOGEND, "dialogend"},
        {EVENT_OBJECT_LOCATIONCHANGE, "locationchange"},
    };
    return names;
}

std::string EventName(DWORD event) {
    for (const auto& [code, name] : EventNames()) {
        if (code == event) return name;
    }
    return Hex(event);
}

struct RawEvent {
    DWORD event;
    HWND hwnd;
    LONG object;
    LONG child;
    DWORD thread;
    DWORD time;
};

// What the hook callbacks share: they are plain functions on this thread.
struct Recorder {
    HANDLE out = INVALID_HANDLE_VALUE;
    std::optional<DWORD> pid;
    std::wstring exe;
    std::map<DWORD, bool> exe_matches;  // process id -> runs `exe`
    long long seq = 0;
    bool busy = false;
    std::deque<RawEvent> pending;
};

Recorder g_recorder;

DWORD ProcessOfEvent(const RawEvent& e) {
    DWORD pid = 0;
    if (HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, e.thread)) {
        pid = GetProcessIdOfThread(thread);
        CloseHandle(thread);
    }
    if (pid == 0 && e.hwnd) pid = PidOf(e.hwnd);
    return pid;
}

void RecordEvent(const RawEvent& e) {
    Recorder& r = g_recorder;
    const DWORD pid = ProcessOfEvent(e);
    if (r.pid && pid != *r.pid) return;
    if (!r.exe.empty()) {
        auto it = r.exe_matches.find(pid);
        if (it == r.exe_matches.end()) {
            it = r.exe_matches.emplace(pid, lstrcmpiW(ExeOfPid(pid).c_str(), r.exe.c_str()) == 0).first;
        }
        if (!it->second) return;
    }
    Json json;
    json.Open('{');
    json.Key("seq").Num(r.seq++);
    json.Key("event").Str(EventName(e.event));
    json.Key("code").Num(e.event);
    json.Key("hwnd").Num(static_cast<long long>(reinterpret_cast<uintptr_t>(e.hwnd)));
    json.Key("pid").Num(pid);
    json.Key("object").Num(e.object);
    json.Key("child").Num(e.child);
    json.Key("thread").Num(e.thread);
    json.Key("time").Num(e.time);
    if (e.hwnd && e.event != EVENT_OBJECT_DESTROY) {
        Ref<IAccessible> object;
        VARIANT child;
        VariantInit(&child);
        const HRESULT hr = AccessibleObjectFromEvent(e.hwnd, static_cast<DWORD>(e.object),
                                                     static_cast<DWORD>(e.child), object.out(), &child);
        if (SUCCEEDED(hr) && object) {
            const Props p = ReadProps(object.get(), child.vt == VT_I4 ? child.lVal : CHILDID_SELF);
            json.Key("name").Str(p.name);
            json.Key("role");
            if (p.role) {
                json.Num(*p.role);
            } else {
                json.Null();
            }
            WriteStates(json, p.state);
            json.Key("value").Str(p.value);
        } else {
            json.Key("read_error").Str("AccessibleObjectFromEvent " + Hex(static_cast<unsigned long>(hr)));
        }
        VariantClear(&child);
    }
    json.Close('}');
    WriteAll(r.out, json.text() + "\n");
}

// Reading an event's object calls into the other process, and events that come
// meanwhile may be handed to this callback again: they wait their turn, so the
// lines keep the events' order.
void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD thread, DWORD time) {
    Recorder& r = g_recorder;
    r.pending.push_back({event, hwnd, object, child, thread, time});
    if (r.busy) return;
    r.busy = true;
    while (!r.pending.empty()) {
        const RawEvent next = r.pending.front();
        r.pending.pop_front();
        RecordEvent(next);
    }
    r.busy = false;
}

std::optional<std::vector<DWORD>> ChosenEvents(const std::wstring& text, std::string& error) {
    std::vector<DWORD> chosen;
    for (const std::wstring& wide : CommaList(text)) {
        const std::string word = Utf8(wide);
        bool known = false;
        for (const auto& [code, name] : EventNames()) {
            if (word == "all" || word == name) {
                chosen.push_back(code);
                known = true;
            }
        }
        if (!known) {
            error = "unknown event \"" + word + "\"";
            return std::nullopt;
        }
    }
    return chosen;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int Events(const Options& options) {
    if (options.Has(L"pid") == options.Has(L"exe")) return Fail("events needs one of --pid and --exe");
    if (!options.Has(L"out")) return Fail("events needs --out");
    std::string error;
    auto chosen = ChosenEvents(options.Get(L"events", L"focus,namechange,valuechange,alert"), error);
    if (!chosen) return Fail(error);
    Recorder& r = g_recorder;
    HANDLE process = nullptr;
    if (options.Has(L"pid")) {
        r.pid = static_cast<DWORD>(std::wcstoul(options.Get(L"pid").c_str(), nullptr, 0));
        process = OpenProcess(SYNCHRONIZE, FALSE, *r.pid);
        if (!process) return Fail("no process " + std::to_string(*r.pid));
    } else {
        r.exe = options.Get(L"exe");
    }
    r.out = CreateFileW(options.Get(L"out").c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r.out == INVALID_HANDLE_VALUE) return Fail("cannot write " + Utf8(options.Get(L"out")));

    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's message queue, before the hooks
    std::vector<HWINEVENTHOOK> hooks;
    for (DWORD event : *chosen) {
        // Every process is hooked and the callback keeps the chosen one: under Wine a
        // hook for one process id is never called.
        HWINEVENTHOOK hook = SetWinEventHook(event, event, nullptr, OnEvent, 0, 0,
                                             WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
        if (!hook) return Fail("SetWinEventHook " + EventName(event) + " failed: " + std::to_string(GetLastError()));
        hooks.push_back(hook);
    }
    if (options.Has(L"ready-file")) {
        HANDLE ready = CreateFileW(options.Get(L"ready-file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready == INVALID_HANDLE_VALUE) return Fail("cannot write " + Utf8(options.Get(L"ready-file")));
        WriteAll(ready, "ready\n");
        CloseHandle(ready);
    }
    PrintLine("{\"ready\":true}");

    const Deadline end(options.Seconds(L"seconds-max", 600));
    const std::wstring until = options.Get(L"until-file");
    std::string stopped = "seconds-max";
    for (;;) {
        MsgWaitForMultipleObjects(process ? 1 : 0, &process, FALSE, 50, QS_ALLINPUT);
        PumpMessages();
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            stopped = "process-ended";
            break;
        }
        if (!until.empty() && FileExists(until)) {
            stopped = "until-file";
            break;
        }
        if (end.Passed()) break;
    }
    // Events raised just before the stop may still be on their way.
    for (int quiet = 0; quiet < 4; ++quiet) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        const long long before = r.seq;
        PumpMessages();
        if (r.seq != before) quiet = 0;
    }
    for (HWINEVENTHOOK hook : hooks) UnhookWinEvent(hook);
    CloseHandle(r.out);
    if (process) CloseHandle(process);
    PrintLine("{\"events\":" + std::to_string(r.seq) + ",\"stopped\":\"" + stopped + "\"}");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string error;
    auto options = Parse(argc, argv, error);
    if (!options) return Fail(error);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail("CoInitializeEx failed");
    int code = 2;
    if (options->command == L"dump") {
        code = Dump(*options);
    } else if (options->command == L"do") {
        code = ActOnItem(*options, false);
    } else if (options->command == L"select") {
        code = ActOnItem(*options, true);
    } else if (options->command == L"point") {
        code = AtPoint(*options);
    } else if (options->command == L"pids") {
        code = Pids(*options);
    } else if (options->command == L"events") {
        code = Events(*options);
    } else {
        Fail("unknown command " + Utf8(options->command) + " (dump, do, select, point, pids, events)");
    }
    CoUninitialize();
    return code;
}
