// Test tool: a small window that answers WM_GETOBJECT with a hand-written
// IAccessible, to show that the MSAA test client (a11y_client) reads trees,
// acts on items and records events across processes. It draws its items and
// takes clicks on them, so a click at an item's reported rectangle does what
// the item's default action does.
//
// The main window "A11y Fixture" (role client) has these simple children:
//   1 "Press me"      push button, default: counts the presses; the title becomes
//                     "A11y Fixture (pressed N)", the status text "Pressed N
//                     times" (name change) and the progress bar N*25 % (value change)
//   2, 3 "Same"       push buttons with one name, told apart in the record
//   4 "Dimmed"        push button, unavailable: its default action fails
//   5 "Status: ready" static text
//   6 "Progress"      progress bar, value "0%"
//   7 "Details"       a grouping object (its own IAccessible) with the static
//                     text "Grüße – 日本 \"quoted\"" and the push button "Open dialog"
//   8 "Quit"          push button: closes the window, which ends the program
// "Open dialog" opens the window "A11y Fixture Dialog" (role dialog, system
// alert event) with the static text "Something happened" and the push button "OK",
// which closes it. accSelect with SELFLAG_TAKEFOCUS moves the focus to a
// focusable item and raises the focus event. Each action appends a line to the
// file named by NMB_A11Y_RECORD: "press N", "same 1", "same 2", "dialog open",
// "dialog ok", "focus <child id>", "quit".
#include <windows.h>

#include <oleacc.h>

#include <memory>
#include <string>
#include <vector>

#include "win/base/wide.hpp"

namespace {

// What an item does when it is activated. The value travels as the WPARAM of WM_APP from
// accDoDefaultAction to Run, so a posted action and a mouse click end in the same switch.
enum Command { kNone, kPress, kSame1, kSame2, kOpenDialog, kCloseDialog, kQuit };

// One entry of a model. Its child id is its index in `items` plus 1, so inserting or reordering
// entries changes the ids clients see and the fixed indexes used in MainModel and Run. Items are
// built with positional initialisers, so a field added in the middle shifts the values after it.
struct Item {
    std::wstring name;
    LONG role;
    // Fixed state bits only. STATE_SYSTEM_FOCUSED is not kept here; get_accState adds it by
    // comparing the child id with the model's focus.
    LONG state;
    RECT rect;  // client coordinates of the window that shows it
    // Text of the default action; when empty, get_accDefaultAction answers S_FALSE.
    std::wstring action;
    Command command = kNone;
    std::wstring value;
    bool group = false;  // the item is an object of its own: `children` of the model
};

// The items of one window (or of a group inside it), which painting, clicks
// and the accessible objects all read.
struct Model {
    // A group carries the handle of the window it is drawn in, so messages posted for its items
    // reach that window.
    HWND hwnd = nullptr;
    std::wstring name;
    LONG role = ROLE_SYSTEM_CLIENT;
    std::vector<Item> items;
    std::shared_ptr<Model> group;  // the children of the item with `group` set
    // Not owned: it points at the group item's rect inside the outer model's `items`. That vector
    // must not grow or be reassigned once this is set. Being non-null is also how the accessible
    // object tells a group from a window.
    const RECT* bounds = nullptr;  // where a group is drawn; a window's client area otherwise
    // Child id of the focused item. CHILDID_SELF is 0 and item ids start at 1, so the initial
    // value means that no item has the focus.
    LONG focus = CHILDID_SELF;
};

// Set once the main window exists and reset after the message loop ends; Run dereferences it
// without a check, relying on that order.
std::shared_ptr<Model> g_main;
// Non-null only while the dialog is open: OpenDialog fills it and WM_DESTROY clears it. Accessible
// objects hold their own shared_ptr, so a client still holding one keeps the model alive after the
// window is gone.
std::shared_ptr<Model> g_dialog;
int g_presses = 0;

// Appends one line to the record. The file is opened and closed for each line and shared for
// reading and writing, so another process can read it while the fixture runs.
void Record(const std::wstring& line) {
    wchar_t path[1024];
    DWORD n = GetEnvironmentVariableW(L"NMB_A11Y_RECORD", path, 1024);
    // Zero means the variable is unset or empty. A result of 1024 or more is the size that would
    // be needed, with no usable path in the buffer. Either way nothing is recorded and the action
    // itself still goes ahead.
    if (n == 0 || n >= 1024) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = nmb::win::Narrow(line + L"\n");
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Every accessible object of the fixture: a model's root (the window's client
// or a group) with its items as simple children.
class Accessible : public IAccessible {
  public:
    Accessible(std::shared_ptr<Model> model, IDispatch* parent) : model_(std::move(model)), parent_(parent) {
        // The reference on the parent keeps the outer object, and through it the outer model,
        // alive as long as a group object exists. The group's `bounds` pointer depends on this,
        // because it points into that outer model.
        if (parent_) parent_->AddRef();
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            // The caller receives its own reference, as COM requires of each successful
            // QueryInterface.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            // Gives back the reference taken in the constructor; it has to happen before `delete
            // this`, after which no member may be touched.
            if (parent_) parent_->Release();
            delete this;
        }
        return left;
    }

    // IDispatch: not offered.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    STDMETHODIMP get_accParent(IDispatch** parent) override {
        *parent = nullptr;
        // A group answers with the object that created it. A window's root has no such parent and
        // answers with the system's standard object for the window itself.
        if (parent_) {
            parent_->AddRef();
            *parent = parent_;
            return S_OK;
        }
        return CreateStdAccessibleObject(model_->hwnd, OBJID_WINDOW, __uuidof(IDispatch),
                                         reinterpret_cast<void**>(parent));
    }
    STDMETHODIMP get_accChildCount(long* count) override {
        *count = static_cast<long>(model_->items.size());
        return S_OK;
    }
    STDMETHODIMP get_accChild(VARIANT child, IDispatch** out) override {
        *out = nullptr;
        const Item* item = Find(child);
        if (!item) return E_INVALIDARG;
        // S_FALSE with a null pointer tells the client that the child is a simple element, to be
        // queried through this object with its child id. Only the group item yields an object, and
        // the new object's initial reference passes to the caller.
        if (!item->group || !model_->group) return S_FALSE;
        *out = new Accessible(model_->group, this);
        return S_OK;
    }
    STDMETHODIMP get_accName(VARIANT child, BSTR* name) override {
        return Text(child, name, [this](const Item* item) { return item ? item->name : model_->name; });
    }
    STDMETHODIMP get_accValue(VARIANT child, BSTR* value) override {
        *value = nullptr;
        const Item* item = Find(child);
        // The condition reads as (IsSelf(child) || item) ? S_FALSE : E_INVALIDARG. An object or
        // item that exists but has no value gives S_FALSE; an id outside the model gives
        // E_INVALIDARG.
        if (!item || item->value.empty()) return IsSelf(child) || item ? S_FALSE : E_INVALIDARG;
        *value = SysAllocString(item->value.c_str());
        return S_OK;
    }
    STDMETHODIMP get_accDescription(VARIANT, BSTR* text) override {
        *text = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP get_accRole(VARIANT child, VARIANT* role) override {
        VariantInit(role);
        const Item* item = Find(child);
        if (!item && !IsSelf(child)) return E_INVALIDARG;
        role->vt = VT_I4;
        role->lVal = item ? item->role : model_->role;
        return S_OK;
    }
    STDMETHODIMP get_accState(VARIANT child, VARIANT* state) override {
        VariantInit(state);
        const Item* item = Find(child);
        if (!item && !IsSelf(child)) return E_INVALIDARG;
        state->vt = VT_I4;
        // `bounds` marks a group, which reports no state of its own.
        if (model_->bounds && !item) {
            state->lVal = 0;
        } else if (!item) {
            // GetFocus looks at the calling thread's input queue, so this needs the call to arrive
            // on the window's thread, as the single-threaded apartment set up by OleInitialize
            // arranges.
            state->lVal = STATE_SYSTEM_FOCUSABLE | (GetFocus() == model_->hwnd ? STATE_SYSTEM_FOCUSED : 0);
        } else {
            state->lVal = item->state | (child.lVal == model_->focus ? STATE_SYSTEM_FOCUSED : 0);
        }
        return S_OK;
    }
    STDMETHODIMP get_accHelp(VARIANT, BSTR* text) override {
        *text = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        *file = nullptr;
        *topic = 0;
        return S_FALSE;
    }
    STDMETHODIMP get_accKeyboardShortcut(VARIANT, BSTR* text) override {
        *text = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP get_accFocus(VARIANT* focus) override {
        VariantInit(focus);
        // With no item focused the answer is S_FALSE and an empty variant.
        if (model_->focus == CHILDID_SELF) return S_FALSE;
        focus->vt = VT_I4;
        focus->lVal = model_->focus;
        return S_OK;
    }
    STDMETHODIMP get_accSelection(VARIANT* selection) override {
        VariantInit(selection);
        return S_FALSE;
    }
    STDMETHODIMP get_accDefaultAction(VARIANT child, BSTR* action) override {
        return Text(child, action, [](const Item* item) { return item ? item->action : std::wstring(); });
    }
    STDMETHODIMP accSelect(long flags, VARIANT child) override {
        const Item* item = Find(child);
        if (!item) return E_INVALIDARG;
        // Just the plain SELFLAG_TAKEFOCUS is accepted; combined with another flag it fails. An
        // unavailable button still passes, because Button gives each button the focusable bit.
        if (flags != SELFLAG_TAKEFOCUS || !(item->state & STATE_SYSTEM_FOCUSABLE)) return E_INVALIDARG;
        // Posted, so the focus event is raised after this call has returned. The model's address
        // goes along because a group shares its window's handle, and a child id alone would not
        // tell whose item is meant.
        PostMessageW(model_->hwnd, WM_APP + 1, child.lVal, reinterpret_cast<LPARAM>(model_.get()));
        return S_OK;
    }
    // Reports a rectangle in screen coordinates. Items of a group need no extra offset, since
    // their rects are already in client coordinates of the window, like those of the outer items.
    STDMETHODIMP accLocation(long* x, long* y, long* w, long* h, VARIANT child) override {
        const Item* item = Find(child);
        RECT r{};
        if (item) {
            r = item->rect;
        } else if (IsSelf(child) && model_->bounds) {
            r = *model_->bounds;
        } else if (IsSelf(child)) {
            GetClientRect(model_->hwnd, &r);
        } else {
            return E_INVALIDARG;
        }
        // Only the corner is converted; width and height come from the client rect. With the
        // client area at screen (200, 150), the rect {20, 20, 140, 56} gives x 220, y 170, width
        // 120 and height 36.
        POINT origin{r.left, r.top};
        ClientToScreen(model_->hwnd, &origin);
        *x = origin.x;
        *y = origin.y;
        *w = r.right - r.left;
        *h = r.bottom - r.top;
        return S_OK;
    }
    STDMETHODIMP accNavigate(long, VARIANT, VARIANT* end) override {
        VariantInit(end);
        return E_NOTIMPL;
    }
    STDMETHODIMP accHitTest(long x, long y, VARIANT* hit) override {
        VariantInit(hit);
        POINT p{x, y};
        ScreenToClient(model_->hwnd, &p);
        hit->vt = VT_I4;
        // The answer when no item contains the point, which includes points outside the window.
        hit->lVal = CHILDID_SELF;
        for (size_t i = 0; i < model_->items.size(); ++i) {
            if (!PtInRect(&model_->items[i].rect, p)) continue;
            if (model_->items[i].group && model_->group) {  // the group answers for its own items
                hit->vt = VT_DISPATCH;
                // Returned with its initial reference, which the caller must release. The client
                // then asks this object for the item under the point; a group's model has no group
                // of its own, so that second call ends in a child id.
                hit->pdispVal = new Accessible(model_->group, this);
                return S_OK;
            }
            hit->lVal = static_cast<LONG>(i + 1);
        }
        return S_OK;
    }
    // The action runs from the window's message loop, after this call has answered.
    STDMETHODIMP accDoDefaultAction(VARIANT child) override {
        const Item* item = Find(child);
        if (!item) return IsSelf(child) ? DISP_E_MEMBERNOTFOUND : E_INVALIDARG;
        // Text, the progress bar and the group carry kNone. "Dimmed" carries kPress, so it is the
        // state bit that stops it here.
        if (item->command == kNone || (item->state & STATE_SYSTEM_UNAVAILABLE)) return DISP_E_MEMBERNOTFOUND;
        // For an item of the group the handle is the main window's, and for the dialog's button
        // the dialog's, which is the window Run destroys on kCloseDialog.
        PostMessageW(model_->hwnd, WM_APP, item->command, 0);
        return S_OK;
    }
    STDMETHODIMP put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

  private:
    virtual ~Accessible() = default;

    static bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }
    // Turns a child id into an item, or null for CHILDID_SELF, ids out of range and variants that
    // are not VT_I4. With 8 items, id 8 gives items[7] and id 9 gives null. As null covers both
    // the object itself and a bad id, callers use IsSelf to tell them apart.
    const Item* Find(const VARIANT& child) const {
        if (child.vt != VT_I4 || child.lVal < 1 || child.lVal > static_cast<LONG>(model_->items.size())) {
            return nullptr;
        }
        return &model_->items[child.lVal - 1];
    }
    // Shared by the name and default action getters. `get` is called with null when the object
    // itself is asked, so it must handle that. An empty text becomes S_FALSE with a null BSTR;
    // otherwise the caller owns the new string.
    template <typename Get>
    HRESULT Text(const VARIANT& child, BSTR* out, Get get) {
        *out = nullptr;
        const Item* item = Find(child);
        if (!item && !IsSelf(child)) return E_INVALIDARG;
        const std::wstring text = get(item);
        if (text.empty()) return S_FALSE;
        *out = SysAllocString(text.c_str());
        return S_OK;
    }

    // Starts at 1: whoever creates the object holds the first reference and must release it or
    // hand it on.
    LONG refs_ = 1;
    std::shared_ptr<Model> model_;
    IDispatch* parent_;
};

// `extra` adds state bits such as STATE_SYSTEM_DEFAULT or STATE_SYSTEM_UNAVAILABLE to the
// focusable bit.
Item Button(const wchar_t* name, RECT rect, Command command, LONG extra = 0) {
    return {name, ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE | extra, rect, L"Press", command, L""};
}

Item Text(const wchar_t* name, RECT rect) {
    return {name, ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY, rect, L"", kNone, L""};
}

// Builds the model for an existing window. The order of the items fixes their child ids: Run
// changes items[4] and items[5] and announces them as children 5 and 6.
std::shared_ptr<Model> MainModel(HWND hwnd) {
    auto model = std::make_shared<Model>();
    model->hwnd = hwnd;
    model->name = L"A11y Fixture";
    model->items = {
        Button(L"Press me", {20, 20, 140, 56}, kPress, STATE_SYSTEM_DEFAULT),
        Button(L"Same", {160, 20, 260, 56}, kSame1),
        Button(L"Same", {280, 20, 380, 56}, kSame2),
        Button(L"Dimmed", {20, 76, 140, 112}, kPress, STATE_SYSTEM_UNAVAILABLE),
        Text(L"Status: ready", {160, 76, 380, 112}),
        {L"Progress", ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_READONLY, {20, 132, 380, 152}, L"", kNone, L"0%"},
        {L"Details", ROLE_SYSTEM_GROUPING, 0, {20, 172, 380, 280}, L"", kNone, L"", true},
        Button(L"Quit", {280, 292, 380, 328}, kQuit),
    };
    model->group = std::make_shared<Model>();
    model->group->hwnd = hwnd;
    model->group->name = L"Details";
    model->group->role = ROLE_SYSTEM_GROUPING;
    // Index 6 is the "Details" item. The address is taken after `items` has its final contents,
    // since assigning to the vector again would leave the pointer dangling.
    model->group->bounds = &model->items[6].rect;
    model->group->items = {
        Text(L"Grüße – 日本 \"quoted\"", {30, 182, 370, 210}),
        Button(L"Open dialog", {30, 224, 170, 260}, kOpenDialog),
    };
    return model;
}

std::shared_ptr<Model> DialogModel(HWND hwnd) {
    auto model = std::make_shared<Model>();
    model->hwnd = hwnd;
    model->name = L"A11y Fixture Dialog";
    model->role = ROLE_SYSTEM_DIALOG;
    model->items = {
        Text(L"Something happened", {20, 20, 280, 50}),
        Button(L"OK", {180, 80, 280, 116}, kCloseDialog, STATE_SYSTEM_DEFAULT),
    };
    return model;
}

// Falls back to the main model for a handle that is not the dialog's, and that model is null while
// the main window is being created. Callers therefore check both the pointer and that its hwnd
// matches before using the result.
std::shared_ptr<Model>& ModelOf(HWND hwnd) { return g_dialog && g_dialog->hwnd == hwnd ? g_dialog : g_main; }

// Draws the whole client area from the model, so a change becomes visible by altering the model
// and invalidating the window.
void Paint(HWND hwnd, const Model& model) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    // Used once for the window's items and once for its group's. The focus mark is a second frame
    // 3 pixels inside the first, drawn when the item's id equals `focus`.
    auto draw = [&](const Model& m, LONG focus) {
        for (size_t i = 0; i < m.items.size(); ++i) {
            const Item& item = m.items[i];
            RECT r = item.rect;
            if (item.role == ROLE_SYSTEM_PUSHBUTTON || item.group) {
                FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                if (static_cast<LONG>(i + 1) == focus) {
                    InflateRect(&r, -3, -3);
                    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
                }
            }
            // Only the frame of a group is drawn; its name is left out because its own items are
            // painted inside the frame.
            if (item.group) continue;
            // The value follows the name, so the progress bar first reads "Progress 0%".
            std::wstring text = item.name + (item.value.empty() ? L"" : L" " + item.value);
            SetTextColor(dc, (item.state & STATE_SYSTEM_UNAVAILABLE) ? RGB(150, 150, 150) : RGB(0, 0, 0));
            DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
    };
    draw(model, model.focus);
    if (model.group) draw(*model.group, model.group->focus);
    EndPaint(hwnd, &ps);
}

const wchar_t kClass[] = L"NmbA11yFixture";

void OpenDialog(HWND owner) {
    // One dialog at a time: a second request while it is open does nothing and records nothing.
    if (g_dialog) return;
    // Passing an owner ties the lifetimes together: Windows destroys the dialog before the main
    // window when the latter is destroyed.
    HWND dialog = CreateWindowExW(0, kClass, L"A11y Fixture Dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE, 500, 300,
                                  300, 160, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Up to this assignment ModelOf finds no model with the new handle, so WM_GETOBJECT and
    // WM_PAINT sent during creation fall through to DefWindowProcW. The repaint is requested now
    // that the items are known.
    g_dialog = DialogModel(dialog);
    InvalidateRect(dialog, nullptr, TRUE);
    Record(L"dialog open");
    // Raised after the model is in place, so a client that reacts by asking for the object gets
    // the dialog's items.
    NotifyWinEvent(EVENT_SYSTEM_ALERT, dialog, OBJID_CLIENT, CHILDID_SELF);
}

// Carries out a command from a click or from WM_APP. `hwnd` is the window that received it and
// matters only for closing the dialog; the other commands work on the main window.
void Run(HWND hwnd, Command command) {
    Model& main = *g_main;
    switch (command) {
        case kPress: {
            ++g_presses;
            const std::wstring count = std::to_wstring(g_presses);
            SetWindowTextW(main.hwnd, (L"A11y Fixture (pressed " + count + L")").c_str());
            // Model first, event second: a client that reads the name when the event arrives must
            // find the new text. The value below follows the same order.
            main.items[4].name = L"Pressed " + count + L" times";
            NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, main.hwnd, OBJID_CLIENT, 5);
            // Capped at 100: the third press gives 75%, the fourth 100%, and the fifth, which
            // would be 125, stays at 100%.
            main.items[5].value = std::to_wstring(g_presses * 25 > 100 ? 100 : g_presses * 25) + L"%";
            NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, main.hwnd, OBJID_CLIENT, 6);
            Record(L"press " + count);
            break;
        }
        case kSame1:
            Record(L"same 1");
            break;
        case kSame2:
            Record(L"same 2");
            break;
        case kOpenDialog:
            OpenDialog(main.hwnd);
            break;
        case kCloseDialog:
            Record(L"dialog ok");
            // WM_DESTROY is handled inside this call and resets g_dialog, so the dialog's model
            // must not be used through the globals afterwards.
            DestroyWindow(hwnd);
            break;
        case kQuit:
            Record(L"quit");
            DestroyWindow(main.hwnd);
            // Returns rather than breaking, since the main window no longer exists and must not be
            // invalidated below.
            return;
        case kNone:
            break;
    }
    InvalidateRect(main.hwnd, nullptr, TRUE);
}

// Updates the model before raising the event, so a client that queries the state on the event
// already sees the item as focused.
void Focus(Model& model, LONG child) {
    model.focus = child;
    Record(L"focus " + std::to_wstring(child));
    NotifyWinEvent(EVENT_OBJECT_FOCUS, model.hwnd, OBJID_CLIENT, child);
    InvalidateRect(model.hwnd, nullptr, TRUE);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_GETOBJECT:
            // The object id is compared as a 32-bit LONG, because the system ids are negative and
            // LPARAM is wider on 64-bit Windows. Requests for other objects go to DefWindowProcW.
            if (static_cast<LONG>(lparam) == OBJID_CLIENT && ModelOf(hwnd) && ModelOf(hwnd)->hwnd == hwnd) {
                Accessible* root = new Accessible(ModelOf(hwnd), nullptr);
                LRESULT result = LresultFromObject(__uuidof(IAccessible), wparam, root);
                // LresultFromObject takes the references it needs, so the one from `new` is
                // dropped here; the object then lives as long as clients hold it.
                root->Release();
                return result;
            }
            break;
        case WM_PAINT:
            if (ModelOf(hwnd) && ModelOf(hwnd)->hwnd == hwnd) {
                Paint(hwnd, *ModelOf(hwnd));
                return 0;
            }
            break;
        case WM_LBUTTONUP: {
            auto& model = ModelOf(hwnd);
            if (!model || model->hwnd != hwnd) break;
            // The casts to short keep the sign: a coordinate word of 65535 means -1, not a point
            // far to the right.
            const POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
            Command hit = kNone;
            // Looks through the window's own items, then those of its group, whose pointer is null
            // for the dialog. The command is only noted here and run after the loops, because
            // running it may destroy the window and its model.
            for (const Model* m : {model.get(), model->group.get()}) {
                // The conditional expression produces a temporary vector, a copy of the items or
                // an empty one, which lives until the loop ends.
                for (const Item& item : m ? m->items : std::vector<Item>()) {
                    if (!item.group && PtInRect(&item.rect, p) && !(item.state & STATE_SYSTEM_UNAVAILABLE)) {
                        hit = item.command;
                    }
                }
            }
            Run(hwnd, hit);
            return 0;
        }
        case WM_APP:
            Run(hwnd, static_cast<Command>(wparam));
            return 0;
        case WM_APP + 1: {
            Model* model = reinterpret_cast<Model*>(lparam);
            // The address from the message is only compared with the models that exist now and is
            // not dereferenced itself. If the model has gone, nothing matches and the request is
            // dropped.
            for (Model* m : {g_main.get(), g_main->group.get(), g_dialog.get()}) {
                if (m == model) Focus(*m, static_cast<LONG>(wparam));
            }
            return 0;
        }
        case WM_DESTROY:
            // Closing the dialog only drops its model. For any other window, here the main one,
            // the message loop is told to end.
            if (g_dialog && g_dialog->hwnd == hwnd) {
                g_dialog.reset();
            } else {
                PostQuitMessage(0);
            }
            return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int wmain() {
    // COM must be ready on this thread before the window can hand out objects in answer to
    // WM_GETOBJECT. The exit codes 2, 3 and 4 tell which startup step failed.
    if (FAILED(OleInitialize(nullptr))) return 2;
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClass;
    if (!RegisterClassW(&wc)) return 3;
    // Created without WS_VISIBLE, so that the model can be built from the handle before the first
    // paint.
    HWND hwnd = CreateWindowExW(0, kClass, L"A11y Fixture", WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100, 400, 380,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 4;
    g_main = MainModel(hwnd);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    MSG msg;
    // Ends on WM_QUIT, which returns 0, and also on an error, which returns -1. Calls from clients
    // in other processes are delivered through this loop as well, so blocking it would stall them.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    g_main.reset();
    OleUninitialize();
    return 0;
}
