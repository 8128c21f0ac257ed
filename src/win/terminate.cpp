// The C++ runtime's default terminate handler, replaced by a short one of ours.
//
// The runtime's own handler names the uncaught exception's type, and for that
// it links the whole C++ name demangler and printf (about 60 KB of the
// executable). Ours writes the exception's message, if it has one, to standard
// error and aborts, as the runtime's does. It is both the handler in force until
// the fatal-error hook is installed and the one that hook hands over to after its
// report. It has to be an object of the executable itself: a definition inside
// one of our libraries would be looked for only before the runtime asks for it.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

void WriteToStandardError(const char* text) {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(err, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace

namespace __gnu_cxx {

// The runtime refers to its default handler by this name (the initial handler,
// and std::set_terminate(nullptr)); defining it here keeps its own out.
void __verbose_terminate_handler() {
    static bool terminating = false;
    if (terminating) {
        WriteToStandardError("terminate called recursively\n");
        std::abort();
    }
    terminating = true;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            WriteToStandardError("terminate called after throwing an exception: ");
            WriteToStandardError(error.what());
            WriteToStandardError("\n");
        } catch (...) {
            WriteToStandardError("terminate called after throwing an exception\n");
        }
    } else {
        WriteToStandardError("terminate called without an active exception\n");
    }
    std::abort();
}

}  // namespace __gnu_cxx
