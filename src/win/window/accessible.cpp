// A hand-written IAccessible per window. It holds no state of the window layer: it
// reads the tree that the last frame published, so a reader may ask at any time,
// even while a handler holds the window state (the folder picker's modal loop).
// Acting on a control is posted back to the window, which checks that the reader's
// tree still belongs to the screen shown, and then acts as a click would.
#include "win/window/accessible.hpp"

#include <oleacc.h>

#include <unordered_map>
#include <utility>

#include "win/base/wide.hpp"
#include "win/window/window_state.hpp"

namespace nmb::win {

namespace {

// What one window last published. The three values are replaced together: node rectangles turn
// into device pixels only with this scale, and a posted command carries this generation so that
// the window can tell which screen the reader saw.
struct Published {
    AccessTree tree;
    float scale = 1;
    std::uint64_t generation = 0;
};

// Each thread has its own map, so a tree is found only on the thread that published it.
// Publishing, answering and forgetting must therefore happen on one thread, the window's.
thread_local std::unordered_map<HWND, Published> tls_trees;

// The switch lists the roles without a default; the return after it covers a value outside the
// enumeration.
LONG RoleOf(AccessRole role) {
    switch (role) {
        case AccessRole::Client: return ROLE_SYSTEM_CLIENT;
        case AccessRole::Dialog: return ROLE_SYSTEM_DIALOG;
        case AccessRole::Alert: return ROLE_SYSTEM_ALERT;
        case AccessRole::PushButton: return ROLE_SYSTEM_PUSHBUTTON;
        case AccessRole::Link: return ROLE_SYSTEM_LINK;
        case AccessRole::StaticText: return ROLE_SYSTEM_STATICTEXT;
        case AccessRole::ProgressBar: return ROLE_SYSTEM_PROGRESSBAR;
    }
    return ROLE_SYSTEM_CLIENT;
}

// Flags add up: a focused, focusable link reports FOCUSABLE, FOCUSED and LINKED together.
// Read-only and linked have no field in the node; they follow from its role.
LONG StateOf(const AccessNode& node) {
    LONG state = 0;
    if (node.focusable) state |= STATE_SYSTEM_FOCUSABLE;
    if (node.focused) state |= STATE_SYSTEM_FOCUSED;
    if (node.unavailable) state |= STATE_SYSTEM_UNAVAILABLE;
    if (node.is_default) state |= STATE_SYSTEM_DEFAULT;
    if (node.role == AccessRole::StaticText) state |= STATE_SYSTEM_READONLY;
    if (node.role == AccessRole::Link) state |= STATE_SYSTEM_LINKED;
    return state;
}

// The result is nulled before anything can fail, so the caller finds either null or a string it
// owns and must free with SysFreeString. Empty text is not an error: it gives S_FALSE and null,
// COM's way of saying there is no such value.
HRESULT Text(const std::string& text, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (text.empty()) return S_FALSE;
    const std::wstring wide = Wide(text);
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Keeps just the window handle and looks the tree up again in each call, so one object serves
// every later frame. Children have no objects of their own: a reader names them by number, 1 to
// the child count, with CHILDID_SELF (0) for the root. Readers may hold references after the
// window is gone, which is why the object can be disconnected separately from being deleted.
class FrameAccessible final : public IAccessible {
public:
    explicit FrameAccessible(HWND window) : window_(window) {}

    // From here on Tree() and Node() return null, so calls that need the tree fail while the
    // object itself stays valid for readers that still hold it.
    void Disconnect() { window_ = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            // The caller receives a reference of its own and has to release it.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because the member no longer exists once the object has
        // deleted itself.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IDispatch: readers use the IAccessible methods themselves.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (!parent) return E_INVALIDARG;
        *parent = nullptr;
        if (!window_) return RPC_E_DISCONNECTED;
        // The parent is the system's standard object for the window itself; this object stands for
        // the client area inside it.
        return CreateStdAccessibleObject(window_, OBJID_WINDOW, __uuidof(IDispatch), reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        const Published* p = Tree();
        if (!p) return RPC_E_DISCONNECTED;
        if (!count) return E_INVALIDARG;
        *count = static_cast<long>(p->tree.children.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        const AccessNode* node = Node(child);
        if (!node) return E_INVALIDARG;
        return S_FALSE;  // every child is a simple element of this object
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        const AccessNode* node = Node(child);
        if (!node) return Invalid(name);
        return Text(node->name, name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        const AccessNode* node = Node(child);
        if (!node) return Invalid(value);
        return Text(node->value, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override { return Nothing(child, text); }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        const AccessNode* node = Node(child);
        if (!node || !role) return E_INVALIDARG;
        role->vt = VT_I4;
        role->lVal = RoleOf(node->role);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        const AccessNode* node = Node(child);
        if (!node || !state) return E_INVALIDARG;
        state->vt = VT_I4;
        state->lVal = StateOf(*node);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return Nothing(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        if (file) *file = nullptr;
        if (topic) *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override { return Nothing(child, keys); }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        const Published* p = Tree();
        if (!p) return RPC_E_DISCONNECTED;
        if (!focus) return E_INVALIDARG;
        VariantInit(focus);
        // The first focused child is reported, as its index plus one: children[2] gives 3. With
        // none focused the result stays VT_EMPTY and the answer is S_FALSE.
        for (std::size_t i = 0; i < p->tree.children.size(); ++i) {
            if (!p->tree.children[i].focused) continue;
            focus->vt = VT_I4;
            focus->lVal = static_cast<long>(i + 1);
            return S_OK;
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        if (selection) VariantInit(selection);
        return Tree() ? S_FALSE : RPC_E_DISCONNECTED;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        const AccessNode* node = Node(child);
        if (!node) return Invalid(action);
        // A node without a control index, such as plain text, has no action; the empty text makes
        // that S_FALSE with a null string.
        if (!node->control) return Text({}, action);
        return Text(node->role == AccessRole::Link ? "Jump" : "Press", action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        const AccessNode* node = Node(child);
        if (!node) return E_INVALIDARG;
        // Taking the focus is the one selection supported. Other flags passed along with it are
        // ignored; without it the call is refused.
        if (!(flags & SELFLAG_TAKEFOCUS) || !node->control || !node->focusable) return DISP_E_MEMBERNOTFOUND;
        // The flag shares wParam with the control index: control 3 is posted as 0x80000003, where
        // a press would be posted as 3.
        return Post(*node->control | kAccessFocusFlag);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* width, long* height, VARIANT child) override {
        const AccessNode* node = Node(child);
        const Published* p = Tree();
        if (!node || !p || !x || !y || !width || !height) return E_INVALIDARG;
        POINT origin{0, 0};
        // Node rectangles are relative to the client area, while readers expect screen
        // coordinates.
        ClientToScreen(window_, &origin);
        const int left = DevicePixels(node->rect.x * p->scale);
        const int top = DevicePixels(node->rect.y * p->scale);
        *x = origin.x + left;
        *y = origin.y + top;
        *width = DevicePixels((node->rect.x + node->rect.width) * p->scale) - left;
        *height = DevicePixels((node->rect.y + node->rect.height) * p->scale) - top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        const Published* p = Tree();
        if (!p || !end) return E_INVALIDARG;
        VariantInit(end);
        const long count = static_cast<long>(p->tree.children.size());
        // A start that is not a number counts as the object itself.
        const long from = start.vt == VT_I4 ? start.lVal : CHILDID_SELF;
        long to = 0;
        switch (direction) {
            case NAVDIR_FIRSTCHILD: to = from == CHILDID_SELF && count > 0 ? 1 : 0; break;
            case NAVDIR_LASTCHILD: to = from == CHILDID_SELF ? count : 0; break;
            // The root has no siblings here, and neighbours follow the order of the children. With
            // 4 children, next from 2 is 3, and next from 4 is 0, meaning nowhere.
            case NAVDIR_NEXT: to = from != CHILDID_SELF && from < count ? from + 1 : 0; break;
            case NAVDIR_PREVIOUS: to = from > 1 ? from - 1 : 0; break;
            // Spatial directions (up, down, left, right) are not offered.
            default: return DISP_E_MEMBERNOTFOUND;
        }
        if (to <= 0) return S_FALSE;
        end->vt = VT_I4;
        end->lVal = to;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* found) override {
        const Published* p = Tree();
        if (!p) return RPC_E_DISCONNECTED;
        if (!found) return E_INVALIDARG;
        VariantInit(found);
        POINT point{x, y};
        ScreenToClient(window_, &point);
        RECT client{};
        GetClientRect(window_, &client);
        // Outside the client area the result stays VT_EMPTY. PtInRect leaves out the right and
        // bottom edges.
        if (!PtInRect(&client, point)) return S_FALSE;
        found->vt = VT_I4;
        // Dividing by the scale undoes the conversion in accLocation: at scale 1.5, client pixel
        // 150 is layout position 100.
        found->lVal = ChildAt(p->tree, static_cast<float>(point.x) / p->scale, static_cast<float>(point.y) / p->scale);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        const AccessNode* node = Node(child);
        if (!node) return E_INVALIDARG;
        // Success below means only that the request was queued, so a node that cannot act has to
        // be refused here.
        if (!node->control || node->unavailable) return DISP_E_MEMBERNOTFOUND;
        return Post(*node->control);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // The pointer leads into the map and what it shows changes with the next publish, so it is for
    // use within one call and must not be stored.
    const Published* Tree() const {
        if (!window_) return nullptr;
        auto found = tls_trees.find(window_);
        return found == tls_trees.end() ? nullptr : &found->second;
    }
    const AccessNode* Node(const VARIANT& child) const {
        const Published* p = Tree();
        // The type is checked before lVal is read, because a VARIANT is a union.
        if (!p || child.vt != VT_I4) return nullptr;
        if (child.lVal == CHILDID_SELF) return &p->tree.root;
        // Numbers start at 1: with 4 children, 4 is children[3], while 5 and -1 give null.
        if (child.lVal < 1 || static_cast<std::size_t>(child.lVal) > p->tree.children.size()) return nullptr;
        return &p->tree.children[static_cast<std::size_t>(child.lVal) - 1];
    }
    // Clears the output as well, so a caller that frees it regardless does not free a leftover
    // pointer.
    static HRESULT Invalid(BSTR* out) {
        if (out) *out = nullptr;
        return E_INVALIDARG;
    }
    // The child is still checked, so a wrong number gives E_INVALIDARG and only an existing node
    // gives S_FALSE.
    HRESULT Nothing(const VARIANT& child, BSTR* out) const {
        if (!Node(child)) return Invalid(out);
        return Text({}, out);
    }
    // The window acts later, in its own message: a reader's call never waits for
    // what the action opens (the folder picker is modal).
    HRESULT Post(WPARAM command) const {
        const Published* p = Tree();
        if (!p) return RPC_E_DISCONNECTED;
        return PostMessageW(window_, kAccessCommand, command, static_cast<LPARAM>(p->generation)) ? S_OK : E_FAIL;
    }

    HWND window_;
    // The first reference belongs to tls_objects and is given back in ForgetAccessible.
    ULONG references_ = 1;
};

// One object per window, made at the first request and holding one reference until the window is
// forgotten.
thread_local std::unordered_map<HWND, FrameAccessible*> tls_objects;

}  // namespace

void PublishAccessTree(HWND window, AccessTree tree, float scale, std::uint64_t generation) {
    if (!window) return;
    // The first publish also makes AnswerGetObject start answering for this window; until then
    // requests go to the default handling.
    tls_trees[window] = Published{std::move(tree), scale, generation};
}

LRESULT AnswerGetObject(HWND window, WPARAM wparam, LPARAM lparam) {
    // Both sides are cut to 32 bits because OBJID_CLIENT is negative (-4, 0xFFFFFFFC) and may
    // arrive in a 64-bit lParam with or without its sign extended.
    if (static_cast<LONG>(lparam) != static_cast<LONG>(OBJID_CLIENT) || !tls_trees.contains(window)) {
        return DefWindowProcW(window, WM_GETOBJECT, wparam, lparam);
    }
    // A reference to the map's slot, so the new object is stored there and found by the next
    // request.
    FrameAccessible*& object = tls_objects[window];
    if (!object) object = new FrameAccessible(window);
    // LresultFromObject takes the references it needs, so the map's own reference is not used up.
    return LresultFromObject(__uuidof(IAccessible), wparam, object);
}

void ForgetAccessible(HWND window) {
    tls_trees.erase(window);
    auto found = tls_objects.find(window);
    if (found == tls_objects.end()) return;
    // Disconnecting comes before Release, which may delete the object. If a reader still holds it,
    // it lives on without a window.
    found->second->Disconnect();
    found->second->Release();
    tls_objects.erase(found);
}

void NotifyAccess(DWORD event, HWND window, long child) {
    // The child number is the one the object's methods use, so a reader can pass it straight back
    // to them.
    if (window) NotifyWinEvent(event, window, OBJID_CLIENT, child);
}

}  // namespace nmb::win
