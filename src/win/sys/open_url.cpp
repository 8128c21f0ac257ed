/*
 * Opens a URL through the shell object of the running desktop, so that the browser gets the
 * desktop's rights and not this process's. DesktopShell walks a chain of COM interfaces to that
 * object, OpenThroughDesktop calls ShellExecute on it, and OpenUrlAsUser falls back to
 * ShellExecuteW when either fails. The reason for a failure travels back in why and ends up in the
 * log line. COM must already be initialised on the calling thread.
 */
#include "win/sys/open_url.hpp"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlobj.h>

#include "base/format.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

namespace {

// Owns one COM reference.
template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (pointer_) pointer_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    // For a call that fills the pointer. It overwrites without releasing, so use it only on a
    // ComRef that is still empty.
    Interface** out() { return &pointer_; }
    void** out_void() { return reinterpret_cast<void**>(&pointer_); }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    Interface* pointer_ = nullptr;
};

// Owns one BSTR.
class Bstr {
public:
    explicit Bstr(const std::wstring& text) : value_(::SysAllocString(text.c_str())) {}
    // SysFreeString accepts null, so a failed allocation needs no test here.
    ~Bstr() { ::SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

std::string HrText(const char* call, HRESULT hr) {
    return Format("{} failed: HRESULT {:#x}", call, static_cast<unsigned long>(hr));
}

// The desktop's shell object, reached from the desktop window's view: the
// shell window list, its desktop entry, that browser's view, the view's
// automation object and its Application.
HRESULT DesktopShell(IShellDispatch2** shell, std::string& why) {
    ComRef<IShellWindows> windows;
    // The object lives in another process, hence CLSCTX_LOCAL_SERVER; the interfaces reached from
    // it are used through COM's proxies.
    HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                    windows.out_void());
    // Returns E_FAIL and not hr, because a call that succeeded with a null pointer would otherwise
    // look like success to the caller. The later steps that test the pointer do the same.
    if (FAILED(hr) || !windows) return why = HrText("CoCreateInstance(ShellWindows)", hr), E_FAIL;
    VARIANT empty;
    ::VariantInit(&empty);
    long desktop_window = 0;
    ComRef<IDispatch> desktop;
    hr = windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &desktop_window, SWFO_NEEDDISPATCH, desktop.out());
    // FindWindowSW answers S_FALSE when it finds no window, and FAILED would let that pass, so
    // anything but S_OK is refused.
    if (hr != S_OK || !desktop) return why = HrText("FindWindowSW(desktop)", hr), E_FAIL;
    ComRef<IServiceProvider> provider;
    hr = desktop->QueryInterface(IID_IServiceProvider, provider.out_void());
    if (FAILED(hr)) return why = HrText("QueryInterface(IServiceProvider)", hr), hr;
    ComRef<IShellBrowser> browser;
    hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out_void());
    if (FAILED(hr)) return why = HrText("QueryService(TopLevelBrowser)", hr), hr;
    ComRef<IShellView> view;
    hr = browser->QueryActiveShellView(view.out());
    if (FAILED(hr) || !view) return why = HrText("QueryActiveShellView", hr), E_FAIL;
    ComRef<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out_void());
    if (FAILED(hr)) return why = HrText("GetItemObject(background)", hr), hr;
    ComRef<IShellFolderViewDual> folder_view;
    hr = background->QueryInterface(IID_IShellFolderViewDual, folder_view.out_void());
    if (FAILED(hr)) return why = HrText("QueryInterface(IShellFolderViewDual)", hr), hr;
    ComRef<IDispatch> application;
    hr = folder_view->get_Application(application.out());
    if (FAILED(hr) || !application) return why = HrText("get_Application", hr), E_FAIL;
    // The caller receives its own reference here and must release it. The references gathered on
    // the way are released as this function returns.
    hr = application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(shell));
    if (FAILED(hr)) why = HrText("QueryInterface(IShellDispatch2)", hr);
    return hr;
}

bool OpenThroughDesktop(const std::wstring& url, std::string& why) {
    ComRef<IShellDispatch2> shell;
    if (FAILED(DesktopShell(shell.out(), why)) || !shell) return false;
    Bstr file(url);
    Bstr operation(L"open");
    VARIANT args, folder, verb, show;
    ::VariantInit(&args);
    ::VariantInit(&folder);
    // The VARIANT only borrows the string. Bstr frees it, so calling VariantClear on verb would
    // free it twice.
    verb.vt = VT_BSTR;
    verb.bstrVal = operation.get();
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    // The two empty variants stand for arguments and a folder that are not given.
    const HRESULT hr = shell->ShellExecute(file.get(), args, folder, verb, show);
    if (FAILED(hr)) {
        why = HrText("IShellDispatch2::ShellExecute", hr);
        return false;
    }
    return true;
}

}  // namespace

UrlWay OpenUrlAsUser(const std::string& url, const std::function<void(std::string_view)>& log) {
    // Kept between calls so that an unchanged way is logged once. It has no lock, which is why the
    // calls must stay on one thread.
    static std::optional<UrlWay> last_logged;
    const std::wstring wide = Wide(url);
    std::string why;
    UrlWay way = UrlWay::DesktopShell;
    if (!OpenThroughDesktop(wide, why)) {
        way = UrlWay::OwnProcess;
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    // UrlWayLine runs before log is tested, so the way counts as logged even when there is no log
    // function.
    if (std::optional<std::string> line = UrlWayLine(way, why, last_logged); line && log) log(*line);
    return way;
}

std::optional<std::string> UrlWayLine(UrlWay way, const std::string& why, std::optional<UrlWay>& last_logged) {
    // An empty last_logged equals no way, so the first call gives a line. DesktopShell,
    // DesktopShell, OwnProcess gives a line, nothing, a line. A new reason for the same way is not
    // logged.
    if (last_logged == way) return std::nullopt;
    last_logged = way;
    if (way == UrlWay::DesktopShell) return std::string("links open through the desktop's shell");
    return Format("links open with ShellExecuteW, as this process ({})", why);
}

}  // namespace nmb::win
